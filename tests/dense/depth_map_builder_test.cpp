#include "dense/depthmaps/depth_map_builder.h"

#include "core/parallel.h"
#include "core/progress.h"
#include "dense/depthmaps/camera_pair_graph.h"
#include "dense/depthmaps/depth_map_builder_cache.h"
#include "dense/depthmaps/disparity_range_estimator.h"
#include "dense/depthmaps/warp_calib_projection.h"
#include "document/pointcloud/point_cloud_cache.h"
#include "image/formats/image_format.h"
#include "support/cout_capture.h"
#include "support/temp_dir.h"
#include "support/terrain_scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace quarvel {
namespace {

using CoutSilencer = test::CoutCapture;

test::TerrainSceneOptions renderedOptions() {
    test::TerrainSceneOptions o;
    o.width = 320;
    o.height_px = 240;
    o.focal_mm = 3.2;  // f = 320 px
    o.points = 600;
    return o;
}

// The photos of the synthetic chunk, rendered once for every test of this file.
struct RenderedPhotos {
    test::TempDir dir;
    std::map<std::uint32_t, std::string> paths;

    static const RenderedPhotos& get() {
        static const RenderedPhotos photos;
        return photos;
    }

private:
    RenderedPhotos() {
        const test::TerrainScene scene = test::makeTerrainScene(renderedOptions());
        for (std::uint32_t key : DepthMapBuilder::usableCameraKeys(scene.frame)) {
            paths[key] = dir.file("photo" + std::to_string(key) + ".png");
            EXPECT_TRUE(saveImage(paths[key],
                                  any_image::fromTypedImage(test::renderTerrainScenePhoto(
                                      scene.camera(key)->cameraTransform())),
                                  {}));
        }
    }
};

// The synthetic chunk with its rendered photos, planned as a depth-map run does.
struct RenderedRun {
    test::TempDir dir;
    test::TerrainScene scene = test::makeTerrainScene(renderedOptions());
    PointCloudCache cache{scene.cloud, 16};
    TrackPointTable table;
    CameraPairGraph graph;
    DepthMapBuilder builder;
    std::set<std::uint32_t> keys;

    RenderedRun() {
        keys = DepthMapBuilder::usableCameraKeys(scene.frame);
        for (std::uint32_t key : keys) {
            auto photo = std::make_shared<Photo>();
            photo->setPath(RenderedPhotos::get().paths.at(key));
            scene.camera(key)->setPhoto(photo);
        }
        builder.params.pointThreshold = 20;
        builder.params.maxNeighbors = 3;
        DepthMapBuilder::trackPoints(scene.cloud, table);
        graph.build(scene.frame, keys, cache, builder.params.region);
    }

    DepthMapBuilder::WorkItem plan(std::uint32_t key) {
        DisparityRangeEstimator estimator;
        DepthMapBuilder::WorkItem item;
        builder.buildWorkItem(scene.frame,
                              scene.frame->camerasByKeys(keys),
                              scene.camera(key),
                              item,
                              estimator,
                              graph,
                              table,
                              cache);
        return item;
    }
};

// Relative depth errors of the valid samples against the rendered terrain.
std::vector<double> relativeErrors(const DepthMapBuffer& depth,
                                   const CameraTransform& camera,
                                   int downscale) {
    std::vector<double> errors;
    for (std::size_t y = 0; y < depth.height; ++y)
        for (std::size_t x = 0; x < depth.width; ++x) {
            const float d = depth.samples[y * depth.width + x];
            EXPECT_TRUE(std::isfinite(d));
            if (d == 0) continue;
            const double truth =
                test::terrainSceneTrueDepth(camera, (x + 0.5) * downscale, (y + 0.5) * downscale);
            errors.push_back(std::fabs(d - truth) / truth);
        }
    return errors;
}

double quantile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(q * double(v.size() - 1))];
}

TEST(DepthMapBuilder, MergedDepthMapMatchesTheRenderedTerrain) {
    // Four threads: on a machine shared with other builds, many short parallel loops on every
    // core cost more in waiting than they gain.
    ThreadCountScope threads(4);
    RenderedRun run;
    // Half resolution keeps the test quick; disparities still reach about 30 pixels.
    run.builder.params.downscale = 2;
    run.builder.setCache(std::make_shared<DepthMapBuilderCache>(2, 64u << 20));
    const DepthMapBuilder::WorkItem item = run.plan(1);
    ASSERT_EQ(item.pairs.size(), 3u);
    DepthMapBuffer depth;
    std::string text;
    {
        CoutSilencer silence;
        run.builder.buildDepthMap(
            run.scene.frame, item, depth, run.table, run.cache, ProgressCallback());
        text = silence.text();
    }

    EXPECT_NE(text.find("timings: rectify: "), std::string::npos);
    const CameraTransform camera = run.scene.camera(1)->cameraTransform();
    ASSERT_EQ(depth.width, 160u);
    ASSERT_EQ(depth.height, 120u);
    const std::vector<double> errors = relativeErrors(depth, camera, 2);
    EXPECT_GT(errors.size(), depth.width * depth.height * 6 / 10);
    const double median = quantile(errors, 0.5), p95 = quantile(errors, 0.95);
    std::cout << "depth map of camera 1: " << errors.size() << " samples, median relative error "
              << median << ", 95th percentile " << p95 << std::endl;
    EXPECT_LT(median, 0.005);
    EXPECT_LT(p95, 0.02);
    EXPECT_GT(run.builder.workCount(), 0);
}

