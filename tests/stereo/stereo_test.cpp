#include "stereo/stereo.h"

#include "core/exceptions.h"
#include "core/file_utils.h"
#include "stereo/stereo_private.h"
#include "stereo_scene.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace quarvel {
namespace {

constexpr float kInf = std::numeric_limits<float>::max();

StereoParams baseParams(int dispMin, int dispNum) {
    StereoParams p;
    p.disp_min = dispMin;
    p.disp_num = dispNum;
    p.p1 = 7;
    p.p2 = 100;
    p.paths = 8;
    p.census_width = 7;
    p.census_height = 7;
    p.lr_check = true;
    return p;
}

struct Score {
    double accurate = 0;
    double rejected = 0;
    int visible = 0;
    int occluded = 0;
};

// Textured, visible pixels within 1 of the truth and occluded pixels left without a disparity,
// away from the border the interface invalidates.
Score score(const test::StereoScene& s, const typed_image<float>& d, int margin) {
    Score r;
    int good = 0, rejected = 0;
    for (int y = margin; y < s.height - margin; ++y) {
        for (int x = margin; x < s.width - margin; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * s.width + x;
            if (!s.textured[i]) continue;
            const double match = x - s.truth[i];
            if (match < margin || match >= s.width - margin) continue;
            const float v = d.row(static_cast<std::size_t>(y))[x];
            if (s.occluded[i]) {
                ++r.occluded;
                if (v == kInf) ++rejected;
                continue;
            }
            ++r.visible;
            if (v != kInf && std::fabs(v - s.truth[i]) <= 1.0f) ++good;
        }
    }
    r.accurate = r.visible ? double(good) / r.visible : 0.0;
    r.rejected = r.occluded ? double(rejected) / r.occluded : 1.0;
    return r;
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
    return {
        {"plane", {plane}}, {"slanted plane", {slanted}}, {"steps with occlusion", {back, front}}};
}

any_image view(const typed_image<unsigned char>& image) {
    return any_image::fromTypedImage(image);
}

TEST(Stereo, FixedRangeMatchingRecoversRenderedDepth) {
    for (const SceneCase& c : sceneCases()) {
        SCOPED_TRACE(c.name);
        const test::StereoScene s = test::renderScene(256, 160, c.planes);
        Stereo stereo;
        StereoParams p = baseParams(0, 48);
        p.filter_threshold = 0.001f;
        typed_image<float> d;
        ASSERT_TRUE(stereo.computeDisparity(view(s.left), view(s.right), d, p, nullptr));
        ASSERT_EQ(d.width, 256u);
        ASSERT_EQ(d.height, 160u);
        const Score sc = score(s, d, 6);
        RecordProperty(std::string(c.name) + " accurate", std::to_string(sc.accurate));
        EXPECT_GE(sc.accurate, 0.95) << "visible " << sc.visible;
        if (sc.occluded > 0) {
            EXPECT_GE(sc.rejected, 0.9) << "occluded " << sc.occluded;
        }
        const StereoStatistics st = stereo.statistics();
        // One tile of 256 x 160 pixels searched over 48 disparities.
        EXPECT_EQ(st.evaluations, 256u * 160u * 48u);
        EXPECT_EQ(st.cpu_fallbacks, 0u);
        EXPECT_GT(st.matching_time, 0.0);
    }
}

TEST(Stereo, CoarseToFineMatchingRecoversRenderedDepth) {
    for (const SceneCase& c : sceneCases()) {
        SCOPED_TRACE(c.name);
        const test::StereoScene s = test::renderScene(256, 160, c.planes);
        Stereo stereo;
        StereoParams p = baseParams(0, 64);
        p.hierarchical = true;
        typed_image<float> d;
        std::vector<double> reports;
        ASSERT_TRUE(stereo.computeDisparity(
            view(s.left), view(s.right), d, p, [&](double v) { reports.push_back(v); }));
        const Score sc = score(s, d, 6);
        RecordProperty(std::string(c.name) + " accurate", std::to_string(sc.accurate));
        EXPECT_GE(sc.accurate, 0.95) << "visible " << sc.visible;
        if (sc.occluded > 0) {
            EXPECT_GE(sc.rejected, 0.9) << "occluded " << sc.occluded;
        }
        ASSERT_GE(reports.size(), 2u);
        EXPECT_EQ(reports[reports.size() - 2], 99.0);
        EXPECT_EQ(reports.back(), 100.0);
        for (std::size_t i = 0; i + 2 < reports.size(); ++i) {
            EXPECT_LE(reports[i], 80.0 + 1e-9);
        }
        EXPECT_EQ(stereo.statistics().cpu_fallbacks, 0u);
    }
}

TEST(Stereo, NegativeRangesMatchOnEveryLevel) {
    // The right camera sits on the other side: disparities from -30 to -18.
    test::ScenePlane slanted;
    slanted.a = -30;
    slanted.b = 0.05;
    slanted.seed = 8;
    const test::StereoScene s = test::renderScene(256, 96, {slanted});
    for (bool hierarchical : {false, true}) {
        SCOPED_TRACE(hierarchical ? "coarse to fine" : "fixed range");
        Stereo stereo;
        StereoParams p = baseParams(-45, 64);
        p.hierarchical = hierarchical;
        typed_image<float> d;
        testing::internal::CaptureStdout();
        ASSERT_TRUE(stereo.computeDisparity(view(s.left), view(s.right), d, p, nullptr));
        testing::internal::GetCapturedStdout();
        EXPECT_GE(score(s, d, 6).accurate, 0.95);
    }
}

TEST(Stereo, PostFiltersRunOnlyWithTheirParameters) {
    const test::StereoScene s = test::renderScene(64, 48, sceneCases()[0].planes);
    struct Case {
        const char* name;
        float filter, holes, sigmaDepth, sigmaSpace;
        bool smoothed;
    } cases[] = {{"all off", 0, 0, 0, 0, false},
                 {"spatial sigma alone", 0, 0, 0, 2, false},
                 {"depth sigma alone", 0, 0, 2, 0, false},
                 {"smoothing", 0, 0, 2, 2, true},
                 {"speckles and holes", 0.01f, 0.01f, 0, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stereo stereo;
        StereoParams p = baseParams(0, 16);
        p.filter_threshold = c.filter;
        p.holes_threshold = c.holes;
        p.sigma_depth = c.sigmaDepth;
        p.sigma_space = c.sigmaSpace;
        typed_image<float> d;
        testing::internal::CaptureStdout();
        ASSERT_TRUE(stereo.computeDisparity(view(s.left), view(s.right), d, p, nullptr));
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.find("filtering disparity image... done") != std::string::npos, c.smoothed);
        EXPECT_EQ(stereo.statistics().holes_time > 0.0, c.holes != 0.0f);
        EXPECT_GE(score(s, d, 6).accurate, 0.95);
    }
}

TEST(Stereo, BordersGrowWithTheWidth) {
    // Width 3000 loses 15 pixels on every side (width / 200), width 1000 the minimum of 5.
    for (int width : {1000, 3000}) {
        SCOPED_TRACE(width);
        test::ScenePlane plane;
        plane.a = 4;
        const test::StereoScene s = test::renderScene(width, 40, {plane});
        Stereo stereo;
        typed_image<float> d;
        testing::internal::CaptureStdout();
        ASSERT_TRUE(
            stereo.computeDisparity(view(s.left), view(s.right), d, baseParams(0, 16), nullptr));
        testing::internal::GetCapturedStdout();
        const int margin = std::max(width / 200, 5);
        for (int y = 0; y < 40; ++y) {
            const float* row = d.row(static_cast<std::size_t>(y));
            const bool inside = y >= margin && y < 40 - margin;
            EXPECT_EQ(row[margin - 1], kInf);
            EXPECT_EQ(row[width - margin], kInf);
            if (inside) {
                EXPECT_NEAR(row[width / 2], 4.0f, 1.0f) << y;
            } else {
                EXPECT_EQ(row[width / 2], kInf) << y;
            }
        }
        // Left of margin + 4 the match falls into the right image's border.
        EXPECT_EQ(d.row(20)[margin + 2], kInf);
        EXPECT_NEAR(d.row(20)[margin + 6], 4.0f, 1.0f);
    }
}

TEST(Stereo, BothMapsAgreeAndOcclusionsAreRejected) {
    const test::StereoScene s = test::renderScene(256, 160, sceneCases()[2].planes);
    for (bool hierarchical : {false, true}) {
        SCOPED_TRACE(hierarchical ? "coarse to fine" : "fixed range");
        Stereo stereo;
        StereoParams p = baseParams(0, 48);
        p.hierarchical = hierarchical;
        typed_image<float> dl, dr;
        ASSERT_TRUE(stereo.computeDisparities(view(s.left), view(s.right), dl, dr, p, nullptr));
        const Score sc = score(s, dl, 6);
        EXPECT_GE(sc.accurate, 0.95);
        EXPECT_GE(sc.rejected, 0.9);
        // Every surviving left value meets a right value of the opposite sign; the coarse-to-fine
        // run removes speckles after its test, which may leave a left value without its partner.
        int checked = 0;
        for (std::size_t y = 0; y < dl.height; ++y) {
            for (std::size_t x = 0; x < dl.width; ++x) {
                const float d = dl.row(y)[x];
                if (d == kInf) continue;
                const long xr = static_cast<long>(x) - std::lround(std::floor(d + 0.5f));
                ASSERT_GE(xr, 0);
                if (hierarchical && dr.row(y)[xr] == kInf) continue;
                EXPECT_LE(std::fabs(d + dr.row(y)[xr]), 1.0f);
                ++checked;
            }
        }
        EXPECT_GT(checked, 256 * 160 / 2);
    }
}

TEST(Stereo, BadInputGivesItsErrorAndChangesNothing) {
    const test::StereoScene s = test::renderScene(64, 48, sceneCases()[0].planes);
    typed_image<unsigned char> small(60, 48, 1);
    small.fill(1);
    typed_image<unsigned char> colour(64, 48, 3);
    colour.fill(1);
    struct Case {
        const char* name;
        any_image right;
        int dispMin;
        int dispNum;
        const char* message;
    };
    const Case cases[] = {
        {"other width", view(small), 0, 16, "Image size mismatch"},
        {"other channels", view(colour), 0, 16, "Image size mismatch"},
        {"negative count", view(s.right), 0, -16, "Disparity range of -16 values is empty"},
        {"empty count", view(s.right), 0, 0, "Disparity range of 0 values is empty"},
        {"wider than the image", view(s.right), 0, 65, "wider than the 64-pixel image"},
        {"huge count", view(s.right), 0, 2000000000, "wider than the 64-pixel image"},
        {"no overlap to the left", view(s.right), 64, 16, "no overlap"},
        {"no overlap to the right", view(s.right), -90, 27, "no overlap"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool hierarchical : {false, true}) {
            Stereo stereo;
            StereoParams p = baseParams(c.dispMin, c.dispNum);
            p.hierarchical = hierarchical;
            typed_image<float> d(3, 2, 1);
            d.fill(7.0f);
            try {
                stereo.computeDisparity(view(s.left), c.right, d, p, nullptr);
                ADD_FAILURE() << "no error";
            } catch (const std::runtime_error& e) {
                EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            }
            EXPECT_EQ(d.width, 3u);
            EXPECT_EQ(d.data[0], 7.0f);
            typed_image<float> dr;
            EXPECT_THROW(stereo.computeDisparities(view(s.left), c.right, d, dr, p, nullptr),
                         std::runtime_error);
            EXPECT_EQ(d.width, 3u);
            EXPECT_TRUE(dr.empty());
            EXPECT_EQ(stereo.statistics().evaluations, 0u);
        }
    }
    // Padded rows are refused as well.
    typed_image<unsigned char> padded = s.left.view(0, 0, 60, 48);
    Stereo stereo;
    typed_image<float> d;
    typed_image<unsigned char> right = s.right.view(0, 0, 60, 48);
    try {
        stereo.computeDisparity(view(padded), view(right), d, baseParams(0, 16), nullptr);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Non-continuous matrix");
    }
}

TEST(Stereo, TinyPairsGiveAMapOfTheirSize) {
    struct Case {
        int width, height, dispNum;
    } cases[] = {{1, 1, 1}, {2, 3, 2}, {7, 5, 4}, {17, 9, 12}, {40, 3, 33}};
    for (const Case& c : cases) {
        for (bool hierarchical : {false, true}) {
            SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) +
                         (hierarchical ? " coarse to fine" : " fixed range"));
            const test::StereoScene s =
                test::renderScene(c.width, c.height, sceneCases()[0].planes);
            Stereo stereo;
            StereoParams p = baseParams(0, c.dispNum);
            p.hierarchical = hierarchical;
            p.filter_threshold = 0.01f;
            p.holes_threshold = 0.01f;
            p.sigma_depth = 1.0f;
            p.sigma_space = 1.0f;
            typed_image<float> d;
            testing::internal::CaptureStdout();
            const bool matched =
                stereo.computeDisparity(view(s.left), view(s.right), d, p, nullptr);
            testing::internal::GetCapturedStdout();
            ASSERT_TRUE(matched);
            EXPECT_EQ(d.width, static_cast<std::size_t>(c.width));
            EXPECT_EQ(d.height, static_cast<std::size_t>(c.height));
        }
    }
}

