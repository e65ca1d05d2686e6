#include "stereo/stereo_cpu.h"

#include "core/exceptions.h"
#include "stereo/stereo_cost.h"
#include "stereo/stereo_opt.h"
#include "stereo_scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace quarvel {
namespace {

constexpr float kInf = kInvalidDisparity;

StereoCpuParams sgParams() {
    StereoCpuParams p;
    p.costKind = 3;
    p.costWindowWidth = 7;
    p.costWindowHeight = 7;
    p.optimizerKind = 7;
    p.sgPaths = 8;
    p.sgP1 = 7;
    p.sgP2 = 100;
    p.leftRightCheck = 1;
    return p;
}

struct Score {
    double accurate = 0;  // textured, visible pixels within 1 of the truth
    double rejected = 0;  // occluded pixels left without a disparity
    int visible = 0;
    int occluded = 0;
};

Score score(const test::StereoScene& s, const std::vector<float>& d, int margin) {
    Score r;
    int good = 0, rejected = 0;
    for (int y = margin; y < s.height - margin; ++y) {
        for (int x = margin; x < s.width - margin; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * s.width + x;
            if (!s.textured[i]) continue;
            if (s.occluded[i]) {
                if (x - s.truth[i] < 0 || x - s.truth[i] > s.width - 1)
                    continue;  // outside the right image
                ++r.occluded;
                if (d[i] == kInf) ++rejected;
                continue;
            }
            ++r.visible;
            if (d[i] != kInf && std::fabs(d[i] - s.truth[i]) <= 1.0f) ++good;
        }
    }
    r.accurate = r.visible ? double(good) / r.visible : 0.0;
    r.rejected = r.occluded ? double(rejected) / r.occluded : 1.0;
    return r;
}

std::vector<float> match(StereoCpu& cpu, const test::StereoScene& s, int minD, int count) {
    const any_image l = any_image::fromTypedImage(s.left), r = any_image::fromTypedImage(s.right);
    EXPECT_TRUE(cpu.prepare(l, r, nullptr, s.width, s.height, 1));
    std::vector<float> d(static_cast<std::size_t>(s.width) * s.height, kInf);
    std::vector<float> c(d.size(), kInf);
    EXPECT_TRUE(cpu.matchTile(
        0, 0, static_cast<std::uint64_t>(minD), s.width, s.height, count, d.data(), c.data()));
    return d;
}

struct SceneCase {
    const char* name;
    std::vector<test::ScenePlane> planes;
};

std::vector<SceneCase> sceneCases() {
    test::ScenePlane plane;
    plane.a = 12;
    test::ScenePlane slanted;
    slanted.a = 6;
    slanted.b = 0.05;
    slanted.seed = 2;
    test::ScenePlane back;
    back.a = 10;
    back.seed = 3;
    test::ScenePlane front;
    front.a = 28;
    front.x0 = 90;
    front.x1 = 170;
    front.y0 = 40;
    front.y1 = 120;
    front.seed = 4;
    test::ScenePlane slantedFront = front;
    slantedFront.a = 20;
    slantedFront.b = 0.04;
    return {{"plane", {plane}},
            {"slanted plane", {slanted}},
            {"step with occlusion", {back, front}},
            {"slanted step", {back, slantedFront}}};
}

TEST(StereoCpu, SemiGlobalMatchingRecoversRenderedDepth) {
    for (const SceneCase& c : sceneCases()) {
        SCOPED_TRACE(c.name);
        const test::StereoScene s = test::renderScene(256, 160, c.planes);
        StereoCpu cpu(sgParams());
        const std::vector<float> d = match(cpu, s, 0, 48);
        const Score sc = score(s, d, 3);
        RecordProperty(std::string(c.name) + " accurate", std::to_string(sc.accurate));
        RecordProperty(std::string(c.name) + " occluded rejected", std::to_string(sc.rejected));
        EXPECT_GE(sc.accurate, 0.95) << "visible " << sc.visible;
        if (sc.occluded > 0) {
            EXPECT_GE(sc.rejected, 0.9) << "occluded " << sc.occluded;
        }
    }
}

TEST(StereoCpu, WinnerTakesAllWithPostFiltersAndRangedMatching) {
    const test::StereoScene s = test::renderScene(256, 160, sceneCases()[2].planes);
    StereoCpuParams p = sgParams();
    p.optimizerKind = 1;
    p.aggregationKind = 1;
    p.aggregationWindowWidth = 5;
    p.aggregationWindowHeight = 5;
    p.medianFilter = 1;
    p.speckleSize = 20;
    StereoCpu wta(p);
    const Score w = score(s, match(wta, s, 0, 48), 4);
    EXPECT_GE(w.accurate, 0.95);

    StereoCpu sg(sgParams());
    const any_image l = any_image::fromTypedImage(s.left), r = any_image::fromTypedImage(s.right);
    ASSERT_TRUE(sg.prepare(l, r, nullptr, s.width, s.height, 1));
    const std::size_t n = static_cast<std::size_t>(s.width) * s.height;
    std::vector<std::int16_t> mins(n, 0);
    std::vector<std::uint16_t> counts(n, 40);
    std::vector<float> d(n, kInf), c(n, kInf);
    ASSERT_TRUE(
        sg.matchRanges(0, 0, s.width, s.height, mins.data(), counts.data(), d.data(), c.data()));
    const Score ranged = score(s, d, 3);
    EXPECT_GE(ranged.accurate, 0.95);
    EXPECT_GE(ranged.rejected, 0.9);
}

// The pair in another sample type or with three channels (each channel a shifted copy of the
// grey texture, so the colour census sees real structure in all of them).
template <class T>
any_image convert(const typed_image<unsigned char>& grey, int channels, double scale) {
    typed_image<T> out(grey.width, grey.height, channels);
    for (std::size_t i = 0; i < grey.width * grey.height; ++i) {
        for (int c = 0; c < channels; ++c) {
            const int v = (grey.data[i] + 37 * c) % 256;
            out.data[i * channels + c] = static_cast<T>(v * scale);
        }
    }
    return any_image::fromTypedImage(out);
}

TEST(StereoCpu, MatchesEverySampleTypeAndColourPairs) {
    const test::StereoScene s = test::renderScene(256, 160, sceneCases()[2].planes);
    struct Case {
        const char* name;
        any_image left, right;
        int channels;
        int paths;
    } cases[] = {
        {"float32, 16 paths",
         convert<float>(s.left, 1, 1.0 / 255),
         convert<float>(s.right, 1, 1.0 / 255),
         1,
         16},
        {"uint16, 4 paths",
         convert<unsigned short>(s.left, 1, 257),
         convert<unsigned short>(s.right, 1, 257),
         1,
         4},
        {"float64", convert<double>(s.left, 1, 1.0), convert<double>(s.right, 1, 1.0), 1, 8},
        {"uint8 colour",
         convert<unsigned char>(s.left, 3, 1.0),
         convert<unsigned char>(s.right, 3, 1.0),
         3,
         8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StereoCpuParams p = sgParams();
        p.sgPaths = c.paths;
        p.costWindowWidth = c.channels == 3 ? 5 : 7;
        p.costWindowHeight = c.channels == 3 ? 5 : 7;
        StereoCpu cpu(p);
        ASSERT_TRUE(cpu.prepare(c.left, c.right, nullptr, s.width, s.height, c.channels));
        std::vector<float> d(static_cast<std::size_t>(s.width) * s.height, kInf),
            cost(d.size(), kInf);
        ASSERT_TRUE(cpu.matchTile(0, 0, 0, s.width, s.height, 48, d.data(), cost.data()));
        const Score sc = score(s, d, 3);
        EXPECT_GE(sc.accurate, 0.95);
        EXPECT_GE(sc.rejected, 0.9);
    }
}

TEST(StereoCpu, NegativeFirstDisparityAndTilesInsideTheImage) {
    // The right image shifted the other way: disparities -20 .. -4 of a slanted plane, matched
    // in four tiles with their own offsets.
    test::ScenePlane plane;
    plane.a = -20;
    plane.b = 0.06;
    plane.seed = 9;
    const test::StereoScene s = test::renderScene(256, 160, {plane});
    const any_image l = any_image::fromTypedImage(s.left), r = any_image::fromTypedImage(s.right);
    StereoCpu cpu(sgParams());
    ASSERT_TRUE(cpu.prepare(l, r, nullptr, s.width, s.height, 1));
    std::vector<float> d(static_cast<std::size_t>(s.width) * s.height, kInf);
    for (int ty = 0; ty < 2; ++ty) {
        for (int tx = 0; tx < 2; ++tx) {
            std::vector<float> tile(128 * 80, kInf), cost(tile.size(), kInf);
            ASSERT_TRUE(cpu.matchTile(128 * tx,
                                      80 * ty,
                                      static_cast<std::uint64_t>(-32),
                                      128,
                                      80,
                                      40,
                                      tile.data(),
                                      cost.data()));
            for (int y = 0; y < 80; ++y) {
                std::copy(tile.begin() + y * 128,
                          tile.begin() + (y + 1) * 128,
                          d.begin() + (80 * ty + y) * 256 + 128 * tx);
            }
        }
    }
    EXPECT_GE(score(s, d, 3).accurate, 0.95);
}

TEST(StereoCpu, TilesOfOneSizeShareTheCostBlock) {
    const test::StereoScene s = test::renderScene(96, 64, sceneCases()[0].planes);
    StereoCpu cpu(sgParams());
    const any_image l = any_image::fromTypedImage(s.left), r = any_image::fromTypedImage(s.right);
    ASSERT_TRUE(cpu.prepare(l, r, nullptr, 96, 64, 1));
    std::vector<float> d(48 * 32, kInf), c(d.size(), kInf);
    ASSERT_TRUE(cpu.matchTile(0, 0, 0, 48, 32, 32, d.data(), c.data()));
    ASSERT_TRUE(cpu.matchTile(48, 32, 0, 48, 32, 32, d.data(), c.data()));
    EXPECT_EQ(cpu.costBlockAllocations, 1);
}

TEST(StereoCpu, BoxAggregationCapsTheMaximumCost) {
    struct Case {
        int window, maxCost;
    } cases[] = {{31, 68}, {15, 255}};
    for (const Case& c : cases) {
        StereoCpuParams p = sgParams();
        p.aggregationKind = 1;
        p.aggregationWindowWidth = p.aggregationWindowHeight = c.window;
        StereoCpu cpu(p);
        EXPECT_EQ(static_cast<StereoCostCensus*>(cpu.cost.get())->maxCost, c.maxCost);
    }
    StereoCpuParams none = sgParams();
    none.aggregationKind = 3;
    none.optimizerKind = 8;
    StereoCpu cpu(none);
    EXPECT_EQ(cpu.aggregator, nullptr);
    EXPECT_EQ(cpu.optimizer, nullptr);
}

TEST(StereoCpu, WithoutOptimiserOnlyTheTextureMaskTouchesTheDisparity) {
    typed_image<unsigned char> img(16, 8, 1);
    img.fill(50);
    for (int y = 0; y < 8; ++y) img.data[y * 16 + 8] = 200;
    const any_image a = any_image::fromTypedImage(img);
    StereoCpuParams p = sgParams();
    p.optimizerKind = 0;
    p.textureThreshold = 10.0f;
    StereoCpu cpu(p);
    ASSERT_TRUE(cpu.prepare(a, a, nullptr, 16, 8, 1));
    std::vector<float> d(16 * 8, 3.0f), c(d.size(), 1.0f);
    ASSERT_TRUE(cpu.matchTile(0, 0, 0, 16, 8, 8, d.data(), c.data()));
    EXPECT_EQ(d[3 * 16 + 8], 3.0f);
    EXPECT_EQ(d[3 * 16 + 2], kInf);
}

TEST(StereoCpu, BadInputIsRefusedBeforeAnythingChanges) {
    const test::StereoScene s = test::renderScene(64, 48, sceneCases()[0].planes);
    const any_image l = any_image::fromTypedImage(s.left), r = any_image::fromTypedImage(s.right);
    StereoCpu cpu(sgParams());
    ASSERT_TRUE(cpu.prepare(l, r, nullptr, 64, 48, 1));
    std::vector<float> before(64 * 48, kInf), cost(before.size(), kInf);
    ASSERT_TRUE(cpu.matchTile(0, 0, 0, 64, 48, 32, before.data(), cost.data()));
    const int allocations = cpu.costBlockAllocations;

    typed_image<unsigned char> small(60, 48, 1);
    small.fill(1);
    typed_image<float> nan(64, 48, 1);
    nan.fill(1.0f);
    nan.data[100] = std::numeric_limits<float>::quiet_NaN();
    typed_image<float> inf(64, 48, 1);
    inf.fill(1.0f);
    inf.data[7] = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        any_image left, right;
        const char* message;
    } cases[] = {
        {"sizes differ",
         l,
         any_image::fromTypedImage(small),
         "Stereo pair mismatch: the right image is 60x48 with 1 channels, expected 64x48 with 1"},
        {"NaN",
         any_image::fromTypedImage(nan),
         any_image::fromTypedImage(nan),
         "The left stereo image holds NaN or infinite samples"},
        {"infinite",
         any_image::fromTypedImage(nan),
         any_image::fromTypedImage(inf),
         "The left stereo image holds NaN or infinite samples"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            cpu.prepare(c.left, c.right, nullptr, 64, 48, 1);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // The pair prepared before still matches as it did.
    std::vector<float> after(before.size(), kInf);
    std::fill(cost.begin(), cost.end(), kInf);
    ASSERT_TRUE(cpu.matchTile(0, 0, 0, 64, 48, 32, after.data(), cost.data()));
    EXPECT_EQ(after, before);

    const std::uint64_t negative = static_cast<std::uint64_t>(-16);
    struct Range {
        const char* name;
        std::uint64_t x0, width, count;
        const char* message;
    } ranges[] = {
        {"negative count",
         0,
         64,
         negative,
         "Disparity range of -16 values is empty, negative or wider than the 64-pixel image"},
        {"wider than image",
         0,
         64,
         72,
         "Disparity range of 72 values is empty, negative or wider than the 64-pixel image"},
        {"empty",
         0,
         64,
         0,
         "Disparity range of 0 values is empty, negative or wider than the 64-pixel image"},
        {"tile outside", 40, 32, 16, "Stereo tile 32x48 at (40, 0) lies outside the 64x48 image"},
    };
    for (const Range& c : ranges) {
        SCOPED_TRACE(c.name);
        try {
            cpu.matchTile(c.x0, 0, 0, c.width, 48, c.count, after.data(), cost.data());
            ADD_FAILURE() << "accepted";
        } catch (const permanent_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    EXPECT_EQ(cpu.costBlockAllocations, allocations);

    StereoCpuParams bad = sgParams();
    bad.costWindowWidth = -3;
    try {
        StereoCpu refused(bad);
        ADD_FAILURE();
    } catch (const permanent_error& e) {
        EXPECT_STREQ(e.what(), "Invalid stereo parameter costWindowWidth = -3: expected 1 to 31");
    }
}

}  // namespace
}  // namespace quarvel
