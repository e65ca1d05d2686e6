#include "core/exceptions.h"
#include "crs/coordinate_transform.h"
#include "document/asset_makers.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/pointcloud/point_cloud.h"
#include "document/sensor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace quarvel {
namespace {

using Point = PointCloud::Point;
using Projection = PointCloud::Projection;
using Counts = std::vector<std::pair<uint32_t, uint32_t>>;

std::shared_ptr<PointCloud> cloudOf(const std::vector<Point>& list) {
    auto cloud = std::make_shared<PointCloud>();
    auto points = std::make_shared<PointCloud::Points>();
    points->data = list;
    cloud->setPoints(points);
    return cloud;
}

bbox3<double> everything() {
    bbox3<double> box;
    const double big = std::numeric_limits<double>::max();
    box.min = vector3<double>(-big, -big, -big);
    box.max = vector3<double>(big, big, big);
    return box;
}

void expectIdentity(const matrix3x3<double>& m) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(m(i, j), i == j ? 1.0 : 0.0);
}

TEST(PointCloudGeometry, PrincipalAxesWithoutUsablePointsAreTheIdentity) {
    const vector3<double> d(0, 0, 1);
    expectIdentity(PointCloud().principalAxes(everything(), d, false));
    // Only invalid points and points at infinity.
    auto cloud = cloudOf({{1, 2, 3, 1, 0, 0}, {4, 5, 6, 0, 1, 1}});
    expectIdentity(cloud->principalAxes(everything(), d, false));
    // Every point outside the box.
    auto outside = cloudOf({{1, 2, 3, 1, 1, 0}, {4, 5, 6, 1, 1, 1}});
    bbox3<double> box;
    box.min = vector3<double>(10, 10, 10);
    box.max = vector3<double>(20, 20, 20);
    expectIdentity(outside->principalAxes(box, d, false));
}

TEST(PointCloudGeometry, PrincipalAxesFollowTheSpreadOfAPlane) {
    // A long spread along x, a shorter one along y, all on z = 5.
    std::vector<Point> list;
    uint32_t t = 0;
    for (int i = -5; i <= 5; ++i)
        for (int j = -2; j <= 2; ++j) list.push_back({4.0f * i, 1.0f * j, 5.0f, 1, 1, t++});
    // Far off the plane: not in the box, so it must not tilt the axes.
    list.push_back({0, 0, 500, 1, 1, t++});
    auto cloud = cloudOf(list);
    bbox3<double> box = everything();
    box.max[2] = 100;
    const matrix3x3<double> axes = cloud->principalAxes(box, vector3<double>(0, 0, 1), false);
    EXPECT_NEAR(std::fabs(axes(0, 0)), 1.0, 1e-9);
    EXPECT_NEAR(std::fabs(axes(1, 1)), 1.0, 1e-9);
    EXPECT_NEAR(axes(2, 0), 0.0, 1e-9);
    EXPECT_NEAR(axes(2, 1), 0.0, 1e-9);
    EXPECT_NEAR(std::fabs(axes(2, 2)), 1.0, 1e-9);
}

TEST(PointCloudGeometry, RemovingTheDirectionIgnoresThatComponent) {
    // Along z the spread is largest; with z removed the axes must come from x and y alone.
    std::vector<Point> with_z, flat;
    uint32_t t = 0;
    for (int i = -3; i <= 3; ++i) {
        for (int j = -1; j <= 1; ++j) {
            const float z = static_cast<float>((i * 7 + j * 13) % 11) * 50.0f;
            with_z.push_back({1.0f * i + 2.0f * j, 0.5f * j, z, 1, 1, t});
            flat.push_back({1.0f * i + 2.0f * j, 0.5f * j, 0.0f, 1, 1, t++});
        }
    }
    const vector3<double> d(0, 0, 1);
    const matrix3x3<double> a = cloudOf(with_z)->principalAxes(everything(), d, true);
    const matrix3x3<double> b = cloudOf(flat)->principalAxes(everything(), d, true);
    for (int row = 0; row < 2; ++row) {
        // The same axis up to its sign.
        const double sign = a(row, 0) * b(row, 0) + a(row, 1) * b(row, 1) < 0 ? -1.0 : 1.0;
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(a(row, k), sign * b(row, k), 1e-9);
    }
}

