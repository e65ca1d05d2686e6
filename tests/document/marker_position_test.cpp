#include "document/camera.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/group.h"
#include "document/marker.h"
#include "document/sensor.h"
#include "marker_scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace quarvel {
namespace {

using test::lookAt;
using test::markerSceneCalibration;
using test::ringCamera;

// A chunk with one frame, one calibrated sensor and aligned cameras at chosen poses.
struct PositionScene {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
    std::shared_ptr<Sensor> sensor = chunk->addSensor();
    std::shared_ptr<MarkerBase> base = chunk->addMarker();
    std::shared_ptr<Marker> marker = frame->marker(base->key());

    PositionScene() {
        sensor->setResolution(1000, 800);
        sensor->setCalibration(markerSceneCalibration());
    }

    std::shared_ptr<CameraBase> addCamera(const matrix4x4<double>& camera_to_chunk) {
        auto camera = chunk->addCamera();
        camera->setSensor(sensor);
        camera->setTransform(camera_to_chunk);
        return camera;
    }

    // Places a point projection of the chunk point on the camera's photo.
    void observe(const std::shared_ptr<CameraBase>& camera,
                 const vector3<double>& point,
                 bool pinned = false) {
        CameraTransform ct(camera->transform(), markerSceneCalibration());
        vector2<double> pixel;
        ASSERT_TRUE(ct.project(point, pixel));
        Marker::Projection p;
        p.x = static_cast<float>(pixel[0]);
        p.y = static_cast<float>(pixel[1]);
        p.valid = true;
        p.pinned = pinned;
        marker->setProjection(static_cast<uint32_t>(camera->key()), p);
    }

    void setIdentityTransform(double scale = 1, const vector3<double>& shift = {}) {
        ChunkTransform t;
        t.setRotation(matrix3x3<double>::identityMatrix());
        t.setTranslation(shift);
        t.setScale(scale);
        chunk->setTransform(t);
    }