TEST(DepthMapBuilder, PairDepthMapDoesNotDependOnTheThreadCount) {
    RenderedRun run;
    run.builder.params.downscale = 2;
    run.builder.setCache(std::make_shared<DepthMapBuilderCache>(2, 64u << 20));
    const DepthMapBuilder::WorkItem item = run.plan(2);
    ASSERT_FALSE(item.pairs.empty());
    DepthMapBuffer one, many;
    CoutSilencer silence;
    {
        ThreadCountScope threads(1);
        run.builder.buildPairDepthMap(
            run.scene.frame, item.pairs[0], one, run.table, run.cache, ProgressCallback());
    }
    {
        ThreadCountScope threads(4);
        run.builder.buildPairDepthMap(
            run.scene.frame, item.pairs[0], many, run.table, run.cache, ProgressCallback());
    }
    ASSERT_EQ(one.samples.size(), many.samples.size());
    EXPECT_TRUE(one.samples == many.samples);
    const std::vector<double> errors =
        relativeErrors(one, run.scene.camera(2)->cameraTransform(), 2);
    EXPECT_GT(errors.size(), one.samples.size() / 3);
    EXPECT_LT(quantile(errors, 0.5), 0.01);
}

TEST(DepthMapBuilder, BadWorkGivesItsMessageAndLeavesTheResultAlone) {
    RenderedRun run;
    DepthMapBuffer depth;
    depth.resize(3, 3);
    // No photo cache set: a work item without pairs must fail before any photo is asked for.
    try {
        run.builder.buildDepthMap(run.scene.frame,
                                  DepthMapBuilder::WorkItem(),
                                  depth,
                                  run.table,
                                  run.cache,
                                  ProgressCallback());
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Empty image pairs list");
    }
    DepthMapBuilder::WorkItem item = run.plan(1);
    ASSERT_FALSE(item.pairs.empty());
    DepthMapBuilder::WarpPair wrong = item.pairs[0];
    ++wrong.width;
    try {
        run.builder.computePairDepth(run.scene.frame,
                                     wrong,
                                     any_image(),
                                     any_image(),
                                     depth,
                                     run.table,
                                     run.cache,
                                     ProgressCallback());
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Wrong warp size");
    }
    run.builder.setCache(std::make_shared<DepthMapBuilderCache>(0, 64u << 20));
    const auto partner = run.scene.camera(item.pairs[0].partnerKey);
    partner->photo()->setPath(run.dir.file("gone.png"));
    try {
        run.builder.buildDepthMap(
            run.scene.frame, item, depth, run.table, run.cache, ProgressCallback());
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Can't load image: " + run.dir.file("gone.png"));
    }
    EXPECT_EQ(depth.width, 3u);
    EXPECT_EQ(depth.samples.size(), 9u);
}

TEST(DepthMapBuilder, DepthMapCalibrationScalesTheUndistortedModel) {
    Calibration k(kCameraFrame, 6000, 4000);
    k.f = 5000;
    k.cx = 12;
    k.cy = -8;
    k.brown.k1 = 0.1;
    const double region[4] = {0, 0, 6000, 4000};
    CameraTransform camera(matrix4x4<double>::identityMatrix(), k, RollingShutter(), region);
    struct Case {
        int downscale;
        std::uint64_t width, height;
    };
    for (const Case& c : {Case{4, 1500, 1000}, Case{7, 857, 571}}) {
        SCOPED_TRACE(c.downscale);
        const Calibration d = DepthMapBuilder::depthMapCalibration(camera, c.downscale);
        EXPECT_EQ(d.width, c.width);
        EXPECT_EQ(d.height, c.height);
        EXPECT_DOUBLE_EQ(d.f, 5000.0 / c.downscale);
        EXPECT_DOUBLE_EQ(d.cx, 12.0 / c.downscale);
        EXPECT_DOUBLE_EQ(d.cy, -8.0 / c.downscale);
        EXPECT_EQ(d.brown.k1, 0.0);
    }
}

}  // namespace
}  // namespace quarvel

namespace quarvel {
namespace {

TEST(DepthMapBuilder, WarpedRectificationKeepsPairDepthsTrue) {
    ThreadCountScope threads(4);
    RenderedRun run;
    run.builder.params.downscale = 2;
    run.builder.params.optimizeRange = true;
    run.builder.setCache(std::make_shared<DepthMapBuilderCache>(2, 64u << 20));
    const DepthMapBuilder::WorkItem item = run.plan(5);
    ASSERT_FALSE(item.pairs.empty());
    const DepthMapBuilder::WarpPair& pair = item.pairs[0];
    // The fitted warp narrowed this pair's range, so the whole pipeline runs warped.
    EXPECT_NE(pair.calib.fourier.c[kWarpOffset], 0.0);
    DepthMapBuffer depth;
    CoutSilencer silence;
    run.builder.buildPairDepthMap(
        run.scene.frame, pair, depth, run.table, run.cache, ProgressCallback());
    const std::vector<double> errors =
        relativeErrors(depth, run.scene.camera(5)->cameraTransform(), 2);
    EXPECT_GT(errors.size(), depth.samples.size() / 3);
    EXPECT_LT(quantile(errors, 0.5), 0.005);
    EXPECT_LT(quantile(errors, 0.95), 0.02);
}

}  // namespace
}  // namespace quarvel
