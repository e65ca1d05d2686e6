#include "stereo/gpu/stage_timer.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>

namespace quarvel {
namespace {

TEST(StageTimer, SumsInvocationsOfOneStageAndTheTotal) {
    std::map<std::string, double> times;
    double total = 0.0;
    for (int i = 0; i < 3; ++i) {
        StageTimer timer("census", &times, &total);
    }
    {
        StageTimer outer("computeDisparity", &times, nullptr);
        StageTimer inner("fullDisparity", &times, &total);
        inner.stop();
        EXPECT_GE(inner.elapsed(), 0.0);
    }
    ASSERT_EQ(times.size(), 3u);
    EXPECT_GE(times["census"], 0.0);
    // The stage that does not count towards the total stays out of it.
    EXPECT_DOUBLE_EQ(total, times["census"] + times["fullDisparity"]);
}

TEST(StageTimer, RecordsThePartialTimeOfAFailingStage) {
    std::map<std::string, double> times;
    double total = 0.0;
    try {
        StageTimer timer("rangedDisparity", &times, &total);
        throw std::runtime_error("kernel failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(times.count("rangedDisparity"), 1u);
    EXPECT_DOUBLE_EQ(total, times["rangedDisparity"]);
}

TEST(StageTimer, ClockDifferencesCombineSecondsAndMicroseconds) {
    EXPECT_DOUBLE_EQ(clockDifference(10, 900000, 12, 100000), 1.2);
    EXPECT_LT(clockDifference(12, 0, 11, 500000), 0.0);  // elapsed() clamps this to 0
}

}  // namespace
}  // namespace quarvel
