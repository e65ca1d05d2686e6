#include "dense/depthmaps/depth_map_merge.h"
#include "dense/depthmaps/depth_map_warp.h"
#include "dense/depthmaps/warp_calib_projection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace quarvel {
namespace {

constexpr double kPi = 3.14159265358979323846;

DepthMapBuffer frameMap(std::size_t w, std::size_t h, double f) {
    DepthMapBuffer m;
    m.resize(w, h);
    m.calib.calibration = Calibration(kCameraFrame, w, h);
    m.calib.calibration.f = f;
    m.transform = matrix4x4<double>::identityMatrix();
    return m;
}

// Camera-to-chunk transform: rotation about the y axis by `angle`, centre c.
matrix4x4<double> turned(double angle, const vector3<double>& c) {
    matrix4x4<double> t = matrix4x4<double>::identityMatrix();
    t(0, 0) = std::cos(angle);
    t(0, 2) = std::sin(angle);
    t(2, 0) = -std::sin(angle);
    t(2, 2) = std::cos(angle);
    for (int i = 0; i < 3; ++i) t(i, 3) = c[i];
    return t;
}

// Depth along the optical axis of pixel (u, v) of a frame view looking at the plane z = z0.
void fillPlane(DepthMapBuffer& m, double z0) {
    matrix4x4<double> t = m.transform;
    const vector3<double> c(t(0, 3), t(1, 3), t(2, 3));
    for (std::size_t v = 0; v < m.height; ++v)
        for (std::size_t u = 0; u < m.width; ++u) {
            const vector3<double> ray = warpUnproject(m.calib, {u + 0.5, v + 0.5});
            vector3<double> dir;
            for (int i = 0; i < 3; ++i)
                dir[i] = t(i, 0) * ray[0] + t(i, 1) * ray[1] + t(i, 2) * ray[2];
            const double s = (z0 - c[2]) / dir[2];  // chunk point c + s dir on the plane
            const double along =
                static_cast<unsigned>(m.calib.calibration.type) > 3 ? s * ray.norm() : s * ray[2];
            m.samples[v * m.width + u] = s > 0 ? static_cast<float>(along) : 0.0f;
        }
}

TEST(DepthMapWarp, IdenticalFrameViewsReproduceTheSource) {
    DepthMapBuffer source = frameMap(60, 40, 50);
    fillPlane(source, 10);
    DepthMapBuffer destination = frameMap(60, 40, 50);
    DepthMapView dv = destination.view();
    warpDepthMapOnProcessor(source.view(), dv);
    int checked = 0;
    for (std::size_t i = 0; i < source.samples.size(); ++i) {
        const std::size_t u = i % 60, v = i / 60;
        if (u == 59 || v == 39) continue;  // the last row and column have no full cell
        EXPECT_NEAR(destination.samples[i], source.samples[i], 1e-4 * source.samples[i]);
        ++checked;
    }
    EXPECT_GT(checked, 2000);
}

TEST(DepthMapWarp, TurnedFrameViewSeesThePlaneAtItsTrueDepth) {
    DepthMapBuffer source = frameMap(120, 90, 100);
    fillPlane(source, 20);
    DepthMapBuffer destination = frameMap(100, 80, 90);
    destination.transform = turned(0.1, {0, 0, 0});
    DepthMapBuffer truth = destination;
    fillPlane(truth, 20);
    DepthMapView dv = destination.view();
    warpDepthMapOnProcessor(source.view(), dv);
    int valid = 0;
    for (std::size_t i = 0; i < truth.samples.size(); ++i) {
        if (destination.samples[i] == 0) continue;
        ++valid;
        EXPECT_NEAR(destination.samples[i], truth.samples[i], 1e-4 * truth.samples[i]);
    }
    EXPECT_GT(valid, 4000);
}

TEST(DepthMapWarp, RectifiedDistancesBecomeFrameDepths) {
    // A transverse spherical view of the plane z = 15 as a stereo pair would see it, warped into
    // a frame camera at the same centre.
    DepthMapBuffer source;
    source.resize(400, 300);
    source.calib.calibration.type = kCameraTransverseSpherical;
    source.calib.calibration.width = 400;
    source.calib.calibration.height = 300;
    source.calib.calibration.f = 300;
    source.calib.calibration.b1 = -50;  // columns cover the destination's whole view
    source.calib.fourier.c[kWarpOffset] = 0.05;
    source.calib.fourier.c[kWarpLogScale] = 0.1;
    source.transform = turned(0.3, {1, 2, 3});
    fillPlane(source, 15);
    DepthMapBuffer destination = frameMap(80, 60, 70);
    destination.transform = turned(0.2, {1, 2, 3});
    DepthMapBuffer truth = destination;
    fillPlane(truth, 15);
    DepthMapView dv = destination.view();
    warpDepthMapOnProcessor(source.view(), dv);
    int valid = 0;
    for (std::size_t i = 0; i < truth.samples.size(); ++i) {
        if (destination.samples[i] == 0) continue;
        ++valid;
        EXPECT_NEAR(destination.samples[i], truth.samples[i], 2e-3 * truth.samples[i]);
    }
    EXPECT_GT(valid, 80 * 60 * 9 / 10);
}

TEST(DepthMapWarp, HolesAndEdgeOnTrianglesGiveNoValue) {
    DepthMapBuffer source = frameMap(2, 2, 10);
    // Cell (0, 0) with s11 missing: only the upper-left triangle has values.
    source.samples = {5, 5, 5, 0};
    DepthMapBuffer destination = frameMap(2, 2, 10);
    destination.transform = source.transform;
    // Sample at exactly the source positions (0.6, 0.6) and (1.4, 1.4) with a shifted camera
    // matrix is awkward; a 1:1 warp visits (0.5, 0.5), (1.5, 0.5), (0.5, 1.5), (1.5, 1.5).
    DepthMapView dv = destination.view();
    warpDepthMapOnProcessor(source.view(), dv);
    EXPECT_NEAR(destination.samples[0], 5, 1e-5);  // upper-left triangle
    EXPECT_EQ(destination.samples[3], 0.0f);       // would need s11

    // A depth step that makes the triangle nearly edge-on.
    source.samples = {5, 500, 5, 500};
    warpDepthMapOnProcessor(source.view(), dv);
    EXPECT_EQ(destination.samples[0], 0.0f);
    for (float v : destination.samples) EXPECT_TRUE(std::isfinite(v));
}

TEST(HoleDistanceWeights, MatchesTheBruteForceDistanceToHoles) {
    DepthMapBuffer m;
    m.resize(37, 23);
    std::mt19937 rng(3);
    for (float& v : m.samples) v = (rng() % 9 == 0) ? 0.0f : 1.0f;
    std::vector<float> q(m.samples.size());
    holeDistanceWeights(m.view(), q.data());
    for (std::size_t i = 0; i < m.samples.size(); ++i) {
        double best = 1e6;
        for (std::size_t j = 0; j < m.samples.size(); ++j) {
            if (m.samples[j] != 0) continue;
            const double dx = double(i % 37) - double(j % 37), dy = double(i / 37) - double(j / 37);
            best = std::min(best, dx * dx + dy * dy);
        }
        const double expected = std::min(1.0, std::max(1e-6, std::sqrt(best) * 50 / 37));
        EXPECT_NEAR(q[i], expected, 1e-5) << i;
    }
}

// Depth maps of 1 x 1 pixel have no holes around them, so every candidate has quality 1.
DepthMapBuffer onePixel(float depth, double f = 1000) {
    DepthMapBuffer m = frameMap(1, 1, f);
    m.samples[0] = depth;
    return m;
}

TEST(MergeDepthMaps, WeightedMedianAndMeanOfAgreeingCandidates) {
    struct Case {
        const char* name;
        std::vector<float> depths;
        std::vector<double> baselines;  // empty: no weights
        float expected;
    };
    const Case cases[] = {
        {"single", {7.5f}, {}, 7.5f},
        {"agreeing", {10.0f, 10.001f}, {}, 10.0005f},
        {"heavier far", {10.0f, 20.0f}, {1, 3}, 20.0f},
        {"lower median", {20.0f, 10.0f}, {}, 10.0f},
        {"zero baseline", {10.0f}, {0}, 0.0f},
        {"no value", {0.0f, 0.0f}, {}, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<DepthMapBuffer> buffers;
        for (float d : c.depths) buffers.push_back(onePixel(d));
        std::vector<DepthMapView> views;
        for (DepthMapBuffer& b : buffers) views.push_back(b.view());
        DepthMapBuffer merged;
        mergeDepthMaps(views, c.baselines.empty() ? nullptr : &c.baselines, merged);
        ASSERT_EQ(merged.samples.size(), 1u);
        EXPECT_NEAR(merged.samples[0], c.expected, 1e-5);
    }
}

TEST(MergeDepthMaps, CandidatesNearHolesGiveWay) {
    // Map A has a hole next to the centre pixel (low quality there), map B none.
    DepthMapBuffer a = frameMap(101, 1, 1000), b = frameMap(101, 1, 1000);
    std::fill(a.samples.begin(), a.samples.end(), 10.0f);
    std::fill(b.samples.begin(), b.samples.end(), 10.002f);
    a.samples[49] = 0;
    DepthMapBuffer merged;
    mergeDepthMaps({a.view(), b.view()}, nullptr, merged);
    EXPECT_FLOAT_EQ(merged.samples[50], 10.002f);   // A's quality there is below half of B's
    EXPECT_NEAR(merged.samples[0], 10.001f, 1e-5);  // both far from the hole: their mean
    EXPECT_FLOAT_EQ(merged.samples[49], 10.002f);
}

TEST(MergeDepthMaps, BadInputLeavesTheResultAlone) {
    DepthMapBuffer a = frameMap(4, 4, 100), b = frameMap(4, 5, 100);
    DepthMapBuffer merged = frameMap(2, 2, 1);
    const std::vector<double> short_list = {1};
    struct Case {
        const char* name;
        std::vector<DepthMapView> maps;
        const std::vector<double>* baselines;
        const char* message;
    };
    const Case cases[] = {
        {"empty", {}, nullptr, "Empty depth maps list"},
        {"short camera list", {a.view(), a.view()}, &short_list, "Wrong array size"},
        {"sizes differ", {a.view(), b.view()}, nullptr, "Wrong depth dimensions"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            mergeDepthMaps(c.maps, c.baselines, merged);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_EQ(merged.width, 2u);
    }
}

TEST(MergeDepthMaps, NonFiniteCandidatesNeverReachTheResult) {
    DepthMapBuffer a = onePixel(std::nanf("")), b = onePixel(10.0f);
    DepthMapBuffer merged;
    mergeDepthMaps({a.view(), b.view()}, nullptr, merged);
    EXPECT_TRUE(std::isfinite(merged.samples[0]));
}

}  // namespace
}  // namespace quarvel
