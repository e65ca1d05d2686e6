#include "document/pointcloud/camera_pairs.h"

#include "core/exceptions.h"
#include "core/rotation.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/pointcloud/keypoint_matches.h"
#include "document/pointcloud/matching_params.h"
#include "document/pointcloud/point_cloud.h"
#include "document/sensor.h"
#include "support/cout_capture.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>

namespace quarvel {
namespace {

using KeyPairs = CameraKeyPairs;
using IndexPairs = CameraIndexPairs;

using test::CoutCapture;

// A chunk with one frame and cameras under the given keys, each with its own sensor on layer 0.
struct Scene {
    explicit Scene(const std::vector<int>& keys) {
        chunk = Chunk::create();
        frame = chunk->addFrame(0);
        for (int key : keys) {
            auto camera = chunk->addCamera(key, nullptr);
            camera->setSensor(chunk->addSensor());
        }
    }
    void setLayer(int key, int layer) {
        auto sensor = chunk->camera(key)->sensor();
        Sensor::Record record = sensor->record();
        record.layer_index = layer;
        sensor->setRecord(record);
    }
    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<Frame> frame;
    MatchingParams params;
};

TEST(CameraPairs, AllPairsOfTheRequestedCameras) {
    Scene scene({5, 2, 9, 4});
    KeyPairs pairs = {{70, 80}};
    allPairs(scene.params, *scene.frame, {5, 2, 9, 11}, pairs);
    EXPECT_EQ(pairs, (KeyPairs{{2, 5}, {2, 9}, {5, 9}}));
    allPairs(scene.params, *scene.frame, {9}, pairs);
    EXPECT_TRUE(pairs.empty());
}

TEST(CameraPairs, DropMatchedPairsKeepsPairsWithANewCamera) {
    Scene scene({1, 2, 3});
    KeyPairs pairs = {{1, 2}, {1, 3}, {2, 3}};
    dropMatchedPairs(scene.params, *scene.frame, pairs);  // no point cloud: nothing happens
    EXPECT_EQ(pairs.size(), 3u);
    auto cloud = std::make_shared<PointCloud>();
    for (uint32_t key : {1u, 2u}) {
        auto list = std::make_shared<PointCloud::Projections>();
        list->data.push_back({1, 1, 0, 0, 0});
        cloud->setProjections(key, list);
    }
    scene.frame->setPointCloud(cloud);
    dropMatchedPairs(scene.params, *scene.frame, pairs);
    EXPECT_EQ(pairs, (KeyPairs{{1, 3}, {2, 3}}));
}

// A 600 x 400 frame camera with a 500-pixel lens at centre, turned by the rotation vector.
void place(Scene& scene, int key, const vector3<double>& centre, const vector3<double>& rotation) {
    auto camera = scene.chunk->camera(key);
    auto sensor = camera->sensor();
    Sensor::Record record = sensor->record();
    record.width = 600;
    record.height = 400;
    sensor->setRecord(record);
    Calibration calibration(1, 600, 400);
    calibration.f = 500;
    sensor->setCalibration(calibration);
    sensor->setPlaneRotation(matrix3x3<double>::identityMatrix());
    sensor->setPlaneLocation(vector3<double>(0, 0, 0));
    matrix4x4<double> m = matrix4x4<double>::identityMatrix();
    const matrix3x3<double> r = rotationFromVector(rotation);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) m(i, j) = r(i, j);
        m(i, 3) = centre[i];
    }
    camera->setTransform(m);
}

TEST(CameraPairs, FrustumFilterKeepsOverlappingAndUnalignedPairs) {
    Scene scene({1, 2, 3, 4});
    const double pi = 3.141592653589793;
    place(scene, 1, {0, 0, 0}, {0, 0, 0});
    place(scene, 2, {2, 0, 0}, {0, 0, 0});     // beside 1, same direction
    place(scene, 3, {0, 0, -10}, {0, pi, 0});  // behind 1, looking away
    ASSERT_TRUE(scene.chunk->camera(1)->isAligned());
    ASSERT_FALSE(scene.chunk->camera(4)->isAligned());
    KeyPairs pairs = {{1, 2}, {1, 3}, {3, 4}, {1, 9}};
    CoutCapture capture;
    filterPairsByFrustum(scene.params, *scene.frame, pairs);
    EXPECT_EQ(pairs, (KeyPairs{{1, 2}, {3, 4}}));
    EXPECT_EQ(capture.text(), "found 2 frustum intersections\n");
}