TEST(PointCloudGeometry, TransformMapsPointsAndRotatesDirections) {
    auto cloud = cloudOf({{1, 2, 3, 1, 1, 0}, {0, 0, 2, 0, 1, 1}, {1, 1, 1, 1, 0, 2}});
    // Rotation by 90 degrees about x, a shift, and a perspective row giving t = 1 + 0.5 x.
    matrix4x4<float> m = matrix4x4<float>::identityMatrix();
    m(1, 1) = 0;
    m(1, 2) = -1;
    m(2, 1) = 1;
    m(2, 2) = 0;
    m(0, 3) = 10;
    m(3, 0) = 0.5f;
    cloud->transformPoints(m);
    const std::vector<Point>& p = cloud->points()->data;
    // (1, 2, 3) -> (11, -3, 2) / 1.5
    EXPECT_FLOAT_EQ(p[0].x, 11.0f / 1.5f);
    EXPECT_FLOAT_EQ(p[0].y, -3.0f / 1.5f);
    EXPECT_FLOAT_EQ(p[0].z, 2.0f / 1.5f);
    EXPECT_EQ(p[0].w, 1.0f);
    // The direction (0, 0, 2) is rotated to (0, -2, 0) and normalised.
    EXPECT_FLOAT_EQ(p[1].x, 0.0f);
    EXPECT_FLOAT_EQ(p[1].y, -1.0f);
    EXPECT_FLOAT_EQ(p[1].z, 0.0f);
    EXPECT_EQ(p[1].w, 0.0f);
    // Invalid points are transformed too.
    EXPECT_FLOAT_EQ(p[2].x, 11.0f / 1.5f);
}

TEST(PointCloudGeometry, TransformToInfinityGivesADirectionInsteadOfInfinities) {
    auto cloud = cloudOf({{-2, 0, 0, 1, 1, 0}});
    matrix4x4<float> m = matrix4x4<float>::identityMatrix();
    m(3, 0) = 0.5f;  // t = 1 + 0.5 x = 0 for x = -2
    cloud->transformPoints(m);
    const Point& p = cloud->points()->data[0];
    EXPECT_EQ(p.w, 0.0f);
    EXPECT_FLOAT_EQ(p.x, -1.0f);
    EXPECT_FLOAT_EQ(p.y, 0.0f);
    EXPECT_TRUE(std::isfinite(p.z));
}

TEST(PointCloudGeometry, TrackCountsMergeCameraAfterCamera) {
    auto projections = [](std::vector<int32_t> tracks) {
        std::vector<Projection> list;
        for (int32_t t : tracks) list.push_back({0, 0, 0, t, -1});
        return list;
    };
    Counts counts;
    mergeTrackCounts(counts, projections({3, 7}));
    EXPECT_EQ(counts, (Counts{{3, 1}, {7, 1}}));
    mergeTrackCounts(counts, projections({7, 9}));
    EXPECT_EQ(counts, (Counts{{3, 1}, {7, 2}, {9, 1}}));
    mergeTrackCounts(counts, projections({0, 3, 9, 12}));
    EXPECT_EQ(counts, (Counts{{0, 1}, {3, 2}, {7, 2}, {9, 2}, {12, 1}}));
    mergeTrackCounts(counts, {});
    EXPECT_EQ(counts.size(), 5u);
}

