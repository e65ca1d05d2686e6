#include "stereo/stereo_opt_scanline.h"

#include "stereo/stereo_cpu.h"
#include "stereo_scene.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

namespace quarvel {
namespace {

constexpr float kInf = kInvalidDisparity;

any_image byteImage(int w, int h, unsigned char value) {
    typed_image<unsigned char> img(w, h, 1);
    img.fill(value);
    return any_image::fromTypedImage(img);
}

TEST(StereoOptSO, ConstantCostsTakeTheFirstIndex) {
    const any_image img = byteImage(6, 1, 10);
    StereoOptSO so(10, 5, 1);
    so.prepareImages(img, img, 6, 1, 1);
    so.setDisparityRange(0, 4, 1);
    std::vector<std::uint16_t> costs(6 * 4, 3);
    std::vector<float> d(6, -1.0f);
    ASSERT_TRUE(so.optimizeRows(0, 0, 6, 1, costs.data(), d.data(), nullptr));
    EXPECT_EQ(d, std::vector<float>(6, 0.0f));

    typed_image<float> f(6, 1, 1);
    StereoOptSO refused(10, 5, 1);
    refused.prepareImages(any_image::fromTypedImage(f), img, 6, 1, 1);
    EXPECT_FALSE(refused.optimizeRows(0, 0, 6, 1, costs.data(), d.data(), nullptr));
}

TEST(StereoOptRDP, SingleEntryIsAlwaysReliable) {
    const any_image img = byteImage(5, 2, 10);
    StereoOptRDP rdp(10, 5, 1, 3);
    rdp.prepareImages(img, img, 5, 2, 1);
    rdp.setDisparityRange(0, 1, 1);
    std::vector<std::uint16_t> costs(10, 4);
    std::vector<float> d(10, -1.0f), r(10, 0.0f);
    ASSERT_TRUE(rdp.optimizeRows(0, 0, 5, 2, costs.data(), d.data(), r.data()));
    // g = 5 columns x 4 along the flat row.
    EXPECT_EQ(d[3], 0.0f);
    EXPECT_FLOAT_EQ(r[3], static_cast<float>(INT_MAX - 20));
}

TEST(StereoOptRDP, AmbiguousColumnsAreMarkedUnreliable) {
    const any_image img = byteImage(3, 1, 10);
    StereoOptRDP rdp(0, 5, 1, 2);
    rdp.prepareImages(img, img, 3, 1, 1);
    rdp.setDisparityRange(0, 3, 1);
    // Without a smoothness penalty column 1 has two equal minima: the path avoiding index 1
    // costs the same.
    const std::vector<std::uint16_t> costs = {9, 1, 9, 9, 1, 1, 9, 1, 9};
    std::vector<float> d(3), r(3);
    ASSERT_TRUE(rdp.optimizeRows(0, 0, 3, 1, costs.data(), d.data(), r.data()));
    EXPECT_EQ(d[1], 0.0f);
    EXPECT_FLOAT_EQ(r[1], 0.0f);
}

TEST(StereoOptORDP, ColumnPassDecidesWhatTheRowPassLeftOpen) {
    // In row 1 the left pixel prefers index 2, the right one index 3, and the middle one is
    // equally good at both: paths 2-2-3 and 2-3-3 tie, so the row pass leaves it open. Along
    // its column both neighbours are decided on 2, which makes 2 the unique optimum there.
    const int w = 3, h = 3, D = 4;
    typed_image<unsigned char> img(w, h, 1);
    img.fill(10);
    StereoOptORDP ordp(2, 5, 1, 0);
    ordp.setDisparityRange(0, D, 1);
    ordp.prepareImages(any_image::fromTypedImage(img), any_image(), w, h, 1);
    ASSERT_TRUE(ordp.resize(w, h, 1));
    std::vector<std::uint16_t> costs(w * h * D, 9);
    for (int i = 0; i < w * h; ++i) costs[i * D + 2] = 1;
    costs[(1 * w + 1) * D + 3] = 1;
    costs[(1 * w + 2) * D + 2] = 9;
    costs[(1 * w + 2) * D + 3] = 1;
    std::vector<std::int32_t> d(w * h, -1);
    ASSERT_TRUE(ordp.optimizeImage(costs.data(), d.data(), img.data));
    EXPECT_EQ(d, (std::vector<std::int32_t>{2, 2, 2, 2, 2, 3, 2, 2, 2}));
}

TEST(StereoOptCVDP, DisparityChangesOnlyNextToIntensityChanges) {
    // Without any intensity change no occlusion step is allowed, so the path keeps the
    // disparity it starts with, however cheap other disparities are.
    const int w = 40, h = 20, D = 8;
    const any_image flat = byteImage(w, h, 90);
    StereoOptCVDP cvdp;
    cvdp.prepareImages(flat, flat, w, h, 1);
    cvdp.setDisparityRange(0, D, 1);
    std::vector<std::uint16_t> costs(w * h * D, 30);
    for (int i = 0; i < w * h; ++i) costs[i * D + 5] = 0;
    std::vector<float> d(w * h, -1.0f);
    ASSERT_TRUE(cvdp.optimizeRows(0, 0, w, h, costs.data(), d.data(), nullptr));
    EXPECT_EQ(d, std::vector<float>(w * h, 0.0f));
    EXPECT_FALSE(cvdp.optimizeRows(0, 0, w - 1, h, costs.data(), d.data(), nullptr));
}

TEST(StereoOptScanline, MatcherRecoversAPlaneWithEachOptimiser) {
    test::ScenePlane plane;
    plane.a = 12;
    const test::StereoScene s = test::renderScene(128, 64, {plane});
    const any_image l = any_image::fromTypedImage(s.left), r = any_image::fromTypedImage(s.right);
    for (int kind : {2, 3, 4, 6}) {
        SCOPED_TRACE("optimiser kind " + std::to_string(kind));
        StereoCpuParams p;
        p.costKind = 3;
        p.costWindowWidth = p.costWindowHeight = 7;
        p.optimizerKind = kind;
        p.optParam1 = 20;  // lambda
        p.optParam2 = 10;  // intensity threshold
        p.optParam3 = 2;   // factor where smooth
        p.optParam4 = 30;  // occlusion cost
        p.minCurvature = 5;
        StereoCpu cpu(p);
        ASSERT_TRUE(cpu.prepare(l, r, nullptr, 128, 64, 1));
        std::vector<float> d(128 * 64, kInf), c(d.size(), kInf);
        ASSERT_TRUE(cpu.matchTile(0, 0, 0, 128, 64, 32, d.data(), c.data()));
        int good = 0, total = 0;
        for (int y = 3; y < 61; ++y) {
            for (int x = 16; x < 125; ++x) {
                ++total;
                const float v = d[y * 128 + x];
                if (v != kInf && std::fabs(v - 12.0f) <= 1.0f) ++good;
            }
        }
        EXPECT_GE(double(good) / total, 0.95);
    }
    // Pixel-to-pixel dynamic programming needs the whole image as its tile.
    StereoCpuParams p;
    p.costKind = 3;
    p.costWindowWidth = p.costWindowHeight = 7;
    p.optimizerKind = 5;
    StereoCpu cvdp(p);
    ASSERT_TRUE(cvdp.prepare(l, r, nullptr, 128, 64, 1));
    std::vector<float> d(128 * 64, kInf), c(d.size(), kInf);
    EXPECT_FALSE(cvdp.matchTile(0, 0, 0, 64, 64, 32, d.data(), c.data()));
    ASSERT_TRUE(cvdp.matchTile(0, 0, 0, 128, 64, 32, d.data(), c.data()));
    int good = 0, total = 0;
    for (int y = 3; y < 61; ++y) {
        for (int x = 16; x < 125; ++x) {
            ++total;
            const float v = d[y * 128 + x];
            if (v != kInf && std::fabs(v - 12.0f) <= 1.0f) ++good;
        }
    }
    RecordProperty("cvdp accurate", std::to_string(double(good) / total));
    EXPECT_GE(double(good) / total, 0.9);
}

}  // namespace
}  // namespace quarvel
