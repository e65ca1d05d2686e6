#include "crs/coordinate_transform.h"

#include "crs/coordinate_system.h"
#include "crs/ortho_projection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace quarvel {
namespace {

using CS = CoordinateSystem;
using M4 = matrix4x4<double>;

M4 similarity(double scale, const vector3<double>& t) {
    M4 m = M4::identityMatrix();
    for (int i = 0; i < 3; ++i) {
        m(i, i) = scale;
        m(i, 3) = t[i];
    }
    return m;
}

double distance(const vector3<double>& a, const vector3<double>& b) {
    return (a - b).norm();
}

TEST(OrthoProjection, CylinderMapping) {
    OrthoProjection c;
    c.type = OrthoProjection::Cylindrical;
    c.radius = 10;
    EXPECT_LT(distance(c.applyCylinder({10, 0, 3}), {0, 3, 0}), 1e-12);
    EXPECT_LT(distance(c.applyCylinder({0, 10, 3}), {M_PI * 5, 3, 0}), 1e-12);
    const vector3<double> p(3, -4, 7);
    EXPECT_LT(distance(c.invertCylinder(c.applyCylinder(p)), p), 1e-12);
    // An arc length past the half circle comes back wrapped.
    const vector3<double> wrapped = c.applyCylinder(c.invertCylinder({M_PI * 10 + 1, 2, 0}));
    EXPECT_NEAR(wrapped.x(), -M_PI * 10 + 1, 1e-9);

    oriented_bbox3<double> none;
    EXPECT_TRUE(c.boundingBox(none).isEmpty());
    oriented_bbox3<double> some;
    some.center = {5, 5, 0};
    some.size = {1, 1, 1};
    const bbox3<double> b = c.boundingBox(some);
    EXPECT_EQ(b.min.x(), -M_PI * 10);
    EXPECT_EQ(b.max.x(), M_PI * 10);

    // Equal systems and matrices: planar and cylindrical pass 2D points unchanged.
    const OrthoProjection planar;
    EXPECT_EQ(OrthoProjection::transformXY({1, 2}, planar, c).x(), 1);
    EXPECT_LT(distance(OrthoProjection::transform({1, 2, 3}, planar, planar), {1, 2, 3}), 1e-12);
}

TEST(OrthoProjection, ProjectsThroughItsSystemAndMatrix) {
    const CS wgs(std::string("EPSG::4326"));
    const CS utm(std::string("EPSG::32633"));
    const OrthoProjection plain(utm, M4::identityMatrix());
    const OrthoProjection shifted(utm, similarity(1, {-500000, -5000000, 0}));
    const vector3<double> g = wgs.unproject({15, 45, 100});
    EXPECT_LT(distance(plain.project(g), utm.project(g)), 1e-9);
    EXPECT_LT(distance(shifted.project(g), utm.project(g) - vector3<double>(500000, 5000000, 0)),
              1e-6);
    EXPECT_LT(distance(shifted.unproject(shifted.project(g)), g), 1e-6);
    EXPECT_LT(distance(shifted.project({15, 45, 100}, wgs), shifted.project(g)), 1e-6);
    const vector3<double> q = OrthoProjection::transform(
        {15, 45, 100}, OrthoProjection(wgs, M4::identityMatrix()), shifted);
    EXPECT_LT(distance(q, shifted.project(g)), 1e-6);
    const M4 lin = OrthoProjection::matrixAt(q, shifted, plain);
    EXPECT_LT(distance(lin.transformPoint(q), plain.project(g)), 1e-6);

    EXPECT_TRUE(OrthoProjection::isCompatible(plain, OrthoProjection(wgs, M4::identityMatrix())));
    EXPECT_FALSE(OrthoProjection::isCompatible(shifted, OrthoProjection(utm, similarity(2, {}))));
    EXPECT_TRUE(OrthoProjection::isCompatible(shifted, shifted));
}

TEST(CoordinateTransform, MatrixOnlyTransforms) {
    const CoordinateTransform identity;
    EXPECT_LT(distance(identity.transform({1, 2, 3}), {1, 2, 3}), 1e-15);
    EXPECT_EQ(identity.rotationAt({0, 0, 0}), matrix3x3<double>::identityMatrix());

    CoordinateTransform t(similarity(2, {1, 0, 0}));
    EXPECT_LT(distance(t.transform({1, 1, 1}), {3, 2, 2}), 1e-12);
    EXPECT_LT(distance(t.inverseTransform({3, 2, 2}), {1, 1, 1}), 1e-12);
    bbox3<double> point_box;
    point_box.add({1, 1, 1});
    const bbox3<double> b = t.transformBox(point_box);
    EXPECT_FALSE(b.isEmpty());
    EXPECT_LT(distance(b.min, {3, 2, 2}), 1e-12);
    EXPECT_TRUE(t.transformBox(bbox3<double>()).isEmpty());
    oriented_bbox3<double> flat;
    flat.center = {5, 5, 5};
    EXPECT_TRUE(t.transformRegion(flat).isEmpty());
    flat.size = {0, 0, 1};
    EXPECT_FALSE(t.transformRegion(flat).isEmpty());

    t.appendMatrix(similarity(1, {0, 0, 10}));
    EXPECT_EQ(t.outputMatrix(), M4::identityMatrix());
    EXPECT_LT(distance(t.transform({1, 1, 1}), {3, 2, 12}), 1e-12);
    t.prependMatrix(similarity(1, {1, 0, 0}));
    EXPECT_LT(distance(t.transform({0, 1, 1}), {3, 2, 12}), 1e-12);

    // set(matrix) after a projection stage drops it and resets the output matrix.
    CoordinateTransform p(M4::identityMatrix(), CS(std::string("EPSG::4326")), similarity(3, {}));
    EXPECT_TRUE(p.hasProjection());
    p.set(similarity(2, {}));
    EXPECT_FALSE(p.hasProjection());
    EXPECT_EQ(p.outputMatrix(), M4::identityMatrix());
    EXPECT_EQ(p.crs().authority(), "EPSG::4326");
}

matrix3x3<double> rotationZ(double radians) {
    matrix3x3<double> r = matrix3x3<double>::identityMatrix();
    r(0, 0) = std::cos(radians);
    r(0, 1) = -std::sin(radians);
    r(1, 0) = std::sin(radians);
    r(1, 1) = std::cos(radians);
    return r;
}

double rotationDistance(const matrix3x3<double>& a, const matrix3x3<double>& b) {
    double d = 0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) d = std::max(d, std::abs(a(i, j) - b(i, j)));
    return d;
}

