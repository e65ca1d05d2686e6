#include "image/ops/kernels/pyramid_down.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace quarvel {
namespace {

TEST(BorderIndex, MapsByRule) {
    struct Case {
        int p, n;
        unsigned rule;
        int expected;
    };
    const Case cases[] = {
        {3, 5, kBorderMirror, 3},
        {-1, 5, kBorderReplicate, 0},
        {7, 5, kBorderReplicate, 4},
        {-1, 5, kBorderConstant, -1},
        {-1, 5, kBorderMirror, 0},
        {5, 5, kBorderMirror, 4},
        {-1, 5, kBorderMirror101, 1},
        {-2, 5, kBorderMirror101, 2},
        {5, 5, kBorderMirror101, 3},
        {6, 5, kBorderMirror101, 2},
        {-3, 1, kBorderMirror101, 0},
        {-1, 5, kBorderWrap, 4},
        {12, 5, kBorderWrap, 2},
        {-1, 5, 4u, 0},
        {-9, 3, kBorderMirror101, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(borderIndex(c.p, c.n, c.rule), c.expected) << c.p << " " << c.n << " " << c.rule;
}

// Direct 5 x 5 binomial weighting with mirrored borders.
std::vector<uint8_t> reference(
    const std::vector<uint8_t>& src, int w, int h, int c, int dw, int dh) {
    const int k[5] = {1, 4, 6, 4, 1};
    std::vector<uint8_t> out(size_t(dw) * dh * c);
    for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x)
            for (int ch = 0; ch < c; ++ch) {
                int sum = 0;
                for (int j = 0; j < 5; ++j)
                    for (int i = 0; i < 5; ++i) {
                        const int yy = borderIndex(2 * y - 2 + j, h, kBorderMirror101);
                        const int xx = borderIndex(2 * x - 2 + i, w, kBorderMirror101);
                        sum += k[j] * k[i] * src[(yy * w + xx) * c + ch];
                    }
                out[(y * dw + x) * c + ch] = uint8_t((sum + 128) >> 8);
            }
    return out;
}

TEST(PyramidDown, MatchesDirectBinomialWeighting) {
    std::mt19937 rng(4);
    const std::tuple<int, int, int> sizes[] = {
        {4, 4, 1}, {5, 5, 1}, {9, 7, 3}, {1, 1, 1}, {13, 2, 4}};
    for (auto [w, h, c] : sizes) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + "x" + std::to_string(c));
        std::vector<uint8_t> src(size_t(w) * h * c);
        for (auto& v : src) v = uint8_t(rng() % 256);
        const int dw = (w + 1) / 2, dh = (h + 1) / 2;
        std::vector<uint8_t> out(size_t(dw) * dh * c);
        pyramidDown8u(src.data(), w * c, w, h, out.data(), dw * c, dw, dh, c, true);
        EXPECT_EQ(out, reference(src, w, h, c, dw, dh));
        std::vector<uint8_t> plain(out.size());
        pyramidDown8u(src.data(), w * c, w, h, plain.data(), dw * c, dw, dh, c, false);
        EXPECT_EQ(plain, out);
    }
}

TEST(PyramidDown, WorkedExamples) {
    std::vector<uint8_t> constant(36, 77), half(9);
    pyramidDown8u(constant.data(), 6, 6, 6, half.data(), 3, 3, 3, 1, true);
    EXPECT_EQ(half, std::vector<uint8_t>(9, 77));
    std::vector<uint8_t> dot(36, 0), out(9);
    dot[0] = 255;
    pyramidDown8u(dot.data(), 6, 6, 6, out.data(), 3, 3, 3, 1, false);
    EXPECT_EQ(out[0], 36);
}

}  // namespace
}  // namespace quarvel
