#include "camera/camera_transform.h"

#include "core/rotation.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>

namespace quarvel {
namespace {

// A camera at (1, 2, 3) in a chunk of scale 2, turned about a tilted axis.
matrix4x4<double> cameraToChunk(double scale = 2.0) {
    const matrix3x3<double> r = rotationFromVector({0.2, -0.3, 0.1});
    matrix4x4<double> t;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) t(i, j) = scale * r(i, j);
    t(0, 3) = 1;
    t(1, 3) = 2;
    t(2, 3) = 3;
    t(3, 3) = 1;
    return t;
}

vector3<double> chunkPoint(const CameraTransform& ct, const vector3<double>& in_camera) {
    return ct.transform().transformPoint(in_camera);
}

TEST(CameraTransform, ProjectOfUnprojectReturnsThePixel) {
    for (int type : {0, 1, 2, 3, 4, 5, 6, 7}) {
        SCOPED_TRACE("type " + std::to_string(type));
        const bool transverse = type == 5 || type == 7;
        Calibration c(type, transverse ? 900 : 1200, type <= 3 ? 900 : (transverse ? 1800 : 600));
        c.cx = 4;
        c.cy = -2;
        const CameraTransform ct(cameraToChunk(), c);
        for (const vector2<double>& px :
             {vector2<double>(100, 80), vector2<double>(600, 450), vector2<double>(850, 550)}) {
            const vector3<double> p = ct.unproject(px);
            vector2<double> back;
            ASSERT_TRUE(ct.project(p, back));
            EXPECT_NEAR(back[0], px[0], 1e-7);
            EXPECT_NEAR(back[1], px[1], 1e-7);
        }
    }
}

TEST(CameraTransform, CentreAndRigidPose) {
    const CameraTransform ct(cameraToChunk(), Calibration(kCameraFrame, 100, 100));
    EXPECT_EQ(ct.center(), vector3<double>(1, 2, 3));
    const matrix3x4<double> pose = ct.pose();
    // The pose takes the centre to the origin and is a rotation (scale removed).
    const vector3<double> c = pose.apply(ct.center());
    EXPECT_NEAR(c.norm(), 0, 1e-12);
    const vector3<double> v = pose.apply(ct.center() + vector3<double>(0, 0, 1));
    EXPECT_NEAR(v.norm(), 1, 1e-12);
}

TEST(CameraTransform, PointsBehindOrAtTheCentreFailForFrameTypes) {
    for (int type : {0, 1, 2, 3, 4, 6}) {
        SCOPED_TRACE("type " + std::to_string(type));
        // Identity pose, so that a point on the camera plane has exactly z = 0.
        const CameraTransform ct(matrix4x4<double>::identityMatrix(),
                                 Calibration(type, 1000, 1000));
        vector3<double> out(-1, -1, -1);
        const bool frame = type <= 3;
        EXPECT_EQ(ct.projectWithDepth(chunkPoint(ct, {0.1, 0.1, -2}), out), !frame);
        EXPECT_EQ(ct.projectWithDepth(chunkPoint(ct, {0.5, 0, 0}), out), !frame);
        if (!frame) {
            EXPECT_NEAR(out[2], 0.5, 1e-12);  // depth is the distance
        }
        if (frame) {
            EXPECT_TRUE(ct.projectWithDepth(chunkPoint(ct, {0.1, 0.1, 2}), out));
            EXPECT_NEAR(out[2], 2, 1e-12);
        }
    }
}

TEST(CameraTransform, DefaultConstructedFailsEveryFrameProjection) {
    const CameraTransform ct;
    vector2<double> out;
    EXPECT_FALSE(ct.project({0, 0, 1}, out));
    EXPECT_FALSE(ct.isInImage(vector3<double>(0, 0, 1)));
    EXPECT_EQ(ct.width(), 0u);
}

TEST(CameraTransform, SizeChangesLeaveRegionAlone) {
    CameraTransform ct(cameraToChunk(), Calibration(kCameraFrame, 100, 50));
    ct.setImageSize(300, 200);
    EXPECT_EQ(ct.imageRegion()[2], 100);
    EXPECT_EQ(ct.imageRegion()[3], 50);
    EXPECT_FALSE(ct.hasImageTransform());
}

TEST(CameraTransform, RollingShutterProjectionMatchesRowPose) {
    Calibration c(kCameraFrame, 1000, 800);
    RollingShutter rs;
    rs.O = {0.01, -0.02, 0.005};
    rs.r = {0.002, 0.001, -0.003};
    const CameraTransform ct(cameraToChunk(), c, rs);
    const vector3<double> p = chunkPoint(ct, {0.2, -0.1, 3});
    vector2<double> px;
    ASSERT_TRUE(ct.project(p, px));
    // The pixel is where the camera at that row's time sees the point (to the tolerance of five
    // rounds).
    const vector3<double> in_camera = ct.inverseTransform().transformPoint(p);
    const vector3<double> moved = rs.poseForRow(800, px[1]).transformPoint(in_camera);
    const vector2<double> expected = c.project(moved);
    EXPECT_NEAR(px[0], expected[0], 1e-6);
    EXPECT_NEAR(px[1], expected[1], 1e-6);
    // The reprojection error against that pixel is zero and the ray through it hits the point.
    const vector2<double> e = ct.reprojectionError(p, px);
    EXPECT_NEAR(e[0], 0, 1e-6);
    EXPECT_NEAR(e[1], 0, 1e-6);
    vector3<double> origin, through;
    ct.unprojectRay(px, origin, through);
    const vector3<double> a = (through - origin).normalized(), b = (p - origin).normalized();
    EXPECT_NEAR(a.cross(b).norm(), 0, 1e-8);
}

TEST(CameraTransform, RollingShutterThatDoesNotSettleFails) {
    Calibration c(kCameraFrame, 1000, 1000);
    RollingShutter rs;
    rs.O = {0, 40, 0};  // the photo sweeps far more than the scene depth per row time
    const CameraTransform ct(matrix4x4<double>::identityMatrix(), c, rs);
    vector2<double> px;
    EXPECT_FALSE(ct.project({0, 0.3, 10}, px));
}

TEST(CameraTransform, ImageTransformRoundTripAndErrors) {
    Calibration c(kCameraFrame, 1000, 800);
    const double region[4] = {0, 0, 1000, 800};
    matrix3x3<double> h(0.5, 0.01, 20, -0.02, 0.5, 10, 0, 0, 1);
    const CameraTransform ct(cameraToChunk(), c, RollingShutter(), region, h, 600, 500);
    EXPECT_TRUE(ct.hasImageTransform());
    const vector2<double> px(300, 200);
    vector2<double> back;
    ASSERT_TRUE(ct.project(ct.unproject(px), back));
    EXPECT_NEAR(back[0], 300, 1e-8);
    EXPECT_NEAR(back[1], 200, 1e-8);
    const vector2<double> e = ct.reprojectionError(ct.unproject(px), {301, 200});
    EXPECT_NEAR(e[0], -1, 1e-6);
    EXPECT_NEAR(e[1], 0, 1e-6);
    // A transform that sends the pixel to infinity fails instead of returning inf.
    const matrix3x3<double> bad(1, 0, 0, 0, 1, 0, 0, 0, 0);
    const CameraTransform degenerate(cameraToChunk(), c, RollingShutter(), region, bad, 1, 1);
    EXPECT_FALSE(degenerate.project(ct.unproject(px), back));
}

TEST(CameraTransform, PointDerivativesMatchCentralDifferences) {
    Calibration c(kCameraFrame, 1000, 800);
    c.brown.k1 = -0.05;
    RollingShutter rs;
    rs.O = {0.01, 0.0, 0.002};
    rs.r = {0.001, 0.002, 0.0};
    for (bool rolling : {false, true}) {
        SCOPED_TRACE(rolling ? "rolling shutter" : "global shutter");
        // Unit scale: the derivatives work on the rigid rotation.
        const CameraTransform ct(cameraToChunk(1.0), c, rolling ? rs : RollingShutter());
        const vector3<double> p = chunkPoint(ct, {0.3, -0.2, 4});
        vector2<double> observed;
        ASSERT_TRUE(ct.project(p, observed));
        double d[6];
        ct.pointDerivatives(d, p, observed);
        for (int a = 0; a < 3; ++a) {
            const double h = 1e-6;
            vector3<double> pp = p, pm = p;
            pp[a] += h;
            pm[a] -= h;
            const vector2<double> num =
                (ct.reprojectionError(pp, observed) - ct.reprojectionError(pm, observed)) *
                (0.5 / h);
            EXPECT_NEAR(d[a], num[0], 1e-3 * (1 + std::abs(num[0])));
            EXPECT_NEAR(d[3 + a], num[1], 1e-3 * (1 + std::abs(num[1])));
        }
    }
}

TEST(CameraTransform, UndistortPixelRemovesBrownOnly) {
    Calibration c(kCameraFrame, 1000, 1000);
    c.brown.k1 = -0.1;
    const CameraTransform ct(matrix4x4<double>::identityMatrix(), c);
    Calibration pinhole = c;
    pinhole.brown = BrownCorrection();
    const vector3<double> point(0.1, 0.05, 1);
    const vector2<double> distorted = c.project(point);
    const vector2<double> straight = ct.undistortPixel(distorted);
    const vector2<double> expected = pinhole.project(point);
    EXPECT_NEAR(straight[0], expected[0], 1e-3);
    EXPECT_NEAR(straight[1], expected[1], 1e-3);
}

TEST(CameraTransform, FrustumCulling) {
    struct Case {
        std::string name;
        vector3<double> in_camera;
        bool visible;
    };
    const Case cases[] = {{"in view", {0.1, 0.1, 3}, true},
                          {"behind", {0.1, 0.1, -3}, false},
                          {"far left", {-30, 0, 3}, false},
                          {"far below", {0, 30, 3}, false}};
    for (int type : {0, 1, 2, 3}) {
        Calibration c(type, 1000, 800);
        const CameraTransform ct(cameraToChunk(), c);
        for (const Case& k : cases) {
            SCOPED_TRACE(k.name + " type " + std::to_string(type));
            const vector3<double> p = chunkPoint(ct, k.in_camera);
            EXPECT_EQ(ct.intersectsFrustum(&p, 1), k.visible);
            const vector4<double> h(p[0] * 2, p[1] * 2, p[2] * 2, 2);
            EXPECT_EQ(ct.intersectsFrustum(&h, 1), k.visible);
            EXPECT_EQ(ct.isInImage(p), k.visible);
        }
        EXPECT_FALSE(ct.intersectsFrustum(std::vector<vector3<double>>()));
    }
    const CameraTransform sphere(cameraToChunk(), Calibration(kCameraSpherical, 1000, 500));
    EXPECT_TRUE(sphere.intersectsFrustum(std::vector<vector3<double>>()));
}

TEST(CameraTransform, FrustumSidePlanesPassThroughTheRegionCorners) {
    const Calibration c(kCameraFrame, 1000, 800);
    const CameraTransform ct(matrix4x4<double>::identityMatrix(), c);
    vector4<double> planes[5];
    ASSERT_TRUE(ct.frustumPlanes(planes));
    const vector3<double> corner = c.unproject({0, 0});
    EXPECT_NEAR(planes[0][0] * corner[0] + planes[0][1] * corner[1] + planes[0][2], 0, 1e-12);
    EXPECT_NEAR(planes[3][0] * corner[0] + planes[3][1] * corner[1] + planes[3][2], 0, 1e-12);
    EXPECT_EQ(planes[4], vector4<double>(0, 0, 1, 0));
}

TEST(CameraTransform, RegionContainingTheCameraIntersects) {
    const CameraTransform ct(cameraToChunk(), Calibration(kCameraFrame, 1000, 800));
    oriented_bbox3<double> around;
    around.center = ct.center();
    around.size = {1, 1, 1};
    EXPECT_TRUE(ct.intersectsRegion(around));
    oriented_bbox3<double> behind;
    behind.center = chunkPoint(ct, {0, 0, -50});
    behind.size = {1, 1, 1};
    EXPECT_FALSE(ct.intersectsRegion(behind));

    oriented_bbox3<double> box;
    box.size = {2, 4, 6};
    vector3<double> corners[8];
    regionCorners(box, corners);
    EXPECT_EQ(corners[0], vector3<double>(1, 2, 3));
    EXPECT_EQ(corners[1], vector3<double>(-1, 2, 3));
    EXPECT_EQ(corners[2], vector3<double>(1, -2, 3));
    EXPECT_EQ(corners[7], vector3<double>(-1, -2, -3));
    // The box axes are the rotation's columns.
    box.rotation = matrix3x3<double>(0, -1, 0, 1, 0, 0, 0, 0, 1);
    regionCorners(box, corners);
    EXPECT_EQ(corners[0], vector3<double>(-2, 1, 3));
}

TEST(CameraTransform, IsInImageBoundsAreInclusive) {
    const Calibration c(kCameraFrame, 1000, 800);
    const CameraTransform ct(matrix4x4<double>::identityMatrix(), c);
    const vector3<double> corner = c.unproject({1000, 800});
    EXPECT_TRUE(ct.isInImage(corner * 2.0));
    const vector3<double> outside = c.unproject({1000.01, 400});
    EXPECT_FALSE(ct.isInImage(outside));
}

}  // namespace
}  // namespace quarvel