TEST(PointCloudGeometry, BoxWithoutRegionSpansTheTenthToNinetiethPercentile) {
    // Ten points in shuffled order: positions 1 and 9 of the sorted axes are the box.
    const int order[10] = {7, 2, 9, 0, 5, 3, 8, 1, 6, 4};
    std::vector<Point> list;
    for (uint32_t i = 0; i < 10; ++i) {
        const float v = static_cast<float>(order[i]);
        list.push_back({v, 10 * v, -v, 1, 1, i});
    }
    list.push_back({1000, 1000, 1000, 0, 1, 10});     // at infinity: never counted
    list.push_back({-1000, -1000, -1000, 1, 0, 11});  // invalid
    auto cloud = cloudOf(list);
    matrix4x4<double> shift = matrix4x4<double>::identityMatrix();
    shift(0, 3) = 100;
    const bbox3<double> box = cloud->boundingBox(shift, oriented_bbox3<double>());
    EXPECT_EQ(box.min[0], 101);
    EXPECT_EQ(box.max[0], 109);
    EXPECT_EQ(box.min[1], 10);
    EXPECT_EQ(box.max[1], 90);
    EXPECT_EQ(box.min[2], -8);
    EXPECT_EQ(box.max[2], 0);

    // Fewer than two points give the empty box.
    auto single = cloudOf({{1, 2, 3, 1, 1, 0}});
    EXPECT_TRUE(single->boundingBox(shift, oriented_bbox3<double>()).isEmpty());
    EXPECT_TRUE(PointCloud().boundingBox(shift, oriented_bbox3<double>()).isEmpty());
}

TEST(PointCloudGeometry, RegionBoxKeepsPointsOnItsFaces) {
    // A region rotated 90 degrees about z, centred at (10, 0, 0), 4 x 2 x 2: its first axis is
    // the chunk's y.
    oriented_bbox3<double> region;
    region.rotation = matrix3x3<double>();
    region.rotation(0, 1) = -1;
    region.rotation(1, 0) = 1;
    region.rotation(2, 2) = 1;
    region.center = vector3<double>(10, 0, 0);
    region.size = vector3<double>(4, 2, 2);
    auto cloud = cloudOf({
        {10, 2, 0, 1, 1, 0},   // on the face of the first axis: inside
        {11, -2, 1, 1, 1, 1},  // on three faces: inside
        {12, 0, 0, 1, 1, 2},   // 2 along x is beyond the half size 1 of the second axis
        {10, 0, 0, 0, 1, 3},   // at infinity
    });
    const bbox3<double> box = cloud->boundingBox(matrix4x4<double>::identityMatrix(), region);
    EXPECT_EQ(box.min[0], 10);
    EXPECT_EQ(box.max[0], 11);
    EXPECT_EQ(box.min[1], -2);
    EXPECT_EQ(box.max[1], 2);
    EXPECT_EQ(box.min[2], 0);
    EXPECT_EQ(box.max[2], 1);
    // A region of size zero counts as none: the percentile box of the four points' three
    // finite ones.
    oriented_bbox3<double> none = region;
    none.size = vector3<double>(0, 0, 0);
    const bbox3<double> percentile = cloud->boundingBox(matrix4x4<double>::identityMatrix(), none);
    EXPECT_EQ(percentile.min[0], 10);
    EXPECT_EQ(percentile.max[0], 12);
}

// A frame with aligned cameras looking at the points from known centres.
struct NormalScene {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
    std::shared_ptr<Sensor> sensor = chunk->addSensor();

    NormalScene() {
        Sensor::Record record;
        record.width = 600;
        record.height = 400;
        sensor->setRecord(record);
        Calibration calibration(1, 600, 400);
        calibration.f = 500;
        sensor->setCalibration(calibration);
    }
    uint32_t camera(const vector3<double>& centre, bool aligned) {
        std::shared_ptr<CameraBase> base = chunk->addCamera();
        base->setSensor(sensor);
        if (aligned) {
            matrix4x4<double> m = matrix4x4<double>::identityMatrix();
            for (int k = 0; k < 3; ++k) m(k, 3) = centre[k];
            base->setTransform(m);
        }
        return static_cast<uint32_t>(base->key());
    }
};

