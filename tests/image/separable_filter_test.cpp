#include "image/ops/kernels/separable_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace quarvel {
namespace {

std::vector<float> randomImage(size_t samples, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-10.0f, 10.0f);
    std::vector<float> v(samples);
    for (float& x : v) x = dist(rng);
    return v;
}

// Direct 2-D sum with replicated borders: the reference the separable passes must equal.
std::vector<float> direct2d(const std::vector<float>& src,
                            size_t w,
                            size_t h,
                            int c,
                            const std::vector<float>& kr,
                            const std::vector<float>& kc) {
    std::vector<float> out(src.size());
    const int rr = static_cast<int>(kr.size()) / 2;
    const int rc = static_cast<int>(kc.size()) / 2;
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x)
            for (int ch = 0; ch < c; ++ch) {
                double sum = 0;
                for (int j = -rc; j <= rc; ++j)
                    for (int i = -rr; i <= rr; ++i) {
                        const long yy = std::clamp<long>(static_cast<long>(y) + j, 0, h - 1);
                        const long xx = std::clamp<long>(static_cast<long>(x) + i, 0, w - 1);
                        sum += double(kc[j + rc]) * kr[i + rr] * src[(yy * w + xx) * c + ch];
                    }
                out[(y * w + x) * c + ch] = static_cast<float>(sum);
            }
    return out;
}

TEST(FilterSeparable, EqualsDirectTwoDimensionalSum) {
    struct Case {
        const char* name;
        size_t w, h;
        int c;
        std::vector<float> row, column;
    };
    const std::vector<Case> cases = {
        {"symmetric 5x3, 3 channels",
         17,
         11,
         3,
         {0.1f, 0.2f, 0.4f, 0.2f, 0.1f},
         {0.25f, 0.5f, 0.25f}},
        {"antisymmetric row", 9, 8, 1, {-0.5f, 0.0f, 0.5f}, {0.2f, 0.6f, 0.2f}},
        {"general kernels", 12, 7, 2, {0.1f, 0.7f, -0.3f}, {0.3f, 0.1f, 0.9f, -0.2f, 0.5f}},
        {"row shorter than kernel", 3, 6, 1, {1, 2, 3, 4, 5, 6, 7}, {1.0f}},
        {"image lower than column kernel", 6, 2, 2, {1.0f}, {0.1f, 0.2f, 0.3f, 0.2f, 0.1f}},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        const auto src = randomImage(tc.w * tc.h * tc.c, 7);
        const auto expected = direct2d(src, tc.w, tc.h, tc.c, tc.row, tc.column);
        std::vector<float> out(src.size(), -1.0f);
        const size_t stride = tc.w * tc.c;
        ASSERT_TRUE(filterSeparable(src.data(),
                                    stride,
                                    out.data(),
                                    stride,
                                    tc.w,
                                    tc.h,
                                    tc.c,
                                    tc.row.data(),
                                    int(tc.row.size()),
                                    tc.column.data(),
                                    int(tc.column.size()),
                                    true));
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_NEAR(out[i], expected[i], 1e-4 * (1 + std::fabs(expected[i]))) << i;
        std::vector<float> serial(src.size(), -1.0f);
        ASSERT_TRUE(filterSeparableFloat(src.data(),
                                         stride,
                                         serial.data(),
                                         stride,
                                         tc.w,
                                         tc.h,
                                         tc.c,
                                         tc.row.data(),
                                         int(tc.row.size()),
                                         tc.column.data(),
                                         int(tc.column.size()),
                                         true));
        EXPECT_EQ(serial, out);
    }
}

TEST(FilterSeparable, VectorAndPlainPathsAgreeToSinglePrecision) {
    const size_t w = 37, h = 21;
    const auto src = randomImage(w * h, 17);
    const float k[9] = {0.02f, 0.06f, 0.12f, 0.2f, 0.2f, 0.2f, 0.12f, 0.06f, 0.02f};
    const float d[3] = {-0.5f, 0.0f, 0.5f};
    for (const float* column : {k, d}) {
        const int m = column == k ? 9 : 3;
        std::vector<float> plain(src.size()), vector(src.size());
        ASSERT_TRUE(
            filterSeparable(src.data(), w, plain.data(), w, w, h, 1, k, 9, column, m, false));
        ASSERT_TRUE(
            filterSeparable(src.data(), w, vector.data(), w, w, h, 1, k, 9, column, m, true));
        for (size_t i = 0; i < src.size(); ++i)
            ASSERT_NEAR(vector[i], plain[i], 1e-5 * (1 + std::fabs(plain[i])));
    }
}

