#include "image/ops/kernels/box_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace quarvel {
namespace {

template <typename T, typename F>
std::vector<double> windowReference(
    const std::vector<T>& src, int w, int h, int c, int kw, int kh, F combine, double init) {
    std::vector<double> out(src.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int ch = 0; ch < c; ++ch) {
                double acc = init;
                for (int j = -(kh / 2); j <= kh / 2; ++j)
                    for (int i = -(kw / 2); i <= kw / 2; ++i) {
                        const int yy = std::clamp(y + j, 0, h - 1),
                                  xx = std::clamp(x + i, 0, w - 1);
                        acc = combine(acc, double(src[(yy * w + xx) * c + ch]));
                    }
                out[(y * w + x) * c + ch] = acc;
            }
    return out;
}

TEST(BoxFilter, WindowSumsAndExtremesMatchDirectWindows) {
    std::mt19937 rng(3);
    const int w = 11, h = 9, c = 2;
    std::vector<int32_t> ints(w * h * c);
    std::vector<float> floats(w * h * c);
    for (auto& v : ints) v = int32_t(rng() % 2001) - 1000;
    for (size_t i = 0; i < floats.size(); ++i) floats[i] = float(ints[i]) * 0.25f;
    const std::pair<int, int> windows[] = {{3, 3}, {5, 1}, {1, 7}, {7, 5}};
    auto sum = [](double a, double b) { return a + b; };
    auto lo = [](double a, double b) { return std::min(a, b); };
    auto hi = [](double a, double b) { return std::max(a, b); };
    for (auto [kw, kh] : windows) {
        SCOPED_TRACE(std::to_string(kw) + "x" + std::to_string(kh));
        std::vector<int32_t> isum(ints.size());
        boxSum32s(ints.data(), w * c, isum.data(), w * c, w, h, c, kw, kh);
        const auto esum = windowReference(ints, w, h, c, kw, kh, sum, 0.0);
        for (size_t i = 0; i < isum.size(); ++i) ASSERT_EQ(isum[i], esum[i]);
        std::vector<float> fsum(floats.size()), fmin(floats.size()), fmax(floats.size());
        boxSum32f(floats.data(), w * c, fsum.data(), w * c, w, h, c, kw, kh);
        minFilter32f(floats.data(), w * c, fmin.data(), w * c, w, h, c, kw, kh);
        maxFilter32f(floats.data(), w * c, fmax.data(), w * c, w, h, c, kw, kh);
        const auto emin = windowReference(floats, w, h, c, kw, kh, lo, 1e30);
        const auto emax = windowReference(floats, w, h, c, kw, kh, hi, -1e30);
        for (size_t i = 0; i < fsum.size(); ++i) {
            ASSERT_EQ(fsum[i], float(esum[i] * 0.25));
            ASSERT_EQ(fmin[i], float(emin[i]));
            ASSERT_EQ(fmax[i], float(emax[i]));
        }
    }
}

TEST(BoxFilter, WorkedExamples) {
    std::vector<uint8_t> dot(25, 0);
    dot[12] = 255;
    std::vector<uint8_t> mean(25);
    boxFilter8u(dot.data(), 5, mean.data(), 5, 5, 5, 1, 3, 3);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(mean[y * 5 + x], (std::abs(x - 2) <= 1 && std::abs(y - 2) <= 1) ? 28 : 0);

    const uint8_t alternating[6] = {0, 1, 0, 1, 0, 1};
    uint8_t rounded[6];
    boxFilter8u(alternating, 6, rounded, 6, 6, 1, 1, 3, 1);
    // Window sums (replicated ends): 1, 1, 2, 1, 2, 2 of three -> 0, 0, 1, 0, 1, 1.
    EXPECT_EQ(std::vector<uint8_t>(rounded, rounded + 6), (std::vector<uint8_t>{0, 0, 1, 0, 1, 1}));

    const int32_t row[3] = {10, 20, 30};
    int32_t sums[3];
    boxSum32s(row, 3, sums, 3, 3, 1, 1, 3, 1);
    EXPECT_EQ(std::vector<int32_t>(sums, sums + 3), (std::vector<int32_t>{40, 60, 80}));

    std::vector<uint16_t> big(16, 60000), capped(16);
    boxSum16u(big.data(), 4, capped.data(), 4, 4, 4, 1, 3, 3);
    EXPECT_EQ(capped, std::vector<uint16_t>(16, 65535));
}

TEST(BoxFilter, SmallImagesPassThroughAndEvenWindowsWriteNothing) {
    std::vector<float> src(4 * 6), out(4 * 6, -1.0f);
    for (size_t i = 0; i < src.size(); ++i) src[i] = float(i);
    minFilter32f(src.data(), 4, out.data(), 4, 4, 6, 1, 5, 5);  // narrower than the window
    EXPECT_EQ(out, src);
    std::vector<float> untouched(src.size(), -1.0f);
    boxSum32f(src.data(), 4, untouched.data(), 4, 4, 6, 1, 4, 3);
    maxFilter32f(src.data(), 4, untouched.data(), 4, 4, 6, 1, 3, 4);
    EXPECT_EQ(untouched, std::vector<float>(src.size(), -1.0f));
}

TEST(BoxFilter, MinimumInPlaceEqualsSeparateCopy) {
    std::mt19937 rng(21);
    // Tall enough to be swept in several bands.
    const int w = 40, h = 700;
    std::vector<float> image(w * h);
    for (auto& v : image) v = float(rng() % 1000);
    std::vector<float> separate(image.size());
    minFilter32f(image.data(), w, separate.data(), w, w, h, 1, 25, 25);
    minFilter32f(image.data(), w, image.data(), w, w, h, 1, 25, 25);
    EXPECT_EQ(image, separate);
    std::vector<uint16_t> u16(w * h), u16min(w * h);
    for (size_t i = 0; i < u16.size(); ++i) u16[i] = uint16_t(rng() % 60000);
    minFilter16u(u16.data(), w, u16min.data(), w, w, h, 1, 5, 3);
    const auto expected = windowReference(
        u16, w, h, 1, 5, 3, [](double a, double b) { return std::min(a, b); }, 1e30);
    for (size_t i = 0; i < u16min.size(); ++i) ASSERT_EQ(u16min[i], expected[i]);
    std::vector<int32_t> ints(w * h);
    for (auto& v : ints) v = int32_t(rng() % 100);
    const auto sums = windowReference(
        ints, w, h, 1, 3, 31, [](double a, double b) { return a + b; }, 0.0);
    boxSum32s(ints.data(), w, ints.data(), w, w, h, 1, 3, 31);
    for (size_t i = 0; i < ints.size(); ++i) ASSERT_EQ(ints[i], sums[i]) << i;
}

TEST(BoxFilter, ZeroAndNegativeWindowsAndEmptyImagesWriteNothing) {
    std::vector<float> src(12, 1.0f), out(12, -1.0f);
    const std::pair<int, int> windows[] = {{0, 3}, {3, 0}, {-3, 3}, {3, -1}};
    for (auto [kw, kh] : windows) {
        boxSum32f(src.data(), 4, out.data(), 4, 4, 3, 1, kw, kh);
        minFilter32f(src.data(), 4, out.data(), 4, 4, 3, 1, kw, kh);
    }
    EXPECT_EQ(out, std::vector<float>(12, -1.0f));
    boxFilter8u(nullptr, 0, nullptr, 0, 0, 0, 1, 3, 3);
    maxFilter32f(nullptr, 0, nullptr, 0, 0, 5, 1, 3, 3);
}

}  // namespace
}  // namespace quarvel
