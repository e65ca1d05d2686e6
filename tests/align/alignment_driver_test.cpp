#include "align/camera_block.h"
#include "core/absolute_orientation.h"
#include "support/alignment_scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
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