TEST(Stereo, NarrowPairsGoToTheProcessorAndCountNoFallback) {
    const test::StereoScene s = test::renderScene(31, 40, sceneCases()[0].planes);
    Stereo stereo;
    typed_image<float> d;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(
        stereo.computeDisparity(view(s.left), view(s.right), d, baseParams(0, 16), nullptr));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[CPU] estimating 31x40x16 disparity using 31x40x2 tiles, offset 0"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("switching to CPU"), std::string::npos);
    EXPECT_EQ(stereo.statistics().cpu_fallbacks, 0u);
}

TEST(Stereo, CopiesKeepTheirOwnStatistics) {
    const test::StereoScene s = test::renderScene(40, 32, sceneCases()[0].planes);
    Stereo a;
    typed_image<float> d;
    ASSERT_TRUE(a.computeDisparity(view(s.left), view(s.right), d, baseParams(0, 16), nullptr));
    Stereo b(a);
    EXPECT_EQ(b.statistics().evaluations, a.statistics().evaluations);
    ASSERT_TRUE(b.computeDisparity(view(s.left), view(s.right), d, baseParams(0, 16), nullptr));
    EXPECT_EQ(b.statistics().evaluations, 2 * a.statistics().evaluations);
    b.resetStatistics();
    EXPECT_EQ(b.statistics().evaluations, 0u);
    EXPECT_EQ(a.statistics().evaluations, 40u * 32u * 16u);
    EXPECT_TRUE(a.isCpuOnly());
    EXPECT_FALSE(a.hasGpu());
}

