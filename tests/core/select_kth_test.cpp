#include "core/select_kth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace quarvel {
namespace {

TEST(SelectKth, MatchesSortedOrderForEveryRankAndStride) {
    std::mt19937 rng(4);
    std::uniform_int_distribution<int> dist(-20, 20);  // many duplicates
    for (long n : {1L, 2L, 5L, 6L, 13L, 100L, 1001L}) {
        for (long stride : {1L, 3L}) {
            std::vector<double> base(n);
            for (double& v : base) v = dist(rng) * 0.5;
            std::vector<double> sorted = base;
            std::sort(sorted.begin(), sorted.end());
            for (long k : {0L, n / 2, n - 1}) {
                SCOPED_TRACE("n=" + std::to_string(n) + " k=" + std::to_string(k) +
                             " stride=" + std::to_string(stride));
                std::vector<double> strided(n * stride, 1e300);
                for (long i = 0; i < n; ++i) strided[i * stride] = base[i];
                EXPECT_EQ(selectKth(strided.data(), n, k, stride), sorted[k]);
                // Only the strided elements move, and they stay a permutation.
                std::vector<double> after;
                for (long i = 0; i < n * stride; ++i) {
                    if (i % stride == 0)
                        after.push_back(strided[i]);
                    else
                        EXPECT_EQ(strided[i], 1e300);
                }
                std::sort(after.begin(), after.end());
                EXPECT_EQ(after, sorted);
            }
        }
    }
}

}  // namespace
}  // namespace quarvel
