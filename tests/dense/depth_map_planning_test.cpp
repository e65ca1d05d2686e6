#include "core/exceptions.h"
#include "dense/depthmaps/camera_pair_graph.h"
#include "dense/depthmaps/common_points.h"
#include "dense/depthmaps/depth_map_builder.h"
#include "dense/depthmaps/disparity_range_estimator.h"
#include "dense/depthmaps/warp_calib_projection.h"
#include "document/pointcloud/point_cloud_cache.h"
#include "support/cout_capture.h"
#include "support/terrain_scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <set>
#include <sstream>
#include <string>

namespace quarvel {
namespace {

constexpr double kPi = 3.14159265358979323846;

using test::CoutCapture;

// Tracks both cameras observe, from the scene's own visibility lists.
std::vector<std::uint32_t> sharedTracks(const test::TerrainScene& s,
                                        std::uint32_t a,
                                        std::uint32_t b) {
    std::vector<std::uint32_t> out;
    const auto& la = s.seen.at(a);
    const auto& lb = s.seen.at(b);
    std::set_intersection(la.begin(), la.end(), lb.begin(), lb.end(), std::back_inserter(out));
    return out;
}

WarpCalib rectifiedCalib(std::uint64_t width) {
    WarpCalib c;
    c.calibration.type = kCameraTransverseSpherical;
    c.calibration.width = width;
    c.calibration.height = 2 * width;
    c.calibration.f = static_cast<double>(2 * width) / (2 * kPi);
    return c;
}

TEST(WarpCalibProjection, UnprojectInvertsProjectWithAndWithoutWarp) {
    struct Case {
        const char* name;
        double c0, s, c1, c2, cx, b1;
    };
    const Case cases[] = {{"plain", 0, 0, 0, 0, 0, 0},
                          {"offset", 0.3, 0, 0, 0, 12, 0},
                          {"all terms", -0.2, 0.25, 0.1, -0.15, -7, 40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WarpCalib k = rectifiedCalib(1000);
        k.fourier.c[kWarpOffset] = c.c0;
        k.fourier.c[kWarpLogScale] = c.s;
        k.fourier.c[kWarpCos] = c.c1;
        k.fourier.c[kWarpSin] = c.c2;
        k.calibration.cx = c.cx;
        k.calibration.b1 = c.b1;
        for (double u : {30.5, 400.5, 960.5})  // columns inside the image
            for (double v : {5.5, 1000.5, 1990.5}) {
                const vector2<double> back = warpProject(k, warpUnproject(k, {u, v}));
                EXPECT_NEAR(back[0], u, 1e-7);
                EXPECT_NEAR(back[1], v, 1e-7);
            }
        const vector3<double> p(0.3, -0.4, 2.0);
        const vector3<double> ray = warpUnproject(k, warpProject(k, p));
        const vector3<double> unit = p.normalized();
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(ray[i], unit[i], 1e-9);
    }
}

TEST(WarpCalibProjection, PlainModelMatchesCameraModelAndKnownDirections) {
    WarpCalib k = rectifiedCalib(800);
    k.calibration.cx = 3;
    k.calibration.cy = -2;
    const vector2<double> ahead = warpProject(k, {0, 0, 5});
    EXPECT_NEAR(ahead[0], 400 + 3, 1e-9);
    EXPECT_NEAR(ahead[1], 800 - 2, 1e-9);
    const vector2<double> axis = warpProject(k, {2, 0, 0});
    EXPECT_NEAR(axis[0], k.calibration.f * kPi / 2 + 403, 1e-9);
    EXPECT_NEAR(axis[1], 798, 1e-9);
    const vector3<double> p(0.7, 0.2, 1.1);
    const vector2<double> a = warpProject(k, p);
    const vector2<double> b = k.calibration.project(p);
    EXPECT_NEAR(a[0], b[0], 1e-9);
    EXPECT_NEAR(a[1], b[1], 1e-9);
}

TEST(WarpCalibProjection, NegatedWarpBendsTheOtherWay) {
    WarpCalib k2 = rectifiedCalib(600);
    const double c0 = 0.1, s = 0.2;
    k2.fourier.c[kWarpOffset] = -c0;
    k2.fourier.c[kWarpLogScale] = -s;
    const vector3<double> p(0.5, 0.0, 1.0);  // phi = 0, t = 0.5
    const double f = k2.calibration.f;
    const double expected = f * std::atan(std::exp(-s) * (0.5 - c0)) + 300;
    EXPECT_NEAR(warpProject(k2, p)[0], expected, 1e-9);
}

TEST(CameraPairGraph, CountsSharedTracksOfEveryPairOnce) {
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame(0);
    for (int key : {5, 2, 9, 4}) chunk->addCamera(key, nullptr);
    auto cloud = std::make_shared<PointCloud>();
    auto tracks = std::make_shared<PointCloud::Tracks>();
    tracks->colors.resize(4, ChannelLayout(ChannelLayout::RGB), 2);
    cloud->setTracks(tracks);
    auto points = std::make_shared<PointCloud::Points>();
    points->data = {{0, 0, 0, 1, 1, 0},   // counted
                    {0, 0, 0, 1, 0, 1},   // not valid
                    {0, 0, 0, 0, 1, 2},   // fourth coordinate 0
                    {0, 0, 0, 1, 1, 3}};  // counted
    cloud->setPoints(points);
    auto set = [&](std::uint32_t key, std::vector<std::int32_t> list) {
        auto p = std::make_shared<PointCloud::Projections>();
        for (std::int32_t t : list) p->data.push_back({1, 1, 0, t, -1});
        cloud->setProjections(key, p);
    };
    set(5, {0, 1, 2, 3});
    set(2, {0, 1, 2});
    set(9, {0, 3, 3, 7});  // track 3 observed twice; 7 beyond the cloud's tracks
    frame->setPointCloud(cloud);
    PointCloudCache cache(cloud, 8);
    CameraPairGraph graph;
    graph.build(frame, {2, 4, 5, 9}, cache, oriented_bbox3<double>());
    EXPECT_EQ(graph.matchCount(2, 5), 1);
    EXPECT_EQ(graph.matchCount(5, 2), 1);
    EXPECT_EQ(graph.matchCount(9, 2), 1);
    EXPECT_EQ(graph.matchCount(5, 9), 3);  // track 0 once, track 3 twice
    EXPECT_EQ(graph.matchCount(4, 5), 0);  // camera 4 has no projections
    EXPECT_EQ(graph.counts.size(), 3u);
    EXPECT_EQ(graph.maxMatchCount(5), 3);
    EXPECT_EQ(graph.maxMatchCount(4), 0);
    EXPECT_EQ(graph.maxMatchCount(77), 0);
}

TEST(CameraPairGraph, RegionAdmitsPointsOnItsFacesOnly) {
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame(0);
    for (int key : {0, 1}) chunk->addCamera(key, nullptr);
    auto cloud = std::make_shared<PointCloud>();
    auto tracks = std::make_shared<PointCloud::Tracks>();
    tracks->colors.resize(3, ChannelLayout(ChannelLayout::RGB), 2);
    cloud->setTracks(tracks);
    auto points = std::make_shared<PointCloud::Points>();
    points->data = {{1, 0, 0, 1, 1, 0}, {1.0001f, 0, 0, 1, 1, 1}, {0, 0.5f, 0, 1, 1, 2}};
    cloud->setPoints(points);
    for (std::uint32_t key : {0u, 1u}) {
        auto p = std::make_shared<PointCloud::Projections>();
        for (std::int32_t t : {0, 1, 2}) p->data.push_back({1, 1, 0, t, -1});
        cloud->setProjections(key, p);
    }
    frame->setPointCloud(cloud);
    PointCloudCache cache(cloud, 8);
    oriented_bbox3<double> region;
    region.size = {2, 1, 1};  // x in [-1, 1], y in [-0.5, 0.5]
    CameraPairGraph graph;
    graph.build(frame, {0, 1}, cache, region);
    EXPECT_EQ(graph.matchCount(0, 1), 2);  // tracks 0 and 2 lie on faces
    region.size = {2, 0, 1};               // a flat region: only its middle plane
    graph.build(frame, {0, 1}, cache, region);
    EXPECT_EQ(graph.matchCount(0, 1), 1);
}

TEST(CameraPairGraph, SceneCountsEqualTheTrueSharedTracks) {
    const test::TerrainScene s = test::makeTerrainScene();
    PointCloudCache cache(s.cloud, 16);
    CameraPairGraph graph;
    const std::set<std::uint32_t> keys = DepthMapBuilder::usableCameraKeys(s.frame);
    ASSERT_EQ(keys.size(), 8u);
    graph.build(s.frame, keys, cache, oriented_bbox3<double>());
    for (std::uint32_t a : keys)
        for (std::uint32_t b : keys)
            if (a < b) {
                EXPECT_EQ(graph.matchCount(a, b), int(sharedTracks(s, a, b).size()));
            }
}

TEST(DepthMapBuilder, TrackPointTableKeepsValidPointsByTrack) {
    auto cloud = std::make_shared<PointCloud>();
    auto tracks = std::make_shared<PointCloud::Tracks>();
    tracks->colors.resize(10, ChannelLayout(ChannelLayout::RGB), 2);
    cloud->setTracks(tracks);
    auto points = std::make_shared<PointCloud::Points>();
    points->data = {{1, 2, 3, 1, 0, 0}, {4, 5, 6, 0, 1, 1}, {7, 8, 9, 1, 1, 12}};
    cloud->setPoints(points);
    TrackPointTable table;
    DepthMapBuilder::trackPoints(cloud, table);
    ASSERT_EQ(table.size(), 10u);
    for (const auto& entry : table) EXPECT_FALSE(entry.second);
    points = std::make_shared<PointCloud::Points>();
    points->data = {{1, 2, 3, 1, 1, 4}, {5, 6, 7, 1, 1, 4}};
    cloud->setPoints(points);
    DepthMapBuilder::trackPoints(cloud, table);
    ASSERT_TRUE(table[4].second);
    EXPECT_EQ(table[4].first[0], 5.0f);  // the later record of a track wins
    DepthMapBuilder::trackPoints(nullptr, table);
    EXPECT_TRUE(table.empty());
}

TEST(DepthMapBuilder, SortPointCloudReplacesOnlyUnsortedBuffers) {
    test::TerrainScene s = test::makeTerrainScene();
    auto unsorted = std::make_shared<PointCloud::Points>();
    unsorted->data = {{0, 0, 0, 1, 1, 3}, {0, 0, 0, 1, 1, 1}, {0, 0, 0, 1, 1, 2}};
    s.cloud->setPoints(unsorted);
    for (std::uint32_t key : {2u, 5u}) {
        auto p = std::make_shared<PointCloud::Projections>(*s.cloud->projectionsByKey(key, true));
        std::reverse(p->data.begin(), p->data.end());
        s.cloud->setProjections(key, p);
    }
    const auto untouched = s.cloud->projectionsByKey(3, true);
    PointCloudCache cache(s.cloud, 16);
    std::string text;
    {
        CoutCapture capture;
        DepthMapBuilder::sortPointCloud(s.frame, DepthMapBuilder::usableCameraKeys(s.frame), cache);
        text = capture.text();
    }
    EXPECT_EQ(text.rfind("sorting point cloud... warning: fixed not sorted points buffer\n"
                         "warning: fixed 2 not sorted projections buffers\ndone in ",
                         0),
              0u)
        << text;
    EXPECT_EQ(unsorted->data[0].track, 3u);  // the old object is left as it was
    EXPECT_TRUE(isSortedByTrack(*s.cloud->points()));
    EXPECT_EQ(s.cloud->points()->data[0].track, 1u);
    for (std::uint32_t key : {2u, 5u})
        EXPECT_TRUE(isSortedByTrack(*s.cloud->projectionsByKey(key, true)));
    EXPECT_EQ(s.cloud->projectionsByKey(3, true), untouched);

    CoutCapture capture;
    DepthMapBuilder::sortPointCloud(s.frame, DepthMapBuilder::usableCameraKeys(s.frame), cache);
    EXPECT_EQ(capture.text().rfind("sorting point cloud... done in ", 0), 0u);
}

TEST(DepthMapBuilder, UsableCamerasAreEnabledAndAligned) {
    test::TerrainScene s = test::makeTerrainScene();
    s.chunk->camera(1)->setEnabled(false);
    s.chunk->camera(2)->resetTransform();
    const std::set<std::uint32_t> keys = DepthMapBuilder::usableCameraKeys(s.frame);
    EXPECT_EQ(keys, (std::set<std::uint32_t>{0, 3, 4, 5, 6, 7}));
    DepthMapBuilder builder;
    EXPECT_EQ(builder.camerasInRegion(s.frame), keys);
    // A region far away from every camera's view.
    builder.params.region.center = {1000, 1000, 0};
    builder.params.region.size = {1, 1, 1};
    EXPECT_TRUE(builder.camerasInRegion(s.frame).empty());
}

TEST(CommonPoints, TiePointsAreTheValidTracksBothCamerasSee) {
    const test::TerrainScene s = test::makeTerrainScene();
    PointCloudCache cache(s.cloud, 16);
    TrackPointTable table;
    DepthMapBuilder::trackPoints(s.cloud, table);
    std::vector<vector3<float>> out;
    commonTiePoints(s.camera(0), s.camera(5), cache, oriented_bbox3<double>(), out, table);
    const std::vector<std::uint32_t> truth = sharedTracks(s, 0, 5);
    ASSERT_EQ(out.size(), truth.size());
    ASSERT_FALSE(truth.empty());
    for (std::size_t i = 0; i < truth.size(); ++i)
        EXPECT_NEAR(out[i][0], s.points[truth[i]][0], 1e-4);

    table[truth[0]].second = false;
    table.resize(truth.back());  // the last common track falls outside the table
    commonTiePoints(s.camera(0), s.camera(5), cache, oriented_bbox3<double>(), out, table);
    EXPECT_EQ(out.size(), truth.size() - 2);

    EXPECT_THROW(
        {
            try {
                commonTiePoints(nullptr, s.camera(5), cache, oriented_bbox3<double>(), out, table);
            } catch (const null_camera& e) {
                EXPECT_STREQ(e.what(), "Null camera");
                EXPECT_TRUE(out.empty());
                throw;
            }
        },
        null_camera);
    std::vector<std::shared_ptr<Marker>> markers;
    EXPECT_FALSE(commonMarkerPoints(s.camera(0), nullptr, oriented_bbox3<double>(), out, markers));
}

TEST(DisparityRangeEstimator, SingleTiePointGivesItsDisparityPlusMinus32) {
    DisparityRangeEstimator e;
    const WarpCalib k = rectifiedCalib(2000);
    matrix4x4<double> pose1 = matrix4x4<double>::identityMatrix();
    matrix4x4<double> pose2 = pose1;
    pose2(0, 3) = 1;
    const vector3<float> p(0.2f, 0.1f, 10.0f);
    const double d = warpProject(k, {0.2, 0.1, 10})[0] - warpProject(k, {-0.8, 0.1, 10})[0];
    double lo = 0, hi = 0;
    ASSERT_TRUE(e.pointDisparityRange({p}, {}, pose1, pose2, k, k, lo, hi));
    EXPECT_NEAR(lo, d - 32, 1e-3);
    EXPECT_NEAR(hi, d + 32, 1e-3);
    EXPECT_FALSE(e.pointDisparityRange({}, {}, pose1, pose2, k, k, lo, hi));
}

TEST(DisparityRangeEstimator, WideRangeKeepsItsUpperEnd) {
    DisparityRangeEstimator e;
    const WarpCalib k = rectifiedCalib(20000);
    matrix4x4<double> pose1 = matrix4x4<double>::identityMatrix();
    matrix4x4<double> pose2 = pose1;
    pose2(0, 3) = 1;
    // Markers near and far: thousands of disparities apart.
    const std::vector<vector3<float>> markers = {{0.5f, 0, 1.5f}, {0.5f, 0, 400}};
    double lo = 0, hi = 0;
    ASSERT_TRUE(e.pointDisparityRange({}, markers, pose1, pose2, k, k, lo, hi));
    ASSERT_GT(hi - lo, 2048);
    CameraTransform frame_camera(pose1, Calibration(kCameraFrame, 100, 100));
    PixelBox b1, b2;
    int dmin = 0, n = 0;
    ASSERT_TRUE(e.estimateRange(
        frame_camera, frame_camera, pose1, pose2, k, k, {}, markers, b1, b2, dmin, n));
    EXPECT_EQ(n, 2048);
    EXPECT_EQ(dmin, static_cast<int>(hi) - 2048);
}

TEST(DisparityRangeEstimator, EstimateRangeWithoutPointsSkipsThePair) {
    DisparityRangeEstimator e;
    const WarpCalib k = rectifiedCalib(100);
    const matrix4x4<double> pose = matrix4x4<double>::identityMatrix();
    CameraTransform camera(pose, Calibration(kCameraFrame, 100, 100));
    PixelBox b1, b2;
    int dmin = 7, n = 9;
    CoutCapture capture;
    EXPECT_FALSE(e.estimateRange(camera, camera, pose, pose, k, k, {}, {}, b1, b2, dmin, n));
    EXPECT_EQ(capture.text(), "skipping pair: unable to estimate disparity range\n");
    EXPECT_EQ(dmin, 7);
    EXPECT_EQ(n, 9);
}

TEST(DisparityRangeEstimator, RowSpansOfAnAllAroundCameraCoverEveryRow) {
    const WarpCalib k = rectifiedCalib(50);
    CameraTransform camera(matrix4x4<double>::identityMatrix(),
                           Calibration(kCameraSpherical, 200, 100));
    std::vector<vector2<double>> outline;
    std::vector<std::pair<int, int>> spans;
    rectifiedRowSpans(outline, k, camera, matrix3x3<double>::identityMatrix(), spans);
    ASSERT_EQ(spans.size(), 100u);
    for (const auto& span : spans) EXPECT_EQ(span, std::make_pair(0, 49));
}

struct PairFixture {
    test::TerrainScene scene = test::makeTerrainScene();
    PointCloudCache cache{scene.cloud, 16};
    TrackPointTable table;
    PairFixture() { DepthMapBuilder::trackPoints(scene.cloud, table); }

    std::vector<vector3<float>> tiePoints(std::uint32_t a, std::uint32_t b) {
        std::vector<vector3<float>> out;
        commonTiePoints(
            scene.camera(a), scene.camera(b), cache, oriented_bbox3<double>(), out, table);
        return out;
    }
};

// Every common tie point lands on one row in both rectified images, inside the crop, with its
// disparity inside the pair's window.
void expectPairHoldsItsPoints(const DepthMapBuilder::WarpPair& pair,
                              const std::vector<vector3<float>>& points) {
    matrix4x4<double> inverse1, inverse2;
    pair.transform.inverse(inverse1);
    pair.partnerTransform.inverse(inverse2);
    std::size_t inside = 0;
    for (const vector3<float>& p : points) {
        const vector3<double> X(p[0], p[1], p[2]);
        const vector2<double> a = warpProject(pair.calib, inverse1.transformPoint(X));
        const vector2<double> b = warpProject(pair.partnerCalib, inverse2.transformPoint(X));
        EXPECT_NEAR(a[1], b[1], 1e-6);
        const double d = a[0] - b[0];
        EXPECT_GE(d, pair.minDisparity);
        EXPECT_LT(d, pair.minDisparity + pair.numDisparities);
        if (a[0] >= 0 && a[0] < pair.width && b[0] >= 0 && b[0] < pair.width && a[1] >= 0 &&
            a[1] < pair.height)
            ++inside;
    }
    EXPECT_GE(inside, points.size() * 95 / 100);
}

TEST(DepthMapBuilder, RectifyPairPutsCommonPointsOnCommonRowsInsideTheWindow) {
    PairFixture f;
    for (bool optimize : {false, true}) {
        SCOPED_TRACE(optimize ? "optimised range" : "plain");
        DepthMapBuilder builder;
        builder.params.optimizeRange = optimize;
        builder.params.downscale = 2;
        DisparityRangeEstimator estimator;
        const std::vector<vector3<float>> points = f.tiePoints(0, 1);
        DepthMapBuilder::WarpPair pair;
        ASSERT_TRUE(
            builder.rectifyPair(f.scene.camera(0), f.scene.camera(1), points, {}, pair, estimator));
        EXPECT_EQ(pair.cameraKey, 0u);
        EXPECT_EQ(pair.partnerKey, 1u);
        EXPECT_GT(pair.width, 10);
        EXPECT_GT(pair.height, 10);
        EXPECT_EQ(pair.calib.calibration.width, std::uint64_t(pair.width));
        EXPECT_GT(pair.angle, 0.1);
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(pair.partnerCalib.fourier.c[c], -pair.calib.fourier.c[c]);
        expectPairHoldsItsPoints(pair, points);
    }
}

TEST(DepthMapBuilder, RangeOptimisationNeverWidensTheWindow) {
    PairFixture f;
    const std::vector<vector3<float>> points = f.tiePoints(0, 5);
    DepthMapBuilder plain, optimized;
    optimized.params.optimizeRange = true;
    DisparityRangeEstimator estimator;
    DepthMapBuilder::WarpPair a, b;
    ASSERT_TRUE(plain.rectifyPair(f.scene.camera(0), f.scene.camera(5), points, {}, a, estimator));
    ASSERT_TRUE(
        optimized.rectifyPair(f.scene.camera(0), f.scene.camera(5), points, {}, b, estimator));
    EXPECT_LE(b.numDisparities, a.numDisparities);
    EXPECT_EQ(a.calib.fourier.c[kWarpOffset], 0.0);
    expectPairHoldsItsPoints(b, points);
}

TEST(DepthMapBuilder, RectifyPairRejectsCoincidentCentresAndTinyParallax) {
    PairFixture f;
    DepthMapBuilder builder;
    DisparityRangeEstimator estimator;
    DepthMapBuilder::WarpPair pair;
    pair.width = -5;
    const CameraTransform t0 = f.scene.camera(0)->cameraTransform();
    EXPECT_FALSE(builder.rectifyPair(t0, t0, 0, 0, f.tiePoints(0, 1), {}, pair, estimator));
    // No common point: the angle is 0.
    EXPECT_FALSE(builder.rectifyPair(
        t0, f.scene.camera(1)->cameraTransform(), 0, 1, {}, {}, pair, estimator));
    EXPECT_EQ(pair.width, -5);  // untouched
    EXPECT_THROW(builder.rectifyPair(nullptr, f.scene.camera(1), {}, {}, pair, estimator),
                 null_camera);
}

TEST(DepthMapBuilder, RectifyPairRejectsOverlapsNarrowerThanTheirDisparityRange) {
    PairFixture f;
    const std::vector<vector3<float>> points = f.tiePoints(0, 1);
    for (int downscale : {2, 40}) {
        SCOPED_TRACE(downscale);
        DepthMapBuilder builder;
        builder.params.downscale = downscale;
        DisparityRangeEstimator estimator;
        DepthMapBuilder::WarpPair pair;
        const bool accepted =
            builder.rectifyPair(f.scene.camera(0), f.scene.camera(1), points, {}, pair, estimator);
        // The matcher cannot search more disparities than the pair has columns; at 1/40 of the
        // photos the overlap is a few pixels wide while the range keeps its 32-value minimum.
        if (accepted) {
            EXPECT_LE(pair.numDisparities, pair.width);
        }
        EXPECT_EQ(accepted, downscale != 40);
    }
}

TEST(DepthMapBuilder, WorkItemTakesEveryOverlappingPartner) {
    PairFixture f;
    DepthMapBuilder builder;
    builder.params.pointThreshold = 20;
    CameraPairGraph graph;
    const std::set<std::uint32_t> keys = DepthMapBuilder::usableCameraKeys(f.scene.frame);
    graph.build(f.scene.frame, keys, f.cache, builder.params.region);
    const auto cameras = f.scene.frame->camerasByKeys(keys);
    DisparityRangeEstimator estimator;
    DepthMapBuilder::WorkItem item;
    builder.buildWorkItem(
        f.scene.frame, cameras, f.scene.camera(1), item, estimator, graph, f.table, f.cache);
    EXPECT_EQ(item.cameraKey, 1u);
    const int min_count = std::max(20, graph.maxMatchCount(1) / 10);
    std::set<std::uint32_t> expected;
    for (std::uint32_t k : keys)
        if (k != 1 && int(sharedTracks(f.scene, 1, k).size()) >= min_count) expected.insert(k);
    std::set<std::uint32_t> partners;
    for (const auto& pair : item.pairs) {
        partners.insert(pair.partnerKey);
        expectPairHoldsItsPoints(pair, f.tiePoints(1, pair.partnerKey));
    }
    EXPECT_EQ(partners, expected);
    EXPECT_GE(partners.size(), 3u);

    // At most two partners: the two sharing most tracks, in their previous order.
    builder.params.maxNeighbors = 2;
    DepthMapBuilder::WorkItem limited;
    builder.buildWorkItem(
        f.scene.frame, cameras, f.scene.camera(1), limited, estimator, graph, f.table, f.cache);
    ASSERT_EQ(limited.pairs.size(), 2u);
    std::vector<std::pair<int, std::uint32_t>> ranked;
    for (std::uint32_t k : partners)
        ranked.emplace_back(-int(sharedTracks(f.scene, 1, k).size()), k);
    std::sort(ranked.begin(), ranked.end());
    const std::set<std::uint32_t> best = {ranked[0].second, ranked[1].second};
    EXPECT_EQ((std::set<std::uint32_t>{limited.pairs[0].partnerKey, limited.pairs[1].partnerKey}),
              best);
    EXPECT_LT(limited.pairs[0].partnerKey, limited.pairs[1].partnerKey);  // accepted in key order

    DepthMapBuilder::WorkItem alone;
    builder.buildWorkItem(f.scene.frame,
                          {f.scene.camera(1)},
                          f.scene.camera(1),
                          alone,
                          estimator,
                          graph,
                          f.table,
                          f.cache);
    EXPECT_TRUE(alone.pairs.empty());
}

TEST(DepthMapBuilder, DefaultsAndCopies) {
    DepthMapBuilder builder;
    EXPECT_EQ(builder.params.downscale, 1);
    EXPECT_EQ(builder.params.p1, 40);
    EXPECT_EQ(builder.params.p2, 2000);
    EXPECT_EQ(builder.params.pointThreshold, 100);
    EXPECT_EQ(builder.params.maxNeighbors, -1);
    EXPECT_EQ(builder.params.dogFilterThreshold, -2.0f);
    EXPECT_TRUE(builder.params.enableHierarchical);
    EXPECT_TRUE(builder.params.useMarkers);
    EXPECT_TRUE(regionIsEmpty(builder.params.region));
    EXPECT_FALSE(builder.cache());
    EXPECT_EQ(builder.workCount(), 0);
    EXPECT_EQ(builder.stereoTime(), 0.0);
    builder.params.downscale = 4;
    DepthMapBuilder copy(builder);
    EXPECT_EQ(copy.params.downscale, 4);
}

TEST(DepthMapBuilder, PairMeetsRegionWithoutRegionOrWithAllAroundModels) {
    DepthMapBuilder::WarpPair pair;
    pair.calib = rectifiedCalib(100);
    pair.partnerCalib = pair.calib;
    oriented_bbox3<double> region;
    EXPECT_TRUE(DepthMapBuilder::pairMeetsRegion(pair, region));
    region.size = {1, 1, 1};
    region.center = {1e6, 0, 0};
    EXPECT_TRUE(DepthMapBuilder::pairMeetsRegion(pair, region));
}

TEST(DepthMapBuilder, PairMeetsRegionTestsTheFrustumOfFramePairs) {
    // Two frame cameras 1 apart along x, looking along +z, disparities 10 to 100 at f = 100:
    // depths from 1 to 10.
    DepthMapBuilder::WarpPair pair;
    Calibration k(kCameraFrame, 200, 200);
    k.f = 100;
    pair.calib.calibration = k;
    pair.partnerCalib.calibration = k;
    pair.transform = matrix4x4<double>::identityMatrix();
    pair.partnerTransform = pair.transform;
    pair.partnerTransform(0, 3) = 1;
    pair.width = 200;
    pair.height = 200;
    pair.minDisparity = 10;
    pair.numDisparities = 90;
    oriented_bbox3<double> region;
    region.size = {1, 1, 1};
    region.center = {0, 0, 5};
    EXPECT_TRUE(DepthMapBuilder::pairMeetsRegion(pair, region));
    region.center = {0, 0, -5};  // behind the cameras
    EXPECT_FALSE(DepthMapBuilder::pairMeetsRegion(pair, region));
    region.center = {0, 0, 50};  // beyond the farthest depth
    EXPECT_FALSE(DepthMapBuilder::pairMeetsRegion(pair, region));
}

}  // namespace
}  // namespace quarvel

namespace quarvel {
namespace {

TEST(DepthMapBuilderSetup, FilterModesSetPenaltiesAndThresholds) {
    test::TerrainScene s = test::makeTerrainScene();
    oriented_bbox3<double> region;
    region.size = {0, 0, 1};  // one non-zero size is a region
    s.chunk->setRegion(region);
    struct Case {
        int mode, p2;
        float threshold;
        bool segments;
    };
    for (const Case& c : {Case{0, 200, 0.001f, false},
                          Case{1, 800, 0.002f, false},
                          Case{2, 2000, 0.005f, true},
                          Case{3, 200, 0.0f, false}}) {
        SCOPED_TRACE(c.mode);
        TaskBuildDepthMapsParams task;
        task.filter_mode = c.mode;
        task.downscale = 2;
        task.point_threshold = 55;
        task.cameras = {1, 2};
        DepthMapBuilder builder;
        builder.setupParameters(task, s.frame);
        EXPECT_EQ(builder.params.p1, 40);
        EXPECT_EQ(builder.params.p2, c.p2);
        EXPECT_EQ(builder.params.filterThreshold, c.threshold);
        EXPECT_EQ(builder.params.removeSmallSegments, c.segments);
        EXPECT_EQ(builder.params.downscale, 2);
        EXPECT_EQ(builder.params.pointThreshold, 55);
        EXPECT_EQ(builder.params.allCameras, 0);
        EXPECT_EQ(builder.params.holesThreshold, 0.0f);
        EXPECT_EQ(builder.params.region, region);
    }
}

TEST(DepthMapBuilderSetup, BadTaskOrChunkIsRefused) {
    test::TerrainScene s = test::makeTerrainScene();
    TaskBuildDepthMapsParams task;
    DepthMapBuilder builder;
    try {
        builder.setupParameters(task, s.frame);
        ADD_FAILURE() << "no exception";
    } catch (const permanent_error& e) {
        EXPECT_STREQ(e.what(), "Empty region");
    }
    oriented_bbox3<double> region;
    region.size = {1, 1, 1};
    s.chunk->setRegion(region);
    for (int mode : {-1, 4}) {
        task.filter_mode = mode;
        try {
            builder.setupParameters(task, s.frame);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Unsupported filter mode");
        }
    }
    EXPECT_THROW(builder.setupParameters(task, nullptr), null_chunk);
}

TEST(DepthMapBuilderSetup, DeviceBindingAndThroughput) {
    DepthMapBuilder builder;
    EXPECT_EQ(builder.throughput(), 0.0f);
    EXPECT_EQ(builder.cpuFallbackCount(), 0);
    EXPECT_FALSE(builder.usesGpu());
    builder.useOpenCLDevice(nullptr, 1 << 20);
    EXPECT_TRUE(builder.usesGpu());
    EXPECT_TRUE(builder.gpuContext().hasDevice());
    DepthMapBuilder copy(builder);
    EXPECT_TRUE(copy.usesGpu());
    builder.useProcessor();
    EXPECT_FALSE(builder.usesGpu());
    EXPECT_FALSE(builder.gpuContext().hasDevice());
}

}  // namespace
}  // namespace quarvel

namespace quarvel {
namespace {

TEST(DepthMapBuilderSetup, SingleStereoPairChunkGetsItsOwnThresholds) {
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame(0);
    for (int key : {0, 1}) {
        chunk->addCamera(key, nullptr);
        auto photo = std::make_shared<Photo>();
        photo->setPath("/pair.tif");
        photo->layer_index = key;
        frame->camera(key)->setPhoto(photo);
    }
    oriented_bbox3<double> region;
    region.size = {1, 1, 1};
    chunk->setRegion(region);
    ASSERT_TRUE(chunk->isStereoPair());
    TaskBuildDepthMapsParams task;
    task.point_threshold = 300;
    DepthMapBuilder builder;
    builder.setupParameters(task, frame);
    EXPECT_EQ(builder.params.pointThreshold, 10);
    EXPECT_EQ(builder.params.holesThreshold, 0.001f);
    EXPECT_EQ(builder.params.sigmaDepth, 4.0f);
    EXPECT_EQ(builder.params.sigmaSpace, 8.0f);
    EXPECT_EQ(builder.params.allCameras, 1);
}

}  // namespace
}  // namespace quarvel