GLViewpoint testViewpoint() {
    GLViewpoint v;
    v.position = {1, 2, 3};
    v.rotation = rotationZ(0.3);
    v.scale = 5;
    v.width = 640;
    v.height = 480;
    v.view_angle = 42;
    return v;
}

TEST(GLViewpoint, InverseTransformUndoesASimilarity) {
    // m = 2 Rz(90°) p + (10, 0, 0); its inverse takes m(p) back to p, turns by Rz(-90°) and
    // halves lengths, so the scale (view units per world unit) is divided by 2.
    M4 m = similarity(2, {10, 0, 0});
    const matrix3x3<double> rz = rotationZ(M_PI / 2);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m(i, j) = 2 * rz(i, j);
    GLViewpoint v = testViewpoint();
    v.position = m.transformPoint({1, 2, 3});
    const GLViewpoint back = v.inverseTransform(m);
    EXPECT_LT(distance(back.position, {1, 2, 3}), 1e-12);
    EXPECT_LT(rotationDistance(back.rotation, rotationZ(-M_PI / 2) * v.rotation), 1e-12);
    EXPECT_DOUBLE_EQ(back.scale, 2.5);
    EXPECT_EQ(back.width, 640);
    EXPECT_EQ(back.height, 480);
    EXPECT_DOUBLE_EQ(back.view_angle, 42);
    EXPECT_DOUBLE_EQ(similarityScale(m), 2);

    // A singular matrix has no scale to divide by: the scale stays finite.
    const GLViewpoint flat = v.inverseTransform(M4());
    EXPECT_TRUE(std::isfinite(flat.scale));
}

