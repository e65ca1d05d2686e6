#include "image/ops/kernels/distance_transform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace quarvel {
namespace {

std::vector<float> bruteForce(const std::vector<float>& f, size_t w, size_t h, bool city_block) {
    std::vector<float> out(f.size());
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            double best = 1e30;
            for (size_t qy = 0; qy < h; ++qy)
                for (size_t qx = 0; qx < w; ++qx) {
                    const double dx = double(x) - double(qx), dy = double(y) - double(qy);
                    const double d = city_block ? std::fabs(dx) + std::fabs(dy) : dx * dx + dy * dy;
                    best = std::min(best, d + f[qy * w + qx]);
                }
            out[y * w + x] = float(best);
        }
    return out;
}

TEST(DistanceTransform, MatchesBruteForce) {
    struct Case {
        const char* name;
        size_t w, h;
    };
    const Case cases[] = {{"square", 13, 11}, {"one column", 1, 9}, {"one row", 12, 1}};
    std::mt19937 rng(11);
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        std::vector<float> f(tc.w * tc.h, 1000000.0f);
        for (int k = 0; k < 4; ++k) f[rng() % f.size()] = 0.0f;
        const auto expected = bruteForce(f, tc.w, tc.h, false);
        auto parallel = f, serial = f;
        squaredDistanceTransform(parallel.data(), tc.w * 4, tc.w, tc.h);
        squaredDistanceTransformSerial(serial.data(), tc.w * 4, tc.w, tc.h);
        EXPECT_EQ(parallel, expected);
        EXPECT_EQ(serial, expected);
        auto city = f;
        cityBlockDistanceTransform(city.data(), tc.w * 4, tc.w, tc.h);
        EXPECT_EQ(city, bruteForce(f, tc.w, tc.h, true));
    }
}

TEST(DistanceTransform, SinglePointAndUniformImages) {
    const size_t w = 9, h = 8, stride = 12;  // padded rows stay untouched
    std::vector<float> image(stride * h, -5.0f);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) image[y * stride + x] = 1000000.0f;
    image[1 * stride + 2] = 0.0f;
    squaredDistanceTransform(image.data(), stride * 4, w, h);
    EXPECT_EQ(image[5 * stride + 5], 25.0f);  // offsets 3 and 4
    EXPECT_EQ(image[1 * stride + 2], 0.0f);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = w; x < stride; ++x) EXPECT_EQ(image[y * stride + x], -5.0f);

    std::vector<float> zeros(20, 0.0f), far(20, 1000000.0f);
    squaredDistanceTransform(zeros.data(), 20, 5, 4);
    squaredDistanceTransform(far.data(), 20, 5, 4);
    EXPECT_EQ(zeros, std::vector<float>(20, 0.0f));
    EXPECT_EQ(far, std::vector<float>(20, 1000000.0f));
    squaredDistanceTransform(nullptr, 20, 5, 4);  // no image: nothing happens
}

}  // namespace
}  // namespace quarvel
