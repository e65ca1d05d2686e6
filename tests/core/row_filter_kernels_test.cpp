#include "core/row_filter_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace quarvel {
namespace {

// The arithmetic the binomial kernel promises, one sample at a time.
uint8_t binomialReference(const int32_t* v) {
    int16_t s[5];
    for (int k = 0; k < 5; ++k) s[k] = static_cast<int16_t>(std::clamp(v[k], -32768, 32767));
    const uint16_t sum = static_cast<uint16_t>(s[0] + 4 * s[1] + 6 * s[2] + 4 * s[3] + s[4] + 128);
    return static_cast<uint8_t>(std::min(sum >> 8, 255));
}

TEST(RowFilterKernels, Binomial5MatchesScalarArithmetic) {
    std::mt19937 rng(1);
    std::uniform_int_distribution<int32_t> u(-40000, 40000);
    std::uniform_int_distribution<int32_t> typical(0, 4080);
    for (int width : {0, 3, 4, 7, 16, 21, 37}) {
        SCOPED_TRACE("width " + std::to_string(width));
        std::vector<std::vector<int32_t>> rows(5, std::vector<int32_t>(width + 1));
        for (auto& r : rows) {
            for (auto& v : r) v = width % 2 ? u(rng) : typical(rng);
        }
        const int32_t* ptrs[5];
        for (int k = 0; k < 5; ++k) ptrs[k] = rows[k].data();
        std::vector<uint8_t> out(width + 1, 0xAB);
        const int32_t written = combineRowsBinomial5(ptrs, out.data(), width);
        EXPECT_EQ(written, width - width % 4);
        for (int x = 0; x < written; ++x) {
            const int32_t v[5] = {rows[0][x], rows[1][x], rows[2][x], rows[3][x], rows[4][x]};
            EXPECT_EQ(out[x], binomialReference(v)) << "sample " << x;
        }
        for (int x = written; x <= width; ++x) EXPECT_EQ(out[x], 0xAB);
    }
}

TEST(RowFilterKernels, Binomial5FullScaleGives255) {
    std::vector<int32_t> row(20, 4080);
    const int32_t* ptrs[5] = {row.data(), row.data(), row.data(), row.data(), row.data()};
    std::vector<uint8_t> out(20, 0);
    EXPECT_EQ(combineRowsBinomial5(ptrs, out.data(), 20), 20);
    for (uint8_t v : out) EXPECT_EQ(v, 255);
}

TEST(RowFilterKernels, FloatKernelsMatchDefinitions) {
    std::mt19937 rng(2);
    std::uniform_real_distribution<float> u(-2.0f, 2.0f);
    for (int n : {1, 3, 4, 5, 7}) {
        for (int width : {1, 3, 4, 17, 35}) {
            SCOPED_TRACE("n " + std::to_string(n) + " width " + std::to_string(width));
            std::vector<std::vector<float>> rows(n, std::vector<float>(width));
            for (auto& r : rows) {
                for (auto& v : r) v = u(rng);
            }
            std::vector<float> taps(n);
            for (auto& t : taps) t = u(rng);
            std::vector<const float*> ptrs;
            for (auto& r : rows) ptrs.push_back(r.data());
            std::vector<float> general(width), sym(width), anti(width);
            combineRowsWeighted(ptrs.data(), general.data(), width, taps.data(), n);
            combineRowsSymmetric(ptrs.data(), sym.data(), width, taps.data(), n);
            combineRowsAntisymmetric(ptrs.data(), anti.data(), width, taps.data(), n);
            const int h = (n - 1) / 2;
            for (int x = 0; x < width; ++x) {
                float g = 0.0f;
                for (int j = 0; j < n; ++j) g += taps[j] * rows[j][x];
                float s = taps[h] * rows[h][x], a = s;
                for (int i = 1; i <= h; ++i) {
                    s += taps[h + i] * (rows[h + i][x] + rows[h - i][x]);
                    a += taps[h + i] * (rows[h + i][x] - rows[h - i][x]);
                }
                // Same order of operations in every path: equal to the last bit.
                EXPECT_EQ(general[x], g);
                EXPECT_EQ(sym[x], s);
                EXPECT_EQ(anti[x], a);
            }
        }
    }
}

TEST(RowFilterKernels, NoTapsWritesZeros) {
    std::vector<float> out(6, 5.0f);
    combineRowsSymmetric(nullptr, out.data(), 6, nullptr, 0);
    for (float v : out) EXPECT_EQ(v, 0.0f);
}

}  // namespace
}  // namespace quarvel