TEST(CoordinateTransform, ViewpointsFollowTheMatrix) {
    M4 input = similarity(3, {1, 0, 0});
    const matrix3x3<double> rz = rotationZ(0.5);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) input(i, j) = 3 * rz(i, j);
    const CoordinateTransform t(input);
    const GLViewpoint v = testViewpoint();
    const GLViewpoint out = t.transformViewpoint(v);
    EXPECT_LT(distance(out.position, t.transform(v.position)), 1e-12);
    EXPECT_LT(rotationDistance(out.rotation, rz * v.rotation), 1e-12);
    EXPECT_NEAR(out.scale, 15, 1e-12);
    EXPECT_EQ(out.width, 640);
    EXPECT_DOUBLE_EQ(out.view_angle, 42);
}

TEST(CoordinateTransform, ViewpointsThroughAProjectionTakeTheLocalFrame) {
    const CS world(std::string("EPSG::4978"));
    const CS utm(std::string("EPSG::32633"));
    const CS wgs(std::string("EPSG::4326"));
    const vector3<double> centre = wgs.unproject({15, 45, 200});
    const M4 chunk = similarity(1000, centre);
    const CoordinateTransform t(chunk, world, utm, similarity(2, {-500000, 0, 0}));
    ASSERT_TRUE(t.hasProjection());
    GLViewpoint v = testViewpoint();
    v.position = {0.1, 0.2, 0.05};
    const GLViewpoint out = t.transformViewpoint(v);
    EXPECT_LT(distance(out.position, t.transform(v.position)), 1e-9);
    EXPECT_LT(rotationDistance(out.rotation, t.rotationAt(v.position) * v.rotation), 1e-12);
    // Chunk kilometres to metres, then the output matrix doubles.
    EXPECT_NEAR(out.scale, 5 * 1000 * 2, 1e-6);
    EXPECT_EQ(out.height, 480);
}

TEST(CoordinateTransform, ChunkToProjectedAndBack) {
    const CS world(std::string("EPSG::4978"));
    const CS utm(std::string("EPSG::32633"));
    const CS wgs(std::string("EPSG::4326"));
    // Chunk coordinates: kilometres around a point in zone 33.
    const vector3<double> centre = wgs.unproject({15, 45, 200});
    const M4 chunk = similarity(1000, centre);
    const CoordinateTransform t(chunk, world, utm, similarity(1, {-500000, 0, 0}));
    ASSERT_TRUE(t.hasProjection());
    const vector3<double> p(0.3, -0.2, 0.1);
    const vector3<double> q = t.transform(p);
    const vector3<double> expected =
        utm.project(chunk.transformPoint(p)) - vector3<double>(500000, 0, 0);
    EXPECT_LT(distance(q, expected), 1e-6);
    EXPECT_LT(distance(t.inverseTransform(q), p), 1e-9);
    const M4 lin = t.matrixAt(p);
    EXPECT_LT(distance(lin.transformPoint(p), q), 1e-6);
    const matrix3x3<double> r = t.rotationAt(p);
    EXPECT_NEAR(r(0, 0) * r(0, 0) + r(1, 0) * r(1, 0) + r(2, 0) * r(2, 0), 1, 1e-9);

    // A geocentric target folds the output matrix into the input matrix.
    const CoordinateTransform g(chunk, world, world, similarity(1, {0, 0, 5}));
    EXPECT_FALSE(g.hasProjection());
    EXPECT_EQ(g.outputMatrix(), M4::identityMatrix());
    EXPECT_LT(distance(g.transform(p), chunk.transformPoint(p) + vector3<double>(0, 0, 5)), 1e-6);

    // Different datums without a shift cannot be joined.
    CS::CRS own = world.crs();
    own.authority.clear();
    own.name = "own";
    own.datum = CS::Datum();
    own.datum.kind = 1;
    own.datum.name = "own datum";
    own.datum.ellipsoid.fromCode(7030);
    try {
        CoordinateTransform failing(chunk, CS(own), utm, M4::identityMatrix());
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Unsupported datum transformation");
    }
}

}  // namespace
}  // namespace quarvel
