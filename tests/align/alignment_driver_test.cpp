#include "align/camera_block.h"
#include "core/absolute_orientation.h"
#include "core/rotation.h"
#include "support/alignment_scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

namespace quarvel {
namespace {

// 50 cameras over a 100 x 100 area with relief, 5,000 ground points, 0.5 px noise, one match in
// five wrong; the focal length starts 5% off.
TEST(AlignmentDriver, SyntheticBlockAlignsToItsTrueGeometry) {
    std::srand(1);
    test::AlignmentSceneOptions options;
    options.initialFocal = 3675;
    test::AlignmentScene scene = test::makeAlignmentScene(options);
    CameraBlock& b = scene.block;
    ASSERT_TRUE(b.alignCameras(test::alignmentSceneSettings(), nullptr));

    std::vector<vector3<double>> found;
    std::vector<vector3<double>> truth;
    for (std::size_t i = 0; i < b.cameras.size(); ++i) {
        if (!b.cameras[i].aligned) continue;
        found.push_back(b.stations[b.cameras[i].stationIndex].center);
        truth.push_back(scene.centres[i]);
    }
    EXPECT_EQ(found.size(), 50u);
    matrix4x4<double> T;
    ASSERT_TRUE(
        absoluteOrientation(T, found.data(), truth.data(), found.size(), nullptr, true, nullptr));
    double worst = 0;
    for (std::size_t i = 0; i < found.size(); ++i) {
        worst = std::max(worst, (T.transformPoint(found[i]) - truth[i]).norm());
    }
    const double scene_size = 100;
    EXPECT_LT(worst, 1e-3 * scene_size);
    EXPECT_NEAR(b.sensors[0].calibration.f, 3500, 3.5);
}

// Camera positions measured by GNSS in a world frame (rotated, scaled, shifted, 5 cm noise): the
// aligned block carries the chunk transform that puts its cameras on their references.
TEST(AlignmentDriver, CameraReferencesGeoreferenceTheBlock) {
    std::srand(2);
    test::AlignmentSceneOptions options;
    options.rows = 3;
    options.points = 3000;
    test::AlignmentScene scene = test::makeAlignmentScene(options);
    CameraBlock& b = scene.block;
    const matrix3x3<double> R = rotationFromVector({0.02, -0.01, 1.1});
    const vector3<double> t(500000, 4980000, 250);
    const double s = 0.5;
    std::mt19937 rng(4);
    std::normal_distribution<double> gnss(0, 0.05);
    for (std::size_t i = 0; i < b.cameras.size(); ++i) {
        SFM::Camera& c = b.cameras[i];
        c.hasLocationReference = true;
        c.referenceLocation =
            R * scene.centres[i] * s + t + vector3<double>(gnss(rng), gnss(rng), gnss(rng));
        c.locationWeight = matrix3x3<double>::identityMatrix() * (1 / 0.05);
    }
    ASSERT_TRUE(b.alignCameras(test::alignmentSceneSettings(), nullptr));
    ASSERT_TRUE(b.hasChunkTranslation && b.hasChunkRotation && b.hasChunkScale);
    double worst = 0;
    for (const SFM::Camera& c : b.cameras) {
        ASSERT_TRUE(c.aligned);
        const vector3<double> world =
            b.chunkRotation * b.stations[c.stationIndex].center * b.chunkScale + b.chunkTranslation;
        worst = std::max(worst, (world - c.referenceLocation).norm());
    }
    EXPECT_LT(worst, 0.25);
}

TEST(AlignmentDriver, EmptyBlocksAndBlocksWithoutPairs) {
    CameraBlock empty;
    EXPECT_FALSE(empty.alignCameras(test::alignmentSceneSettings(), nullptr));
    test::AlignmentSceneOptions options;
    options.points = 200;
    CameraBlock lonely = test::makeAlignmentScene(options).block;
    lonely.obs.clear();
    lonely.ofs.assign(lonely.tracks.size() + 1, 0);
    EXPECT_FALSE(lonely.alignCameras(test::alignmentSceneSettings(), nullptr));
    for (const SFM::Camera& c : lonely.cameras) EXPECT_FALSE(c.aligned);
}

}  // namespace
}  // namespace quarvel
