#include "image/ops/kernels/sobel.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace quarvel {
namespace {

using Sobel8u = void (*)(const uint8_t*, size_t, int16_t*, size_t, size_t, size_t, int);

// Table kernel applied with replicated borders: the definition every routine must match.
std::vector<int> reference(
    const std::vector<uint8_t>& src, size_t w, size_t h, int c, const int (&k)[3][3]) {
    std::vector<int> out(src.size());
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x)
            for (int ch = 0; ch < c; ++ch) {
                int sum = 0;
                for (int r = 0; r < 3; ++r)
                    for (int q = 0; q < 3; ++q) {
                        const long yy = std::clamp<long>(long(y) + r - 1, 0, long(h) - 1);
                        const long xx = std::clamp<long>(long(x) + q - 1, 0, long(w) - 1);
                        sum += k[r][q] * src[(yy * w + xx) * c + ch];
                    }
                out[(y * w + x) * c + ch] = sum;
            }
    return out;
}

TEST(Sobel, AllEightBitRoutinesMatchTheirKernels) {
    struct Case {
        const char* name;
        Sobel8u fn;
        int kernel[3][3];
    };
    const Case cases[] = {
        {"x", sobelX8u, {{-1, 0, 1}, {-2, 0, 2}, {-1, 0, 1}}},
        {"y", sobelY8u, {{-1, -2, -1}, {0, 0, 0}, {1, 2, 1}}},
        {"diagonal", sobelDiagonal8u, {{-2, -1, 0}, {-1, 0, 1}, {0, 1, 2}}},
        {"anti-diagonal", sobelAntiDiagonal8u, {{0, 1, 2}, {-1, 0, 1}, {-2, -1, 0}}},
    };
    std::mt19937 rng(5);
    const size_t w = 7, h = 5;
    const int c = 3;
    std::vector<uint8_t> src(w * h * c);
    for (auto& v : src) v = uint8_t(rng() % 256);
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        std::vector<int16_t> out(src.size());
        tc.fn(src.data(), w * c, out.data(), w * c, w, h, c);
        const auto expected = reference(src, w, h, c, tc.kernel);
        for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], expected[i]) << i;
    }
}

TEST(Sobel, WorkedExamples) {
    // Two rows 0 1 2 3: x derivative 4 8 8 4, no y derivative.
    const uint8_t ramp[8] = {0, 1, 2, 3, 0, 1, 2, 3};
    int16_t dx[8], dy[8];
    sobelX8u(ramp, 4, dx, 4, 4, 2, 1);
    sobelY8u(ramp, 4, dy, 4, 4, 2, 1);
    EXPECT_EQ(std::vector<int16_t>(dx, dx + 8), (std::vector<int16_t>{4, 8, 8, 4, 4, 8, 8, 4}));
    EXPECT_EQ(std::vector<int16_t>(dy, dy + 8), std::vector<int16_t>(8, 0));

    // A bright left half: -1020 on the two edge columns, within 16 bits.
    std::vector<uint8_t> step(6 * 3, 0);
    for (int y = 0; y < 3; ++y) step[y * 6] = step[y * 6 + 1] = step[y * 6 + 2] = 255;
    std::vector<int16_t> out(step.size());
    sobelX8u(step.data(), 6, out.data(), 6, 6, 3, 1);
    for (int y = 0; y < 3; ++y)
        EXPECT_EQ(std::vector<int16_t>(out.begin() + y * 6, out.begin() + y * 6 + 6),
                  (std::vector<int16_t>{0, 0, -1020, -1020, 0, 0}));
}

TEST(Sobel, SingleBrightSampleGivesTheMirroredKernel) {
    std::vector<uint8_t> dot(25, 0);
    dot[12] = 1;
    std::vector<int16_t> dx(25), dy(25);
    sobelX8u(dot.data(), 5, dx.data(), 5, 5, 5, 1);
    sobelY8u(dot.data(), 5, dy.data(), 5, 5, 5, 1);
    const std::vector<int16_t> mirrored_x = {0,  0, 0, 0, 0, 0,  1, 0, -1, 0, 0, 2, 0,
                                             -2, 0, 0, 1, 0, -1, 0, 0, 0,  0, 0, 0};
    const std::vector<int16_t> mirrored_y = {0, 0, 0, 0,  0,  0,  1, 2, 1, 0, 0, 0, 0,
                                             0, 0, 0, -1, -2, -1, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(dx, mirrored_x);
    EXPECT_EQ(dy, mirrored_y);
    // Two rows: the vertical difference of both rows is in(1) - in(0).
    const uint8_t two_rows[6] = {0, 10, 20, 5, 15, 40};
    int16_t vertical[6];
    sobelY8u(two_rows, 3, vertical, 3, 3, 2, 1);
    // d = 5, 5, 20: 3 d(0) + d(1), d(0) + 2 d(1) + d(2), d(1) + 3 d(2) in both rows.
    EXPECT_EQ(std::vector<int16_t>(vertical, vertical + 6),
              (std::vector<int16_t>{20, 35, 65, 20, 35, 65}));
}

TEST(Sobel, FloatRoutinesAgreeWithEightBit) {
    std::mt19937 rng(9);
    const size_t w = 6, h = 4;
    std::vector<uint8_t> src(w * h);
    for (auto& v : src) v = uint8_t(rng() % 256);
    const std::vector<float> fsrc(src.begin(), src.end());
    std::vector<int16_t> ix(w * h), iy(w * h);
    std::vector<float> fx(w * h), fy(w * h);
    sobelX8u(src.data(), w, ix.data(), w, w, h, 1);
    sobelY8u(src.data(), w, iy.data(), w, w, h, 1);
    sobelX32f(fsrc.data(), w, fx.data(), w, w, h, 1);
    sobelY32f(fsrc.data(), w, fy.data(), w, w, h, 1);
    for (size_t i = 0; i < w * h; ++i) {
        EXPECT_EQ(fx[i], float(ix[i]));
        EXPECT_EQ(fy[i], float(iy[i]));
    }
}

}  // namespace
}  // namespace quarvel
