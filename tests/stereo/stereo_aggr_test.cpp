#include "stereo/stereo_aggr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace quarvel {
namespace {

std::vector<std::uint16_t> randomCosts(int w, int h, int n, unsigned seed, int hi) {
    std::vector<std::uint16_t> c(static_cast<std::size_t>(w) * h * n);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> u(0, hi);
    for (auto& v : c) v = static_cast<std::uint16_t>(u(rng));
    return c;
}

TEST(StereoAggrBox, MatchesDirectWindowSumWithRepeatedEdges) {
    struct Case {
        int ww, wh;
    } cases[] = {{1, 1}, {3, 3}, {5, 3}, {7, 9}, {15, 15}};
    const int w = 17, h = 11, n = 8;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.ww) + "x" + std::to_string(c.wh));
        const auto in = randomCosts(w, h, n, 3, 255);
        auto out = in;
        StereoAggrBox box(c.ww, c.wh);
        ASSERT_TRUE(box.aggregate(0, 0, 0, w, h, n, out.data()));
        const int rx = (c.ww - 1) / 2, ry = (c.wh - 1) / 2;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                for (int k = 0; k < n; ++k) {
                    int sum = 0;
                    for (int j = -ry; j <= ry; ++j) {
                        for (int i = -rx; i <= rx; ++i) {
                            const int xx = std::clamp(x + i, 0, w - 1);
                            const int yy = std::clamp(y + j, 0, h - 1);
                            sum += in[(static_cast<std::size_t>(yy) * w + xx) * n + k];
                        }
                    }
                    ASSERT_EQ(out[(static_cast<std::size_t>(y) * w + x) * n + k], sum);
                }
            }
        }
    }
}

TEST(StereoAggrBox, CornerCostIsRepeatedIntoTheWindow) {
    std::vector<std::uint16_t> c(4 * 4 * 1, 0);
    c[0] = 10;
    StereoAggrBox box(3, 3);
    box.aggregate(0, 0, 0, 4, 4, 1, c.data());
    EXPECT_EQ(c[0], 40);
    EXPECT_EQ(c[1 * 4 + 1], 10);
}

TEST(CostMinFilter, MatchesDirectWindowMinimumClippedToTheBlock) {
    const int w = 13, h = 9, n = 16;
    for (int window : {1, 3, 5}) {
        const auto in = randomCosts(w, h, n, 7, 1000);
        auto out = in;
        CostMinFilter filter(window);
        ASSERT_TRUE(filter.apply(0, 0, 0, w, h, n, out.data()));
        const int r = (window - 1) / 2;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                for (int k = 0; k < n; ++k) {
                    int m = 1 << 30;
                    for (int yy = std::max(0, y - r); yy <= std::min(h - 1, y + r); ++yy) {
                        for (int xx = std::max(0, x - r); xx <= std::min(w - 1, x + r); ++xx) {
                            m = std::min<int>(m,
                                              in[(static_cast<std::size_t>(yy) * w + xx) * n + k]);
                        }
                    }
                    ASSERT_EQ(out[(static_cast<std::size_t>(y) * w + x) * n + k], m);
                }
            }
        }
    }
}

TEST(StereoAggrASW, ConstantImagesAverageBySquaredSpatialWeights) {
    typed_image<unsigned char> img(8, 5, 1);
    img.fill(50);
    const any_image a = any_image::fromTypedImage(img);
    StereoAggrASW asw(3, 3, 2.0f, 10.0f);
    ASSERT_TRUE(asw.prepare(a, a, 8, 5, 1));
    const int n = 2;
    auto costs = randomCosts(8, 5, n, 2, 1);
    const auto in = costs;
    ASSERT_TRUE(asw.aggregate(0, 0, 0, 8, 5, n, costs.data()));
    // Column 0 with disparity 1 looks left of the right image.
    EXPECT_EQ(costs[(2 * 8 + 0) * n + 1], 65535);
    // Interior pixel (4, 2), disparity 0: weights are the squared spatial weights.
    double num = 0, den = 0;
    for (int i = -1; i <= 1; ++i) {
        for (int j = -1; j <= 1; ++j) {
            const float s = std::exp(-std::sqrt(float(i * i + j * j)) / 2.0f);
            const double wt = double(s) * s;
            num += wt * in[((2 + j) * 8 + 4 + i) * n];
            den += wt;
        }
    }
    EXPECT_NEAR(costs[(2 * 8 + 4) * n], std::trunc(num / den * 255.0), 1.0);
}

}  // namespace
}  // namespace quarvel