TEST(StereoPrivate, OneGpuMatcherAloneIsProcessorOnly) {
    StereoPrivate p;
    EXPECT_TRUE(p.isCpuOnly());
    p.gpu = std::shared_ptr<StereoGpu>(reinterpret_cast<StereoGpu*>(0x1), [](StereoGpu*) {});
    EXPECT_TRUE(p.isCpuOnly());
    EXPECT_FALSE(p.hasGpu());
}

TEST(StereoProgressAdaptor, MapsOntoItsRange) {
    double last = -1;
    StereoProgressAdaptor a;
    a.target = [&](double v) { last = v; };
    a.from = 0;
    a.to = 80;
    a.progress(50);
    EXPECT_DOUBLE_EQ(last, 40.0);
    a.callback()(100);
    EXPECT_DOUBLE_EQ(last, 80.0);
}

TEST(StereoPrivate, TiledMatchingChunksWideRangesAndCountsEvaluations) {
    // 300 disparities on the processor: chunks (0, 256) and (240, 60); the plane at 270 lies in
    // the second chunk only, so it is found only when the chunks combine.
    test::ScenePlane far;
    far.a = 270;
    // A texture that does not repeat within the range, so only the true disparity matches.
    const test::StereoScene s = test::renderScene(400, 40, {far}, 256);
    StereoPrivate p;
    typed_image<float> d, cost;
    StereoParams params = baseParams(0, 300);
    params.lr_check = false;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(p.matchFixedRange(view(s.left), view(s.right), d, cost, params, nullptr, true));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(p.statistics.evaluations, 400u * 40u * (256u + 60u));
    int good = 0, total = 0;
    for (int y = 5; y < 35; ++y) {
        for (int x = 300; x < 395; ++x) {
            ++total;
            good += std::fabs(d.row(static_cast<std::size_t>(y))[x] - 270.0f) <= 1.0f ? 1 : 0;
        }
    }
    EXPECT_GE(good, total * 95 / 100);
}

