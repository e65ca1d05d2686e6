#include "crs/coordinate_system.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace quarvel {
namespace {

using CS = CoordinateSystem;

CS::Projection transverseMercator() {
    CS::Projection p;
    p.method = 12;
    p.parameter(8801) = 0;
    p.parameter(8802) = 15;
    p.parameter(8805) = 0.9996;
    p.parameter(8806) = 500000;
    p.parameter(8807) = 0;
    return p;
}

TEST(ProjectionParameters, SlotsNamesAndComparison) {
    CS::Projection p = transverseMercator();
    EXPECT_EQ(p.parameterValue(8805), p.parameterValue(8815));
    p.parameter(8813) = 12;
    EXPECT_EQ(p.parameterValue(1036), 12);
    const auto before = p.parameters;
    p.parameter(8601) = 5;
    EXPECT_EQ(p.parameters, before);
    EXPECT_EQ(p.parameterValue(8601), 0);

    EXPECT_EQ(parameterName(8806), "False easting");
    EXPECT_EQ(parameterName(9999), "");
    EXPECT_EQ(methodName(9807), "Transverse Mercator");
    EXPECT_EQ(methodName(9999), "");

    CS::Projection q = transverseMercator();
    q.parameters[2] = 7;
    q.parameters[9] = 3;
    EXPECT_TRUE(p.equals(q, 0));
    q.parameter(8806) = 500000.04;
    EXPECT_TRUE(p.equals(q, 1e-7));
    EXPECT_FALSE(p.equals(q, 0));
    // Relative to the other projection's value, so not symmetric.
    CS::Projection small = transverseMercator(), zero = transverseMercator();
    small.parameter(8807) = 1e-9;
    EXPECT_FALSE(small.equals(zero, 1e-7));
    zero.parameter(8807) = 0;
    EXPECT_FALSE(zero.equals(small, 1e-7) && small.equals(zero, 1e-7));
    CS::Projection none;
    EXPECT_TRUE(none.equals(q, 0));
}

// Parameters without a slot are dropped through a per-thread value, so concurrent writers on
// different records never share memory.
TEST(ProjectionParameters, DroppedParametersAreSafeAcrossThreads) {
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t, &mismatches] {
            CS::Projection p = transverseMercator();
            for (int i = 0; i < 20000; ++i) {
                double& scratch = p.parameter(8605 + (i % 3));
                scratch = t * 1000 + i;
                if (scratch != t * 1000 + i) ++mismatches;
                if (p.parameterValue(8806) != 500000) ++mismatches;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(ProjectionParameters, UnitAndDatumShiftAccessors) {
    CS s(std::string("EPSG::32633"));
    EXPECT_EQ(s.unit().code(), 9001);
    EXPECT_EQ(CS(std::string("EPSG::4326+5773")).unit().kind, 0);
    CS::ToWGS84 zero;
    CS local(std::string("LOCAL"));
    EXPECT_FALSE(local.hasToWGS84());
    local.setToWGS84(zero);
    EXPECT_TRUE(local.hasToWGS84());
    local.clearToWGS84();
    EXPECT_FALSE(local.hasToWGS84());
}

}  // namespace
}  // namespace quarvel