TEST(PointCloudGeometry, NormalsPointTowardsTheAlignedCamerasThatSeeThePoint) {
    NormalScene scene;
    const uint32_t above = scene.camera(vector3<double>(0, 0, 10), true);
    const uint32_t side = scene.camera(vector3<double>(10, 0, 0), true);
    const uint32_t loose = scene.camera(vector3<double>(0, 10, 0), false);
    // Enough points that the galloping strides are taken.
    std::vector<Point> list;
    for (uint32_t t = 0; t < 30000; ++t) list.push_back({0, 0, 0, 1, 1, t});
    list[20000] = {0, 0, 1, 0, 1, 20000};  // a direction (0, 0, 1)
    list[25000].flags = 0;                 // invalid: never gets a normal
    auto cloud = cloudOf(list);
    scene.frame->setPointCloud(cloud);
    auto projections = [](std::vector<int32_t> tracks) {
        auto p = std::make_shared<PointCloud::Projections>();
        for (int32_t t : tracks) p->data.push_back({0, 0, 0, t, -1});
        return p;
    };
    cloud->setProjections(above, projections({5, 12000, 20000, 25000, 29999}));
    cloud->setProjections(side, projections({5, 29999}));
    cloud->setProjections(loose, projections({7}));

    std::vector<vector3<float>> normals;
    cloud->estimateNormals(cloud->points()->data, normals);
    ASSERT_EQ(normals.size(), list.size());
    const float s = std::sqrt(0.5f);
    auto expectNormal = [&](size_t i, float x, float y, float z) {
        SCOPED_TRACE("point " + std::to_string(i));
        EXPECT_NEAR(normals[i][0], x, 1e-6);
        EXPECT_NEAR(normals[i][1], y, 1e-6);
        EXPECT_NEAR(normals[i][2], z, 1e-6);
    };
    expectNormal(5, s, 0, s);
    expectNormal(29999, s, 0, s);
    expectNormal(12000, 0, 0, 1);
    // A point at infinity in direction (0, 0, 1) faces back along it.
    expectNormal(20000, 0, 0, -1);
    // Seen only by a camera that is not aligned, seen by none, or invalid.
    expectNormal(7, 0, 0, 0);
    expectNormal(6, 0, 0, 0);
    expectNormal(25000, 0, 0, 0);

    PointCloud orphan;
    EXPECT_THROW(orphan.estimateNormals(list, normals), null_frame);
}

TEST(PointCloudGeometry, QuickSelectGivesTheSortedPosition) {
    std::vector<float> values = {5, -1, 3, 3, 9, 0, 2};
    EXPECT_EQ(quickSelect(values.data(), values.size(), 0), -1.0f);
    EXPECT_EQ(quickSelect(values.data(), values.size(), 3), 3.0f);
    EXPECT_EQ(quickSelect(values.data(), values.size(), 6), 9.0f);
    // NaN sorts after every number instead of breaking the selection.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> with_nan = {nan, 2, nan, 1, 3};
    EXPECT_EQ(quickSelect(with_nan.data(), with_nan.size(), 0), 1.0f);
    EXPECT_EQ(quickSelect(with_nan.data(), with_nan.size(), 2), 3.0f);
    EXPECT_TRUE(std::isnan(quickSelect(with_nan.data(), with_nan.size(), 4)));
}

// The program registers the asset makers at start-up; from then on a chunk fits its region to the
// valid tie points of its frame's cloud (it used to clear the region for want of a reader).
TEST(PointCloudGeometry, RegisteredCloudsGiveTheChunkItsRegion) {
    registerAssetMakers();
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    std::vector<Point> list;
    for (int i = 0; i < 21; ++i)
        for (int j = 0; j < 21; ++j) {
            Point p{};
            p.x = i - 10.0;
            p.y = 0.5 * (j - 10.0);
            p.z = 0.01 * ((i * 7 + j * 3) % 5);
            p.flags = 1;
            list.push_back(p);
        }
    Point invalid{};
    invalid.x = 1000;
    list.push_back(invalid);
    auto cloud = cloudOf(list);
    frame->setPointCloud(cloud);
    chunk->resetRegion();
    const oriented_bbox3<double> region = chunk->region();
    const double largest = std::max({region.size[0], region.size[1], region.size[2]});
    // The robust box of the 20-unit grid, framed with its margins: tens of units, never reaching
    // the invalid point at 1000.
    EXPECT_GT(largest, 10.0);
    EXPECT_LT(largest, 60.0);
    EXPECT_LT(region.center.norm(), 2.0);
}

}  // namespace
}  // namespace quarvel
