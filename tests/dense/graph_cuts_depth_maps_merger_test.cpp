#include "dense/graph_cuts_depth_maps_merger.h"

#include "core/exceptions.h"
#include "core/progress.h"
#include "core/text_format.h"
#include "dense/depthmaps/depth_map_builder.h"
#include "dense/depthmaps/depth_map_merge.h"
#include "document/meta_data.h"
#include "document/raster/depth_maps.h"
#include "document/raster/encoded_images.h"
#include "support/temp_dir.h"
#include "support/terrain_scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quarvel {
namespace {

constexpr int kDownscale = 8;  // 320 x 240 photos give 40 x 30 depth maps

test::TerrainSceneOptions sceneOptions() {
    test::TerrainSceneOptions o;
    o.width = 320;
    o.height_px = 240;
    o.focal_mm = 3.2;
    o.points = 100;
    return o;
}

// The depth map of `camera` that a pair with `partner` might give: the true depths scaled by a
// per-partner error, with a band of holes whose place depends on the partner.
std::shared_ptr<DepthImage> pairDepth(const test::TerrainScene& scene,
                                      std::uint32_t camera,
                                      std::uint32_t partner) {
    const CameraTransform view = scene.camera(camera)->cameraTransform();
    const Calibration k = DepthMapBuilder::depthMapCalibration(view, kDownscale);
    auto image = std::make_shared<DepthImage>(k.width, k.height);
    image->calibration = k;
    image->transform = scene.camera(camera)->base()->transform();
    const float scale = 1.0f + 0.001f * static_cast<float>(partner);
    for (std::size_t y = 0; y < k.height; ++y)
        for (std::size_t x = 0; x < k.width; ++x) {
            const bool hole = (x + 3 * partner) % 17 < 2;
            image->data()[y * k.width + x] =
                hole ? 0.0f
                     : scale * static_cast<float>(test::terrainSceneTrueDepth(
                                   view, (x + 0.5) * kDownscale, (y + 0.5) * kDownscale));
        }
    return image;
}

CameraDepthPairs pairSet(const test::TerrainScene& scene,
                         std::uint32_t camera,
                         const std::vector<std::uint32_t>& partners) {
    CameraDepthPairs set;
    set.key = camera;
    for (std::uint32_t partner : partners)
        set.depths.push_back({partner, pairDepth(scene, camera, partner)});
    return set;
}

// Runs a merger over the pair sets and returns what reached its output.
std::vector<MergedDepthImageWithKey> runMerger(GraphCutsDepthMapsMerger& merger,
                                               const std::vector<CameraDepthPairs>& sets) {
    auto input = std::make_shared<BlockingQueue<CameraDepthPairs>>(2);
    auto output = std::make_shared<BlockingQueue<MergedDepthImageWithKey>>(2);
    merger.start(input, output);
    std::thread producer([&] {
        try {
            for (const CameraDepthPairs& set : sets) input->push(set);
            input->close();
        } catch (const std::exception&) {
            // Seen by the consumer and by join().
        }
    });
    std::vector<MergedDepthImageWithKey> out;
    MergedDepthImageWithKey item;
    try {
        while (output->pop(item)) out.push_back(item);
    } catch (const std::exception&) {
        producer.join();
        merger.join();
        throw;
    }
    producer.join();
    merger.join();
    return out;
}

void expectFiniteDepths(const DepthImage& image) {
    for (std::size_t i = 0; i < image.width * image.height; ++i) {
        ASSERT_TRUE(std::isfinite(image.data()[i])) << i;
        ASSERT_GE(image.data()[i], 0.0f) << i;
    }
}

TEST(GraphCutsDepthMapsMerger, MergesEachCameraAsMergingDirectlyDoesAndStoresIt) {
    test::TerrainScene scene = test::makeTerrainScene(sceneOptions());
    const std::vector<CameraDepthPairs> sets = {
        pairSet(scene, 1, {0, 2, 5}), CameraDepthPairs{4, {}}, pairSet(scene, 2, {3})};
    GraphCutsDepthMapsMerger merger(scene.frame, kDownscale, 1, true);
    const std::vector<MergedDepthImageWithKey> out = runMerger(merger, sets);

    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].key, 1u);
    EXPECT_EQ(out[1].key, 4u);
    EXPECT_EQ(out[2].key, 2u);
    EXPECT_FALSE(out[1].image);
    const std::shared_ptr<DepthMaps> stored = scene.frame->depthMaps();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored, merger.depthMaps());
    EXPECT_EQ(stored->cameraKeys(), (std::set<unsigned>{1, 2}));
    for (std::size_t i : {0u, 2u}) {
        SCOPED_TRACE(out[i].key);
        ASSERT_TRUE(out[i].image);
        const DepthImage& merged = *out[i].image;
        expectFiniteDepths(merged);
        // The same merge run here, with the partners' baselines.
        std::vector<std::shared_ptr<DepthImage>> images;
        std::vector<Camera*> cameras;
        for (const DepthImageWithKey& d : sets[i].depths) {
            images.push_back(d.image);
            cameras.push_back(scene.camera(d.key).get());
        }
        DepthImage direct;
        mergeDepthImages(images, &cameras, direct);
        ASSERT_EQ(merged.width, direct.width);
        ASSERT_EQ(merged.height, direct.height);
        EXPECT_TRUE(std::equal(direct.pixels.begin(), direct.pixels.end(), merged.data()));
        EXPECT_EQ(merged.calibration.f, images[0]->calibration.f);
        EXPECT_EQ(merged.transform, images[0]->transform);
        EXPECT_GT(merged.validCount(), merged.width * merged.height * 8 / 10);

        // The stored map decodes to the merged one within the 24-bit float encoding.
        const std::shared_ptr<DepthMap> map = stored->depthMap(out[i].key, false);
        ASSERT_TRUE(map);
        EXPECT_EQ(map->calibration.width, merged.width);
        EXPECT_EQ(map->calibration.f, merged.calibration.f);
        const typed_image<float> back = decodeImageF32(map->data);
        ASSERT_EQ(back.width, merged.width);
        ASSERT_EQ(back.height, merged.height);
        for (std::size_t y = 0; y < back.height; ++y)
            for (std::size_t x = 0; x < back.width; ++x) {
                const float want = merged.data()[y * merged.width + x];
                ASSERT_NEAR(back.row(y)[x], want, 1e-4f * want);
            }
    }
    const std::shared_ptr<MetaData> meta = stored->meta();
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->value("depth/depth_downscale"), "8");
    EXPECT_EQ(meta->value("depth/depth_filter_mode"), "1");
    EXPECT_GE(parseDouble(meta->value("depth/duration")), 0.0);
}