TEST(StereoPrivate, RangedMatchingNeedsRanges) {
    const test::StereoScene s = test::renderScene(40, 32, sceneCases()[0].planes);
    StereoPrivate p;
    typed_image<float> d, cost;
    typed_image<std::int16_t> mins(40, 32, 1);
    mins.fill(0);
    typed_image<std::uint16_t> counts;
    try {
        p.matchRanged(
            view(s.left), view(s.right), mins, counts, d, cost, baseParams(0, 16), nullptr);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Disparity range should not be Null");
    }
    ASSERT_EQ(d.width, 40u);
    EXPECT_EQ(d.data[0], kInf);
    EXPECT_EQ(d.data[40 * 32 - 1], kInf);
}

TEST(StereoPrivate, DebugDumpsNameEveryLevel) {
    const test::StereoScene s = test::renderScene(96, 64, sceneCases()[0].planes);
    test::TempDir temp;
    const std::string dir = temp.path() + "/";
    Stereo stereo;
    StereoParams p = baseParams(0, 64);
    p.hierarchical = true;
    p.debug = true;
    p.debug_prefix = dir + "run_";
    typed_image<float> d;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(stereo.computeDisparity(view(s.left), view(s.right), d, p, nullptr));
    testing::internal::GetCapturedStdout();
    for (const char* name : {"run_l0_l.png",
                             "run_l0_d_l_raw.png",
                             "run_l1_l_min.png",
                             "run_l1_l_num.png",
                             "run_l1_r_min.png",
                             "run_l2_l_min.png",
                             "run_l2_d_l_fp32.tif",
                             "run_l2_d_l.png",
                             "run_disp.png",
                             "run_disp_fp32.tif",
                             "run_params.txt",
                             "run_image_l.png"}) {
        SCOPED_TRACE(name);
        EXPECT_GT(fileSize(dir + name), 0u);
    }
    // The finest level of a one-sided run matches no right image.
    EXPECT_FALSE(fileExists(dir + "run_l2_d_r_raw.png"));
    EXPECT_FALSE(fileExists(dir + "run_l2_r_min.png"));
}

}  // namespace
}  // namespace quarvel