TEST(FilterSeparable, AntisymmetricRowOnOneRow) {
    const float src[4] = {0, 1, 2, 3};
    float out[4];
    const float row[3] = {-0.5f, 0.0f, 0.5f};
    const float column[1] = {1.0f};
    ASSERT_TRUE(filterSeparable(src, 4, out, 4, 4, 1, 1, row, 3, column, 1, true));
    EXPECT_FLOAT_EQ(out[0], 0.5f);
    EXPECT_FLOAT_EQ(out[1], 1.0f);
    EXPECT_FLOAT_EQ(out[2], 1.0f);
    EXPECT_FLOAT_EQ(out[3], 0.5f);
}

TEST(FilterSeparable, InPlaceMatchesSeparateAndRespectsStride) {
    // Tall enough for the separate-buffer filter to stream several bands of rows.
    const size_t w = 10, h = 300, stride = 13;
    auto image = randomImage(stride * h, 3);
    const float k[5] = {0.05f, 0.25f, 0.4f, 0.25f, 0.05f};
    std::vector<float> separate(stride * h, 99.0f);
    ASSERT_TRUE(
        filterSeparable(image.data(), stride, separate.data(), stride, w, h, 1, k, 5, k, 5, true));
    ASSERT_TRUE(
        filterSeparable(image.data(), stride, image.data(), stride, w, h, 1, k, 5, k, 5, true));
    for (size_t y = 0; y < h; ++y) {
        for (size_t x = 0; x < w; ++x) EXPECT_EQ(image[y * stride + x], separate[y * stride + x]);
        for (size_t x = w; x < stride; ++x) EXPECT_EQ(separate[y * stride + x], 99.0f);
    }
}

TEST(FilterSeparable, ConstantImageStaysConstantAndChannelsStayApart) {
    const size_t w = 8, h = 6;
    std::vector<float> src(w * h * 3);
    for (size_t i = 0; i < w * h; ++i) {
        src[i * 3] = 5.0f;
        src[i * 3 + 1] = 0.0f;
        src[i * 3 + 2] = -2.0f;
    }
    const float k[7] = {0.05f, 0.1f, 0.15f, 0.4f, 0.15f, 0.1f, 0.05f};
    std::vector<float> out(src.size());
    ASSERT_TRUE(filterSeparable(src.data(), w * 3, out.data(), w * 3, w, h, 3, k, 7, k, 7, true));
    for (size_t i = 0; i < w * h; ++i) {
        EXPECT_NEAR(out[i * 3], 5.0f, 1e-5);
        EXPECT_EQ(out[i * 3 + 1], 0.0f);
        EXPECT_NEAR(out[i * 3 + 2], -2.0f, 1e-5);
    }
}

TEST(FilterSeparable, RejectsEvenKernelsWithoutWriting) {
    std::vector<float> src(16, 1.0f), out(16, 7.0f);
    const float even[2] = {0.5f, 0.5f};
    const float one[1] = {1.0f};
    EXPECT_FALSE(filterSeparable(src.data(), 4, out.data(), 4, 4, 4, 1, even, 2, one, 1, true));
    EXPECT_FALSE(filterSeparable(src.data(), 4, out.data(), 4, 4, 4, 1, one, 1, even, 2, true));
    EXPECT_FALSE(filterSeparableFloat(src.data(), 4, out.data(), 4, 4, 4, 1, one, 0, one, 1, true));
    for (float v : out) EXPECT_EQ(v, 7.0f);
    // An empty image is filtered trivially.
    EXPECT_TRUE(filterSeparable(src.data(), 4, out.data(), 4, 0, 4, 1, one, 1, one, 1, true));
}

TEST(KernelSymmetry, ClassifiesKernels) {
    const float sym[3] = {1, 5, 1}, anti[3] = {-1, 7, 1}, general[3] = {1, 0, 2},
                zero_sides[3] = {0, 3, 0};
    const float single[1] = {4};
    EXPECT_EQ(kernelSymmetry(sym, 3), kKernelSymmetric);
    EXPECT_EQ(kernelSymmetry(anti, 3), kKernelAntisymmetric);
    EXPECT_EQ(kernelSymmetry(general, 3), kKernelGeneral);
    EXPECT_EQ(kernelSymmetry(zero_sides, 3), kKernelSymmetric);
    EXPECT_EQ(kernelSymmetry(single, 1), kKernelSymmetric);
}

}  // namespace
}  // namespace quarvel