TEST(GraphCutsDepthMapsMerger, StoresIntoTheFrameOnlyWhenAsked) {
    struct Case {
        const char* name;
        bool with_item;
        bool store;
    };
    for (const Case& c :
         {Case{"closed without items", false, true}, Case{"not stored", true, false}}) {
        SCOPED_TRACE(c.name);
        test::TerrainScene scene = test::makeTerrainScene(sceneOptions());
        auto before = std::make_shared<DepthMaps>();
        scene.frame->setDepthMaps(before);
        std::vector<CameraDepthPairs> sets;
        if (c.with_item) sets.push_back(pairSet(scene, 3, {2}));
        GraphCutsDepthMapsMerger merger(scene.frame, 2, 0, c.store);
        const std::vector<MergedDepthImageWithKey> out = runMerger(merger, sets);
        ASSERT_EQ(out.size(), sets.size());
        if (c.with_item) {
            EXPECT_TRUE(out[0].image);
        }
        EXPECT_EQ(scene.frame->depthMaps(), c.store ? merger.depthMaps() : before);
        EXPECT_EQ(merger.depthMaps()->cameraKeys().size(), sets.size());
        if (!c.with_item) {
            EXPECT_EQ(merger.depthMaps()->meta()->value("depth/duration"), "0");
        }
    }
}

TEST(GraphCutsDepthMapsMerger, FailuresReachBothSidesAndJoin) {
    test::TerrainScene scene = test::makeTerrainScene(sceneOptions());
    auto before = std::make_shared<DepthMaps>();
    scene.frame->setDepthMaps(before);

    // The producer fails: the consumer and join see its exception.
    {
        GraphCutsDepthMapsMerger merger(scene.frame, 2, 0, true);
        auto input = std::make_shared<BlockingQueue<CameraDepthPairs>>(2);
        auto output = std::make_shared<BlockingQueue<MergedDepthImageWithKey>>(2);
        merger.start(input, output);
        try {
            throw std::runtime_error("Producer failed");
        } catch (...) {
            input->setError();
        }
        MergedDepthImageWithKey item;
        EXPECT_THROW(
            {
                while (output->pop(item)) {
                }
            },
            std::runtime_error);
        try {
            merger.join();
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Producer failed");
        }
    }

    // The consumer fails while the merger waits on a full output: join raises the consumer's
    // exception, which the merger copied into the input.
    {
        GraphCutsDepthMapsMerger merger(scene.frame, 2, 0, true);
        auto input = std::make_shared<BlockingQueue<CameraDepthPairs>>(4);
        auto output = std::make_shared<BlockingQueue<MergedDepthImageWithKey>>(1);
        merger.start(input, output);
        for (std::uint32_t key : {1u, 2u, 3u}) input->push(pairSet(scene, key, {0}));
        try {
            throw std::runtime_error("Consumer failed");
        } catch (...) {
            output->setError();
        }
        try {
            merger.join();
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Consumer failed");
        }
        EXPECT_TRUE(input->hasError());
    }

    // A partner camera missing from the frame.
    {
        GraphCutsDepthMapsMerger merger(scene.frame, 2, 0, true);
        CameraDepthPairs set = pairSet(scene, 1, {0});
        set.depths[0].key = 99;
        try {
            runMerger(merger, {set});
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Null camera");
        }
    }
    EXPECT_EQ(scene.frame->depthMaps(), before);
}

}  // namespace
}  // namespace quarvel
