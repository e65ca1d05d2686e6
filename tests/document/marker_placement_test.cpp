#include "document/camera.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/marker.h"
#include "document/mesh/mesh.h"
#include "document/mesh/mesh_model.h"
#include "document/mesh/surface_picker.h"
#include "document/sensor.h"
#include "marker_scene.h"

#include <gtest/gtest.h>

#include <memory>

namespace quarvel {
namespace {

using test::markerSceneCalibration;
using test::ringCamera;

struct PlacementScene {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
    std::shared_ptr<Sensor> sensor = chunk->addSensor();

    PlacementScene() {
        sensor->setResolution(1000, 800);
        sensor->setCalibration(markerSceneCalibration());
    }
    std::shared_ptr<CameraBase> addCamera(const matrix4x4<double>& camera_to_chunk) {
        auto camera = chunk->addCamera();
        camera->setSensor(sensor);
        camera->setTransform(camera_to_chunk);
        return camera;
    }
    // A camera at the origin with the chunk's axes: (X, Y, Z) lands on pixel
    // (500 + 1000 X / Z, 400 + 1000 Y / Z).
    std::shared_ptr<CameraBase> addAxisCamera() {
        return addCamera(matrix4x4<double>::identityMatrix());
    }
    // One large triangle in the plane z = depth across the axis camera's view.
    void addWall(float depth) {
        auto mesh = std::make_shared<Mesh>();
        mesh->vertices = {{-100, -100, depth}, {100, -100, depth}, {0, 100, depth}};
        MeshFaceP face;
        face.v[0] = 0;
        face.v[1] = 1;
        face.v[2] = 2;
        mesh->faces = {face};
        auto model = std::make_shared<MeshModel>();
        model->setMesh(mesh);
        frame->setModel(model);
    }
};

TEST(MarkerPlacement, ProjectsOnEveryCameraThatSeesThePoint) {
    PlacementScene s;
    std::shared_ptr<CameraBase> ring[3];
    for (int i = 0; i < 3; ++i) ring[i] = s.addCamera(ringCamera(i, 3));
    auto away = s.addCamera(test::lookAt(vector3<double>(10, 0, 4), vector3<double>(20, 0, 4)));
    auto unaligned = s.chunk->addCamera();
    unaligned->setSensor(s.sensor);
    ChunkTransform t;
    t.setRotation(matrix3x3<double>::identityMatrix());
    t.setTranslation(vector3<double>(100, 200, 10));
    t.setScale(2);
    s.chunk->setTransform(t);

    const vector3<double> point(0.5, -0.25, 1);
    auto marker = s.frame->addMarkerAt(point, false);
    ASSERT_NE(marker, nullptr);
    EXPECT_EQ(s.chunk->markerCount(0), 1u);
    EXPECT_EQ(marker->projectionKeys().size(), 3u);
    for (const auto& camera : ring) {
        CameraTransform ct(camera->transform(), markerSceneCalibration());
        vector2<double> pixel;
        ASSERT_TRUE(ct.project(point, pixel));
        const Marker::Projection p = marker->projection(static_cast<uint32_t>(camera->key()));
        EXPECT_NEAR(p.x, pixel[0], 1e-3);
        EXPECT_NEAR(p.y, pixel[1], 1e-3);
        EXPECT_EQ(p.dx, 0.0f);
        EXPECT_TRUE(p.valid);
        EXPECT_FALSE(p.pinned);
    }
    EXPECT_FALSE(marker->hasProjection(static_cast<uint32_t>(away->key())));
    EXPECT_FALSE(marker->hasProjection(static_cast<uint32_t>(unaligned->key())));

    // The reference is the point in world coordinates, kept but disabled.
    const MarkerBase::Reference r = marker->base()->reference();
    EXPECT_EQ(r.location, vector3<double>(101, 199.5, 12));
    EXPECT_TRUE(r.location_set);
    EXPECT_FALSE(r.accuracy_set);
    EXPECT_FALSE(r.enabled);
    // Placed markers triangulate back to where they were put.
    const vector4<double> back = marker->position(false);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], point[i], 1e-5);
}

TEST(MarkerPlacement, ImageBoundsIncludeZeroExcludeTheSize) {
    struct Case {
        const char* name;
        vector3<double> point;
        bool projected;
    };
    const Case cases[] = {
        {"left edge u = 0", {-5, 0, 10}, true},
        {"top edge v = 0", {0, -4, 10}, true},
        {"right edge u = width", {5, 0, 10}, false},
        {"bottom edge v = height", {0, 4, 10}, false},
        {"behind the camera", {0, 0, -10}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlacementScene s;
        auto camera = s.addAxisCamera();
        auto marker = s.frame->addMarkerAt(c.point, false);
        ASSERT_NE(marker, nullptr);
        EXPECT_EQ(marker->hasProjection(static_cast<uint32_t>(camera->key())), c.projected);
    }
}

TEST(MarkerPlacement, SurfacesHideThePointOnlyWhenAsked) {
    struct Case {
        const char* name;
        float wall;
        bool check;
        bool projected;
    };
    const Case cases[] = {
        {"wall in front, checked", 5, true, false},
        {"wall in front, unchecked", 5, false, true},
        {"wall 1% short of the point", 9.95f, true, true},
        {"wall behind the point", 20, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlacementScene s;
        auto camera = s.addAxisCamera();
        s.addWall(c.wall);
        auto marker = s.frame->addMarkerAt(vector3<double>(0.5, 0.5, 10), c.check);
        ASSERT_NE(marker, nullptr);
        EXPECT_EQ(marker->hasProjection(static_cast<uint32_t>(camera->key())), c.projected);
    }
}

TEST(MarkerPlacement, VisibilityOfPointsPastTheModel) {
    PlacementScene s;
    s.addWall(5);
    const vector3<float> eye(0, 0, 0);
    EXPECT_FALSE(isVisibleFrom(*s.chunk, eye, vector3<float>(0, 0, 10), 0xffff));
    EXPECT_TRUE(isVisibleFrom(*s.chunk, eye, vector3<float>(0, 0, 4), 0xffff));
    // Only the mesh kind holds the model.
    EXPECT_TRUE(isVisibleFrom(*s.chunk, eye, vector3<float>(0, 0, 10), 0x1));
    EXPECT_FALSE(isVisibleFrom(*s.chunk, eye, vector3<float>(0, 0, 10), 0x4));
}

TEST(MarkerPlacement, NoCameraSeesItOrNoChunk) {
    PlacementScene s;
    s.addAxisCamera();
    auto marker = s.frame->addMarkerAt(vector3<double>(0, 0, -3), true);
    ASSERT_NE(marker, nullptr);
    EXPECT_TRUE(marker->projectionKeys().empty());
    EXPECT_TRUE(marker->base()->reference().location_set);

    auto orphan = std::make_shared<Frame>(nullptr, 0);
    EXPECT_EQ(orphan->addMarkerAt(vector3<double>(1, 2, 3), false), nullptr);
}

}  // namespace
}  // namespace quarvel
