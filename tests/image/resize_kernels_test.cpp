#include "image/ops/kernels/resize_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace quarvel {
namespace {

TEST(ResizeNearest, PicksSourceColumns) {
    struct Case {
        std::vector<uint8_t> src;
        size_t dst_w;
        std::vector<uint8_t> expected;
    };
    const std::vector<Case> cases = {
        {{10, 20}, 4, {10, 10, 20, 20}},
        {{10, 20, 30, 40}, 2, {10, 30}},
        {{10, 20, 30}, 2, {10, 20}},
        {{10, 20, 30}, 3, {10, 20, 30}},
    };
    for (const Case& tc : cases) {
        std::vector<uint8_t> out(tc.dst_w);
        resizeNearestU8(
            tc.src.data(), tc.src.size(), tc.src.size(), 1, out.data(), tc.dst_w, tc.dst_w, 1, 1);
        EXPECT_EQ(out, tc.expected);
        std::vector<float> fsrc(tc.src.begin(), tc.src.end()), fout(tc.dst_w);
        resizeNearest32(fsrc.data(),
                        int(fsrc.size()),
                        int(fsrc.size()),
                        1,
                        fout.data(),
                        int(tc.dst_w),
                        int(tc.dst_w),
                        1);
        EXPECT_EQ(std::vector<uint8_t>(fout.begin(), fout.end()), tc.expected);
    }
}

TEST(ResizeBilinear, ExtrapolatesNearTheStartOfAnEnlargement) {
    const std::pair<std::vector<uint8_t>, std::vector<uint8_t>> cases[] = {
        {{100, 0}, {125, 75, 25, 0}},
        {{0, 100}, {0, 25, 75, 100}},
    };
    for (const auto& [src, expected] : cases) {
        std::vector<uint8_t> out(4);
        resizeBilinearU8(src.data(), 2, 2, 1, out.data(), 4, 4, 1, 1);
        EXPECT_EQ(out, expected);
    }
}

TEST(Resize, EqualSizesReproduceTheImage) {
    std::mt19937 rng(2);
    const size_t w = 9, h = 7, c = 3;
    std::vector<uint8_t> src(w * h * c);
    for (auto& v : src) v = uint8_t(rng() % 256);
    using Fn =
        void (*)(const uint8_t*, size_t, size_t, size_t, uint8_t*, size_t, size_t, size_t, int);
    for (Fn fn : {resizeNearestU8, resizeBilinearU8, resizeBicubicU8}) {
        std::vector<uint8_t> out(src.size());
        fn(src.data(), w * c, w, h, out.data(), w * c, w, h, int(c));
        EXPECT_EQ(out, src);
    }
    std::vector<float> fsrc(w * h), fout(w * h);
    for (auto& v : fsrc) v = float(rng() % 1000) * 0.5f;
    resizeBicubicFloat(fsrc.data(), int(w), int(h), fout.data(), int(w), int(h));
    for (size_t i = 0; i < fsrc.size(); ++i) EXPECT_NEAR(fout[i], fsrc[i], 1e-3);
}

TEST(ResizeBicubicFloat, HalvingAConstantKeepsIt) {
    std::vector<float> src(64 * 48, 3.5f), dst(32 * 24);
    resizeBicubicFloat(src.data(), 64, 48, dst.data(), 32, 24);
    for (float v : dst) EXPECT_NEAR(v, 3.5f, 1e-5);
}

TEST(WarpAffine, IdentityCopiesAllButTheLastColumnAndRow) {
    const int w = 5, h = 4;
    std::vector<uint8_t> src(w * h);
    for (int i = 0; i < w * h; ++i) src[i] = uint8_t(i * 3);
    std::vector<uint8_t> dst(w * h, 200);
    const double identity[6] = {1, 0, 0, 0, 1, 0};
    EXPECT_TRUE(warpAffineBilinearU8(src.data(), w, w, h, dst.data(), w, w, h, 1, identity));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            EXPECT_EQ(dst[y * w + x], (x == w - 1 || y == h - 1) ? 200 : src[y * w + x]);
    std::vector<uint8_t> two(w * h * 2, 9);
    EXPECT_TRUE(
        warpAffineBilinearU8(two.data(), w * 2, w, h, two.data(), w * 2, w, h, 2, identity));
    EXPECT_EQ(two, std::vector<uint8_t>(w * h * 2, 9));
}

TEST(SampleBicubic, ReproducesSamplesInsideTheMargin) {
    const int w = 12, h = 10;
    std::vector<uint8_t> src(w * h);
    for (int i = 0; i < w * h; ++i) src[i] = uint8_t((i * 37) % 251);
    std::vector<float> fsrc(src.begin(), src.end());
    EXPECT_DOUBLE_EQ(sampleBicubicU8(src.data(), w, w, h, 5, 4), src[4 * w + 5]);
    EXPECT_DOUBLE_EQ(sampleBicubicFloat(fsrc.data(), w, w, h, 8, 6), fsrc[6 * w + 8]);  // x = w - 4
    EXPECT_EQ(sampleBicubicU8(src.data(), w, w, h, 3.999, 5), 0.0);
    EXPECT_EQ(sampleBicubicFloat(fsrc.data(), w, w, h, NAN, 5), 0.0);
    std::vector<uint8_t> rgb(w * h * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i % 256);
    double out[3] = {-1, -1, -1};
    sampleBicubicU8Channels(rgb.data(), w * 3, w, h, 3, out, 6, 5);
    for (int c = 0; c < 3; ++c) EXPECT_DOUBLE_EQ(out[c], rgb[(5 * w + 6) * 3 + c]);
    sampleBicubicFloatChannels(fsrc.data(), w, w, h, 1, out, 1, 5);
    EXPECT_EQ(out[0], 0.0);
    // Half-way between samples the weights are symmetric, so a ramp gives its midpoint.
    std::vector<float> ramp(w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) ramp[y * w + x] = float(2 * x + y);
    EXPECT_NEAR(sampleBicubicFloat(ramp.data(), w, w, h, 5.5, 4), 2 * 5.5 + 4, 1e-4);
}

TEST(Resize, EmptySourcesAndBadChannelCountsWriteNothing) {
    std::vector<uint8_t> dst(12, 7);
    const uint8_t src[4] = {1, 2, 3, 4};
    resizeNearestU8(src, 2, 0, 2, dst.data(), 4, 4, 3, 1);
    resizeBilinearU8(src, 2, 2, 0, dst.data(), 4, 4, 3, 1);
    resizeBicubicU8(src, 2, 2, 2, dst.data(), 4, 4, 3, 0);
    resizeBilinearU8(src, 2, 2, 2, dst.data(), 4, 4, 3, -2);
    EXPECT_EQ(dst, std::vector<uint8_t>(12, 7));
    resizeBicubicFloat(nullptr, 0, 0, nullptr, 4, 4);
    resizeNearest32(nullptr, 0, 0, 0, nullptr, 0, 3, 3);
}

}  // namespace
}  // namespace quarvel
