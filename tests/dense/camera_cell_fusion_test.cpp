#include "dense/camera_cell_fusion.h"

#include "core/exceptions.h"
#include "core/parallel.h"
#include "dense/depth_pipeline_items.h"
#include "support/depth_scene.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quarvel {
namespace {

class CameraCellFusion : public ::testing::Test {
protected:
    void SetUp() override {
        test::DepthSceneOptions options;
        options.columns = options.rows = 1;
        options.width = 40;
        options.height = 30;
        options.focal = 32;
        options.tiePoints = 0;
        options.photoFolder = dir_.path();
        scene_ = test::makeDepthScene(options);
        depth_ = DepthImage(40, 30);
        std::copy(scene_.depths[0].data, scene_.depths[0].data + 1200, depth_.data());
        depth_.transform = scene_.poses[0];
        depth_.calibration = scene_.lens;
        depth_.calibration.type = kCameraFrameNoDistortion;
        region_.center = {20, 20, 0};
        region_.size = {100, 100, 100};
        key_ = static_cast<unsigned>(scene_.frame->cameras().front()->key());
    }

    test::TempDir dir_;
    test::DepthScene scene_;
    DepthImage depth_;
    oriented_bbox3<double> region_;
    unsigned key_ = 0;
};

TEST_F(CameraCellFusion, CellsFuseIntoSurfacePointsWithTheirColours) {
    const any_image photo = any_image::fromTypedImage(scene_.photos[0]);
    const FusedCameraPoints fused =
        accumulateCamera(*scene_.frame, region_, 2, key_, depth_, photo);
    // 20 x 15 cells; the outer pixels of the image have no full triangle fan but still belong
    // to cells with inner pixels.
    EXPECT_EQ(fused.points.size(), 300u);
    ASSERT_EQ(fused.weights.size(), fused.points.size());
    ASSERT_EQ(fused.colors.size(), fused.points.size());
    EXPECT_EQ(fused.colors.channelCount(), 3);
    // Cells on the surface give surface points; only cells across the roof edge average the
    // roof with the ground.
    size_t on_surface = 0;
    for (size_t i = 0; i < fused.points.size(); ++i) {
        const opoint3<float>& p = fused.points[i];
        on_surface += test::sceneDistance({p.x, p.y, p.z}) < 0.1 * scene_.footprint;
        EXPECT_GT(fused.weights[i], 0);
        EXPECT_LE(fused.weights[i], 4);
    }
    EXPECT_GT(on_surface, 270u);
    // Thread count does not change the result or its order.
    FusedCameraPoints single;
    {
        ThreadCountScope one(1);
        single = accumulateCamera(*scene_.frame, region_, 2, key_, depth_, photo);
    }
    ASSERT_EQ(single.points.size(), fused.points.size());
    for (size_t i = 0; i < fused.points.size(); ++i) {
        EXPECT_EQ(single.points[i].x, fused.points[i].x);
        EXPECT_EQ(single.weights[i], fused.weights[i]);
    }
    EXPECT_EQ(single.colors.bytes(), fused.colors.bytes());
}

TEST_F(CameraCellFusion, RegionAndInputsLimitTheResult) {
    // Without colours the colour array stays empty.
    const FusedCameraPoints plain =
        accumulateCamera(*scene_.frame, region_, 3, key_, depth_, any_image());
    EXPECT_EQ(plain.points.size(), 140u);  // 14 x 10 cells
    EXPECT_EQ(plain.colors.size(), 0u);
    // A region beside the scene keeps nothing; an empty depth map gives an empty record.
    oriented_bbox3<double> away = region_;
    away.center = {500, 0, 0};
    EXPECT_TRUE(accumulateCamera(*scene_.frame, away, 2, key_, depth_, any_image()).points.empty());
    EXPECT_TRUE(accumulateCamera(*scene_.frame, region_, 2, key_, DepthImage(), any_image())
                    .points.empty());

    typed_image<unsigned char> wide(41, 30, 3);
    EXPECT_THROW(
        accumulateCamera(*scene_.frame, region_, 2, key_, depth_, any_image::fromTypedImage(wide)),
        image_size_mismatch);
    EXPECT_THROW(accumulateCamera(*scene_.frame, region_, 2, 9999, depth_, any_image()),
                 null_camera);
}

TEST(DepthPipelineItems, PairImagesSortByPartnerKey) {
    CameraDepthPairs pairs{7, {{9, nullptr}, {2, nullptr}, {5, nullptr}}};
    std::sort(pairs.depths.begin(), pairs.depths.end(), depthImageKeyLess);
    EXPECT_EQ(pairs.depths[0].key, 2u);
    EXPECT_EQ(pairs.depths[2].key, 9u);
    const MergedDepthImageWithKey none{3, nullptr};
    EXPECT_FALSE(none.image);
}

}  // namespace
}  // namespace quarvel