    void setReference(const vector3<double>& location, bool enabled = true) {
        MarkerBase::Reference r;
        r.location = location;
        r.location_set = true;
        r.enabled = enabled;
        base->setReference(r);
    }
};

void expectPoint(const vector4<double>& p, const vector3<double>& expected, double tolerance) {
    EXPECT_EQ(p[3], 1.0);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(p[i], expected[i], tolerance) << "axis " << i;
}

// Without noise the marker comes out where it is, from any number of views.
TEST(MarkerPosition, TriangulatesExactlyFromTwoToFiveCameras) {
    const vector3<double> truth(0.4, -0.3, 0.8);
    for (int n = 2; n <= 5; ++n) {
        SCOPED_TRACE(n);
        PositionScene s;
        for (int i = 0; i < n; ++i) s.observe(s.addCamera(ringCamera(i, n)), truth);
        EXPECT_EQ(s.marker->viewCount(false), static_cast<std::size_t>(n));
        EXPECT_TRUE(s.marker->hasPosition(false));
        EXPECT_FALSE(s.marker->hasSingleView());
        // Pixels are stored in single precision: a thousandth of a pixel at 10 units.
        expectPoint(s.marker->position(false), truth, 1e-5);
        vector3<double> plain;
        ASSERT_TRUE(s.marker->triangulate(plain));
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(plain[i], truth[i], 1e-4);
    }
}

// Rays that never meet give a viewing direction, never inf or NaN.
TEST(MarkerPosition, ParallelRaysGiveTheDirection) {
    PositionScene s;
    const vector3<double> ahead(0, 0, 1);
    auto a = s.addCamera(lookAt(vector3<double>(0, 0, -10), vector3<double>(0, 0, 0)));
    auto b = s.addCamera(lookAt(vector3<double>(1, 0, -10), vector3<double>(1, 0, 0)));
    Marker::Projection centre;
    centre.x = 500;
    centre.y = 400;
    centre.valid = true;
    s.marker->setProjection(static_cast<uint32_t>(a->key()), centre);
    s.marker->setProjection(static_cast<uint32_t>(b->key()), centre);
    EXPECT_EQ(s.marker->viewCount(false), 2u);

    const vector4<double> p = s.marker->position(false);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(std::isfinite(p[i]));
    EXPECT_EQ(p[3], 0.0);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(p[i], ahead[i], 1e-12);

    vector3<double> untouched(7, 8, 9);
    EXPECT_FALSE(s.marker->triangulate(untouched));
    EXPECT_EQ(untouched, vector3<double>(7, 8, 9));

    // With a usable reference the refinement starts there instead and ends on both rays' line
    // of sight as well as it can.
    s.setIdentityTransform();
    s.setReference(vector3<double>(0.5, 0.2, 3));
    const vector4<double> q = s.marker->position(false);
    EXPECT_EQ(q[3], 1.0);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(std::isfinite(q[i]));
}

TEST(MarkerPosition, StationCamerasCountAsOneView) {
    PositionScene s;
    const vector3<double> truth(0.2, 0.1, 0.3);
    const vector3<double> centre(8, -2, 3);
    auto station = s.chunk->addCameraGroup();
    station->setType(CameraGroup::kStation);
    const vector3<double> aims[3] = {{0, 0, 0}, {0.5, 0.3, 0.2}, {-0.3, 0.4, 0.5}};
    for (const vector3<double>& aim : aims) {
        auto camera = s.addCamera(lookAt(centre, aim));
        camera->setGroup(station);
        s.observe(camera, truth);
    }
    EXPECT_EQ(s.marker->viewCount(false), 1u);
    EXPECT_TRUE(s.marker->hasSingleView());
    EXPECT_FALSE(s.marker->hasPosition(false));
    const vector4<double> d = s.marker->position(false);
    EXPECT_EQ(d[3], 0.0);
    const vector3<double> expected = (truth - centre).normalized();
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(d[i], expected[i], 1e-6);
}

// A rig master and a slave fixed to it are one view; a slave whose plane location is estimated
// is a view of its own.
TEST(MarkerPosition, RigPlanesWithFixedLocationCountAsOneView) {
    for (bool fixed : {true, false}) {
        SCOPED_TRACE(fixed);
        PositionScene s;
        auto slave_sensor = s.chunk->addSensor();
        slave_sensor->setResolution(1000, 800);
        slave_sensor->setCalibration(markerSceneCalibration());
        slave_sensor->setMaster(s.sensor);
        slave_sensor->setPlaneLocation(vector3<double>(0.5, 0, 0));
        slave_sensor->setPlaneLocationFixed(fixed);
        auto master = s.addCamera(ringCamera(0, 4));
        auto slave = s.chunk->addCamera();
        slave->setSensor(slave_sensor);
        slave->setMaster(master);
        ASSERT_TRUE(slave->isAligned());
        const vector3<double> truth(0.1, 0.3, 0.2);
        s.observe(master, truth);
        s.observe(slave, truth);
        EXPECT_EQ(s.marker->viewCount(false), fixed ? 1u : 2u);
        EXPECT_EQ(s.marker->hasPosition(false), !fixed);
    }
}

// The plain triangulation ignores stations: two grouped cameras at different places still meet.
TEST(MarkerPosition, PlainTriangulationIgnoresGroups) {
    PositionScene s;
    const vector3<double> truth(-0.2, 0.3, 0.1);
    auto station = s.chunk->addCameraGroup();
    station->setType(CameraGroup::kStation);
    for (int i = 0; i < 2; ++i) {
        auto camera = s.addCamera(ringCamera(i, 4));
        camera->setGroup(station);
        s.observe(camera, truth);
    }
    EXPECT_EQ(s.marker->viewCount(false), 1u);
    vector3<double> p;
    ASSERT_TRUE(s.marker->triangulate(p));
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(p[i], truth[i], 1e-4);

    // One valid projection is not enough.
    Marker::Projection invalid = s.marker->projection(0);
    invalid.valid = false;
    s.marker->setProjection(0, invalid);
    vector3<double> untouched(1, 1, 1);
    EXPECT_FALSE(s.marker->triangulate(untouched));
    EXPECT_EQ(untouched, vector3<double>(1, 1, 1));
}

// Two independent views win over the reference: the prior is off and the point is the rays'.
TEST(MarkerPosition, TwoViewsIgnoreTheReference) {
    PositionScene s;
    const vector3<double> truth(0.1, 0.2, 0.3);
    s.observe(s.addCamera(ringCamera(0, 3)), truth);
    s.observe(s.addCamera(ringCamera(1, 3)), truth);
    s.setIdentityTransform();
    s.setReference(vector3<double>(1.1, 0.2, 0.3));
    expectPoint(s.marker->position(false), truth, 1e-5);
}

TEST(MarkerPosition, OneViewRefinesFromTheReferenceTowardsItsRay) {
    PositionScene s;
    const vector3<double> seen(0, 0, 0);
    auto camera = s.addCamera(ringCamera(0, 1));  // at (10, 0, 4)
    s.observe(camera, seen);
    s.setIdentityTransform();
    const vector3<double> reference(0.3, -0.2, 0.25);
    s.setReference(reference);
    EXPECT_TRUE(s.marker->hasPosition(false));
    const vector4<double> p = s.marker->position(false);
    ASSERT_EQ(p[3], 1.0);
    const vector3<double> point(p[0], p[1], p[2]);
    const vector3<double> centre(10, 0, 4);
    const vector3<double> ray = (seen - centre).normalized();
    const vector3<double> offset = point - centre;
    const double off_ray_before =
        ((reference - centre) - ray * (reference - centre).dot(ray)).norm();
    const double off_ray_after = (offset - ray * offset.dot(ray)).norm();
    EXPECT_GT(off_ray_before, 0.2);
    EXPECT_LT(off_ray_after, 1e-4);

    // A disabled reference is not used: one view alone gives a direction.
    s.setReference(reference, false);
    EXPECT_FALSE(s.marker->hasPosition(false));
    EXPECT_EQ(s.marker->position(false)[3], 0.0);
}

TEST(MarkerPosition, ReferenceOnlyGoesThroughTheChunkTransform) {
    PositionScene s;
    // Chunk coordinates to world: scale 2, then shift by (100, 200, 10).
    s.setIdentityTransform(2, vector3<double>(100, 200, 10));
    s.setReference(vector3<double>(104, 190, 16));
    expectPoint(s.marker->position(false), vector3<double>(2, -5, 3), 1e-12);
    EXPECT_TRUE(s.marker->hasPosition(false));

    // Without the scale the reference cannot be placed: nothing is known.
    ChunkTransform t = s.chunk->transform();
    t.clearScale();
    s.chunk->setTransform(t);
    EXPECT_EQ(s.marker->position(false), vector4<double>(0, 0, 0, 0));
    EXPECT_FALSE(s.marker->hasPosition(false));
}

TEST(MarkerPosition, PinnedOnlyCountsPinnedProjections) {
    PositionScene s;
    const vector3<double> truth(0.1, 0.1, 0.1);
    s.observe(s.addCamera(ringCamera(0, 3)), truth, true);
    s.observe(s.addCamera(ringCamera(1, 3)), truth, false);
    s.observe(s.addCamera(ringCamera(2, 3)), truth, false);
    EXPECT_EQ(s.marker->viewCount(false), 3u);
    EXPECT_EQ(s.marker->viewCount(true), 1u);
    EXPECT_FALSE(s.marker->hasPosition(true));
    EXPECT_EQ(s.marker->position(true)[3], 0.0);
    expectPoint(s.marker->position(false), truth, 1e-5);
}

TEST(MarkerPosition, InvalidProjectionsAndUnalignedCamerasDoNotCount) {
    PositionScene s;
    const vector3<double> truth(0, 0.2, 0.1);
    s.observe(s.addCamera(ringCamera(0, 3)), truth);
    auto unaligned = s.addCamera(ringCamera(1, 3));
    s.observe(unaligned, truth);
    unaligned->resetTransform();
    auto invalid = s.addCamera(ringCamera(2, 3));
    s.observe(invalid, truth);
    Marker::Projection p = s.marker->projection(static_cast<uint32_t>(invalid->key()));
    p.valid = false;
    s.marker->setProjection(static_cast<uint32_t>(invalid->key()), p);
    EXPECT_TRUE(s.marker->hasProjection(static_cast<uint32_t>(invalid->key())));
    EXPECT_EQ(s.marker->viewCount(false), 1u);
    EXPECT_EQ(s.marker->position(false)[3], 0.0);
}

// A line projection constrains only across its line: a pixel slid along the line changes
// nothing.
TEST(MarkerPosition, LineProjectionsMeasureAcrossTheLine) {
    PositionScene s;
    const vector3<double> truth(0.3, 0.2, -0.1);
    s.observe(s.addCamera(ringCamera(0, 3)), truth);
    s.observe(s.addCamera(ringCamera(1, 3)), truth);
    auto third = s.addCamera(ringCamera(2, 3));
    s.observe(third, truth);
    Marker::Projection p = s.marker->projection(static_cast<uint32_t>(third->key()));
    p.dx = 3;
    p.dy = 4;
    p.x += 0.6f * 40;
    p.y += 0.8f * 40;
    s.marker->setProjection(static_cast<uint32_t>(third->key()), p);
    expectPoint(s.marker->position(false), truth, 1e-5);
}

TEST(MarkerPosition, LostFrameKnowsNothing) {
    auto chunk = Chunk::create();
    auto base = chunk->addMarker();
    Marker orphan(nullptr, base);
    Marker::Projection p;
    p.valid = true;
    orphan.setProjection(0, p);
    EXPECT_EQ(orphan.viewCount(false), 0u);
    EXPECT_FALSE(orphan.hasPosition(false));
    EXPECT_EQ(orphan.position(false), vector4<double>(0, 0, 0, 0));
    vector3<double> out;
    EXPECT_FALSE(orphan.triangulate(out));
}

}  // namespace
}  // namespace quarvel
