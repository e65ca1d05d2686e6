#include "core/robust_sampling.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <set>

namespace quarvel {
namespace {

TEST(RobustSampling, IterationLimit) {
    struct Case {
        const char* name;
        int limit;
        double w;
        int k;
        double p;
        int expect;
    };
    const Case cases[] = {
        {"half inliers, triples", 1000, 0.5, 3, 0.99, 34},
        {"half inliers, five-point", 500, 0.5, 5, 0.99, 145},
        {"confidence 0 keeps the limit", 500, 0.5, 5, 0.0, 500},
        {"confidence 1 keeps the limit", 500, 0.5, 5, 1.0, 500},
        {"larger than the limit keeps it", 20, 0.5, 5, 0.99, 20},
        // w^k far below the resolution of 1 - w^k: unbounded quotient, limit kept.
        {"tiny ratio, seven-point", 500, 1e-3, 7, 0.99, 500},
        // w^k underflows to zero.
        {"underflow", 500, 1e-60, 7, 0.99, 500},
        {"all inliers", 500, 1.0, 5, 0.99, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(robustIterationLimit(c.limit, c.w, c.k, c.p), c.expect);
    }
}

TEST(RobustSampling, DrawsDistinctIndicesOrGivesUp) {
    std::srand(7);
    for (int trial = 0; trial < 200; ++trial) {
        int idx[7];
        ASSERT_TRUE(drawRobustSample(idx, 7, 9));
        std::set<int> seen(idx, idx + 7);
        EXPECT_EQ(seen.size(), 7u);
        for (int i : idx) EXPECT_LT(i, 9);
    }
    int idx[3];
    EXPECT_FALSE(drawRobustSample(idx, 3, 2));  // only two distinct values exist
    EXPECT_FALSE(drawRobustSample(idx, 1, 0));
}

}  // namespace
}  // namespace quarvel
