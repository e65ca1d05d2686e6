#include "image/ops/kernels/decimation.h"

#include <gtest/gtest.h>

#include <vector>

namespace quarvel {
namespace {

TEST(Decimate, KeepsEveryNthSampleOfEveryNthRow) {
    std::vector<float> src(25);
    for (int i = 0; i < 25; ++i) src[i] = float(i);
    struct Case {
        int factor;
        std::vector<float> expected;
    };
    const std::vector<Case> cases = {
        {2, {0, 2, 4, 10, 12, 14, 20, 22, 24}},
        {5, {0}},
        {1, src},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.factor);
        std::vector<float> out(tc.expected.size(), -1.0f);
        const size_t out_w = (5 + tc.factor - 1) / tc.factor;
        decimate32(src.data(), 5, out.data(), out_w, 5, 5, tc.factor);
        EXPECT_EQ(out, tc.expected);
        std::vector<float> parallel(tc.expected.size(), -1.0f);
        decimate32Parallel(src.data(), 5, parallel.data(), out_w, 5, 5, tc.factor);
        EXPECT_EQ(parallel, tc.expected);
    }
    std::vector<uint8_t> bytes(25), out8(9);
    for (int i = 0; i < 25; ++i) bytes[i] = uint8_t(i);
    decimate8uParallel(bytes.data(), 5, out8.data(), 3, 5, 5, 2);
    EXPECT_EQ(out8, (std::vector<uint8_t>{0, 2, 4, 10, 12, 14, 20, 22, 24}));
}

TEST(Upsample2x, InsertsMidpoints) {
    const float src[4] = {0, 2, 4, 6};
    std::vector<float> out(9, -1.0f), parallel(9, -1.0f);
    upsample2x32f(src, 2, out.data(), 3, 2, 2);
    upsample2x32fParallel(src, 2, parallel.data(), 3, 2, 2);
    const std::vector<float> expected = {0, 1, 2, 2, 3, 4, 4, 5, 6};
    EXPECT_EQ(out, expected);
    EXPECT_EQ(parallel, expected);

    float single = 7.0f, single_out = 0.0f;
    upsample2x32f(&single, 1, &single_out, 1, 1, 1);
    EXPECT_EQ(single_out, 7.0f);
    const float row[3] = {1, 3, 9};
    float row_out[5];
    upsample2x32f(row, 3, row_out, 5, 3, 1);
    EXPECT_EQ(std::vector<float>(row_out, row_out + 5), (std::vector<float>{1, 2, 3, 6, 9}));
}

TEST(Multiply32f, SquaresAnImageWithItself) {
    const float a[6] = {1, -2, 3, 0.5f, 0, 4};
    float out[6];
    EXPECT_EQ(multiply32f(a, 3, a, 3, out, 3, 3, 2), 1);
    EXPECT_EQ(std::vector<float>(out, out + 6), (std::vector<float>{1, 4, 9, 0.25f, 0, 16}));
}

TEST(Decimate, FactorBelowOneWritesNothing) {
    const float src[4] = {1, 2, 3, 4};
    float dst[4] = {9, 9, 9, 9};
    decimate32(src, 2, dst, 2, 2, 2, 0);
    decimate32Parallel(src, 2, dst, 2, 2, 2, -1);
    EXPECT_EQ(std::vector<float>(dst, dst + 4), std::vector<float>(4, 9.0f));
    upsample2x32f(nullptr, 0, nullptr, 0, 0, 0);
}

}  // namespace
}  // namespace quarvel
