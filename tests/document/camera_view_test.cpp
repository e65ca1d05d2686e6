#include "core/rotation.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/meta_data.h"
#include "document/sensor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quarvel {
namespace {

const double kPi = 3.141592653589793;

// A 600 x 400 camera with a 500-pixel lens of the given type, placed at centre and turned by
// the rotation vector.
std::shared_ptr<CameraBase> placedCamera(const std::shared_ptr<Chunk>& chunk,
                                         const vector3<double>& centre,
                                         const vector3<double>& rotation,
                                         int type = 1) {
    auto sensor = chunk->addSensor();
    Sensor::Record record;
    record.type = type;
    record.width = 600;
    record.height = 400;
    sensor->setRecord(record);
    Calibration calibration(type, 600, 400);
    calibration.f = 500;
    calibration.cx = calibration.cy = 0;
    sensor->setCalibration(calibration);
    auto camera = chunk->addCamera();
    camera->setSensor(sensor);
    matrix4x4<double> m = matrix4x4<double>::identityMatrix();
    const matrix3x3<double> r = rotationFromVector(rotation);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) m(i, j) = r(i, j);
        m(i, 3) = centre[i];
    }
    camera->setTransform(m);
    return camera;
}

TEST(CameraView, FrustumPointsOfAnIdealLens) {
    Calibration k(1, 600, 400);
    k.f = 500;
    k.cx = k.cy = 0;
    std::vector<vector4<double>> points;
    CameraBase::frustumPoints(
        k, vector4<double>(0, 0, 600, 400), matrix4x4<double>::identityMatrix(), 0, points);
    ASSERT_EQ(points.size(), 5u);
    const double expected[4][2] = {{-0.6, -0.4}, {0.6, -0.4}, {0.6, 0.4}, {-0.6, 0.4}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(points[i][0], expected[i][0], 1e-12);
        EXPECT_NEAR(points[i][1], expected[i][1], 1e-12);
        EXPECT_EQ(points[i][2], 1);
        EXPECT_EQ(points[i][3], 0);  // at infinity without a far distance
    }
    EXPECT_EQ(points[4], vector4<double>(0, 0, 0, 1));

    // With a far distance the corners lie at that depth; a barrel lens widens the cone.
    CameraBase::frustumPoints(
        k, vector4<double>(0, 0, 600, 400), matrix4x4<double>::identityMatrix(), 50, points);
    EXPECT_NEAR(points[0][0] / points[0][3], -30, 1e-9);
    EXPECT_NEAR(points[0][2] / points[0][3], 50, 1e-9);
    k.brown.k1 = -0.1;
    CameraBase::frustumPoints(
        k, vector4<double>(0, 0, 600, 400), matrix4x4<double>::identityMatrix(), 0, points);
    EXPECT_LT(points[0][0], -0.6);
}

TEST(CameraView, FrustumOverlap) {
    struct Case {
        const char* name;
        vector3<double> centre;
        vector3<double> rotation;
        int type;
        bool overlap;
    };
    // Camera A sits at the origin looking along +Z.
    const Case cases[] = {
        {"facing A", {0, 0, 10}, {0, kPi, 0}, 1, true},
        {"beside A, same direction", {2, 0, 0}, {0, 0, 0}, 1, true},
        {"behind A, looking away", {0, 0, -10}, {0, kPi, 0}, 1, false},
        {"behind A, looking away, all-around", {0, 0, -10}, {0, kPi, 0}, 4, true},
        {"far to the side, looking away", {100, 0, 0}, {0, kPi / 2, 0}, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto chunk = Chunk::create();
        auto a = placedCamera(chunk, {0, 0, 0}, {0, 0, 0});
        auto b = placedCamera(chunk, c.centre, c.rotation, c.type);
        EXPECT_EQ(a->frustumsIntersect(b), c.overlap);
        EXPECT_EQ(b->frustumsIntersect(a), c.overlap);
    }

    // A far plane ends the cone: a camera beyond it, facing back, no longer overlaps.
    auto chunk = Chunk::create();
    auto a = placedCamera(chunk, {0, 0, 0}, {0, 0, 0});
    auto b = placedCamera(chunk, {0, 0, 100}, {0, 0, 0});
    EXPECT_TRUE(a->frustumsIntersect(b));
    auto meta = std::make_shared<MetaData>();
    meta->setValue("far_plane", "10");
    a->setMeta(meta);
    EXPECT_FALSE(a->frustumsIntersect(b));
}

TEST(CameraView, ProjectionForwarders) {
    auto chunk = Chunk::create();
    auto camera = placedCamera(chunk, {1, 2, 3}, {0, 0, 0});
    vector2<double> pixel;
    ASSERT_TRUE(camera->project(vector4<double>(1, 2, 13, 1), pixel));
    EXPECT_NEAR(pixel[0], 300, 1e-9);
    EXPECT_NEAR(pixel[1], 200, 1e-9);
    EXPECT_TRUE(camera->projectInImage(vector3<double>(1, 2, 13)));
    EXPECT_FALSE(camera->projectInImage(vector3<double>(1, 2, -13)));   // behind
    EXPECT_FALSE(camera->projectInImage(vector3<double>(100, 2, 13)));  // outside the photo
    const vector3<double> ray = camera->unproject(vector2<double>(300 + 50, 200));
    EXPECT_NEAR(ray[0], 1.1, 1e-9);
    EXPECT_NEAR(ray[2], 4, 1e-9);
    const vector2<double> error =
        camera->reprojectionError(vector4<double>(1, 2, 13, 1), vector2<double>(301, 198));
    EXPECT_NEAR(error[0], -1, 1e-9);
    EXPECT_NEAR(error[1], 2, 1e-9);
    const vector2<float> same = camera->undistort(vector2<float>(12.5f, 7.25f));
    EXPECT_FLOAT_EQ(same[0], 12.5f);
    EXPECT_FLOAT_EQ(same[1], 7.25f);

    oriented_bbox3<double> region;
    region.center = vector3<double>(1, 2, 20);
    region.size = vector3<double>(2, 2, 2);
    region.rotation = matrix3x3<double>::identityMatrix();
    EXPECT_TRUE(camera->intersectsRegion(region));
    region.center = vector3<double>(1, 2, -20);
    EXPECT_FALSE(camera->intersectsRegion(region));
}

}  // namespace
}  // namespace quarvel