TEST(CameraPairs, KeysToIndices) {
    Scene scene({10, 20, 30, 40});
    scene.setLayer(40, 1);
    const std::vector<unsigned> keys = {10, 20, 30, 40, 77, 88};
    const KeyPairs pairs = {
        {10, 30},  // kept
        {20, 99},  // 99 not in keys
        {20, 20},  // one camera
        {30, 40},  // layers 0 and 1
        {20, 10},  // stored larger key first: still (0, 1)
        {77, 88},  // no cameras: both layers -1, kept
    };
    IndexPairs out = {{9, 9}};
    pairKeysToIndices(scene.params, *scene.frame, keys, pairs, out);
    EXPECT_EQ(out, (IndexPairs{{0, 1}, {0, 2}, {4, 5}}));
}

TEST(CameraPairs, RigPairsTouchingTheGivenIndices) {
    Scene scene({1, 2, 3, 4, 5});
    // Camera 1 is the master of a three-plane rig with 2 and 3; 4 and 5 have no slaves.
    scene.chunk->camera(2)->setMaster(scene.chunk->camera(1));
    scene.chunk->camera(3)->setMaster(scene.chunk->camera(1));
    const std::vector<unsigned> keys = {1, 2, 3, 4, 5};
    IndexPairs list = {{0, 1}};
    addRigPairs(scene.params, *scene.frame, keys, list, {2});
    EXPECT_EQ(list, (IndexPairs{{0, 1}, {0, 2}, {1, 2}}));
    // Appended after what the list holds, even when a pair is already there.
    addRigPairs(scene.params, *scene.frame, keys, list, {0, 1});
    EXPECT_EQ(list, (IndexPairs{{0, 1}, {0, 2}, {1, 2}, {0, 1}, {0, 2}, {1, 2}}));
    IndexPairs none;
    addRigPairs(scene.params, *scene.frame, keys, none, {3, 4});
    EXPECT_TRUE(none.empty());
}

TEST(CameraPairs, KeepPairsTouching) {
    MatchingParams params;
    IndexPairs list = {{0, 1}, {2, 3}, {1, 4}, {5, 6}};
    keepPairsTouching(params, list, {1, 6});
    EXPECT_EQ(list, (IndexPairs{{0, 1}, {1, 4}, {5, 6}}));
}

TEST(CameraPairs, PartnerLists) {
    MatchingParams params;
    std::vector<std::vector<int>> partners(5);
    pairPartnerLists(params, {{0, 1}, {3, 3}, {1, 4}, {2, 0}}, partners);
    EXPECT_EQ(partners[0], (std::vector<int>{1, 2}));
    EXPECT_EQ(partners[1], (std::vector<int>{0, 4}));
    EXPECT_TRUE(partners[3].empty());
    try {
        pairPartnerLists(params, {{1, 2}, {0, 5}}, partners);
        ADD_FAILURE() << "no exception";
    } catch (const memory_error& e) {
        EXPECT_STREQ(e.what(), "Out of range pair index");
    }
    EXPECT_EQ(partners[1], (std::vector<int>{0, 4, 2}));  // what came before stays
    EXPECT_THROW(pairPartnerLists(params, {{-1, 2}}, partners), memory_error);
}

TEST(CameraPairs, SelectMatchedPairs) {
    MatchingParams params;
    KeypointMatches m;
    auto addRange = [&m](uint64_t a, uint64_t b, int valid, int rejected) {
        m.ranges.push_back({a, b, m.matches.size(), static_cast<uint64_t>(valid + rejected)});
        for (int i = 0; i < valid; ++i) m.matches.emplace_back(i, i);
        for (int i = 0; i < rejected; ++i) m.matches.emplace_back(~i, ~i);
    };
    addRange(2, 1, 12, 0);
    addRange(1, 2, 11, 3);
    addRange(0, 3, 9, 5);  // 9 valid: below the minimum
    addRange(4, 0, 0, 4);  // all rejected
    IndexPairs out = {{7, 7}};
    CoutCapture capture;
    selectMatchedPairs(params, m, out, 10);
    EXPECT_EQ(out, (IndexPairs{{1, 2}}));
    EXPECT_EQ(capture.text().rfind("1 pairs selected in ", 0), 0u) << capture.text();
    selectMatchedPairs(params, m, out, 0);
    EXPECT_EQ(out, (IndexPairs{{0, 3}, {0, 4}, {1, 2}}));
}

}  // namespace
}  // namespace quarvel
