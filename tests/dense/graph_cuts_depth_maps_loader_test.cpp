#include "dense/depthmaps/graph_cuts_depth_maps_loader.h"

#include "core/exceptions.h"
#include "core/progress.h"
#include "document/archive.h"
#include "document/raster/depth_maps.h"
#include "document/raster/encoded_images.h"
#include "support/recording_progress.h"
#include "support/temp_dir.h"
#include "support/terrain_scene.h"
#include "support/zip_archives.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quarvel {
namespace {

test::TerrainSceneOptions sceneOptions() {
    test::TerrainSceneOptions o;
    o.points = 100;
    return o;
}

std::vector<MergedDepthImageWithKey> runLoader(const std::shared_ptr<Frame>& frame,
                                               const std::set<std::uint32_t>& announced,
                                               const std::vector<unsigned>& keys,
                                               const ProgressCallback& progress) {
    GraphCutsDepthMapsLoader loader(frame, announced);
    auto input = std::make_shared<BlockingQueue<unsigned>>(2);
    auto output = std::make_shared<BlockingQueue<MergedDepthImageWithKey>>(2);
    loader.start(input, output, progress);
    std::thread feeder([&] {
        try {
            for (unsigned key : keys) input->push(key);
            input->close();
        } catch (const std::exception&) {
            // Seen by the consumer and by wait().
        }
    });
    std::vector<MergedDepthImageWithKey> out;
    MergedDepthImageWithKey item;
    try {
        while (output->pop(item)) out.push_back(item);
    } catch (const std::exception&) {
        feeder.join();
        loader.wait();
        throw;
    }
    feeder.join();
    loader.wait();
    return out;
}

std::shared_ptr<DepthMap> storedMap(const typed_image<float>& image, const Calibration& k) {
    auto map = std::make_shared<DepthMap>();
    encodeImageF32(map->data, image);
    map->calibration = k;
    return map;
}

typed_image<float> sampleDepth(std::size_t w, std::size_t h, float base) {
    typed_image<float> image(w, h, 1);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) image.row(y)[x] = base + 0.5f * x + 0.25f * y;
    return image;
}

Calibration depthCalibration(std::size_t w, std::size_t h) {
    Calibration k(kCameraFrame, w, h);
    k.f = 40;
    k.cx = 0.5;
    return k;
}

TEST(GraphCutsDepthMapsLoader, ReturnsTheStoredMapsAsTheKeysArrive) {
    test::TerrainScene scene = test::makeTerrainScene(sceneOptions());
    auto maps = std::make_shared<DepthMaps>();
    typed_image<float> three = sampleDepth(8, 6, 10);
    // Values no depth can have are marked as missing.
    three.row(1)[1] = std::numeric_limits<float>::quiet_NaN();
    three.row(2)[2] = std::numeric_limits<float>::infinity();
    three.row(3)[3] = -4;
    three.row(4)[4] = 0;
    maps->setDepthMap(3, storedMap(three, depthCalibration(8, 6)));
    maps->setDepthMap(1, storedMap(sampleDepth(5, 4, 20), depthCalibration(5, 4)));
    scene.frame->setDepthMaps(maps);

    test::RecordingProgress progress;
    const std::vector<MergedDepthImageWithKey> out =
        runLoader(scene.frame, {0, 1, 2, 3}, {3, 2, 1}, progress);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].key, 3u);
    EXPECT_EQ(out[1].key, 2u);
    EXPECT_EQ(out[2].key, 1u);
    EXPECT_FALSE(out[1].image);
    EXPECT_EQ(progress.values, (std::vector<double>{25, 50, 75}));
    for (std::size_t i : {0u, 2u}) {
        SCOPED_TRACE(out[i].key);
        ASSERT_TRUE(out[i].image);
        const DepthImage& image = *out[i].image;
        const std::shared_ptr<DepthMap> map = maps->depthMap(out[i].key, false);
        const typed_image<float> decoded = decodeImageF32(map->data);
        ASSERT_EQ(image.width, decoded.width);
        ASSERT_EQ(image.height, decoded.height);
        EXPECT_EQ(image.calibration.f, map->calibration.f);
        EXPECT_EQ(image.calibration.cx, map->calibration.cx);
        EXPECT_EQ(image.transform, scene.camera(out[i].key)->base()->transform());
        for (std::size_t y = 0; y < image.height; ++y)
            for (std::size_t x = 0; x < image.width; ++x) {
                const float stored = decoded.row(y)[x];
                const float want = std::isfinite(stored) && stored >= 0 ? stored : 0.0f;
                EXPECT_EQ(image.data()[y * image.width + x], want) << x << ", " << y;
            }
    }
    EXPECT_EQ(out[0].image->data()[1 * 8 + 1], 0.0f);
    EXPECT_EQ(out[0].image->data()[3 * 8 + 3], 0.0f);
    EXPECT_EQ(out[0].image->data()[5 * 8 + 7], 10 + 3.5f + 1.25f);
}

TEST(GraphCutsDepthMapsLoader, ReportsNothingWithoutAnnouncedKeys) {
    test::TerrainScene scene = test::makeTerrainScene(sceneOptions());
    auto maps = std::make_shared<DepthMaps>();
    maps->setDepthMap(1, storedMap(sampleDepth(5, 4, 20), depthCalibration(5, 4)));
    scene.frame->setDepthMaps(maps);
    test::RecordingProgress progress;
    const std::vector<MergedDepthImageWithKey> out = runLoader(scene.frame, {}, {1}, progress);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0].image);
    EXPECT_TRUE(progress.values.empty());
}

TEST(GraphCutsDepthMapsLoader, EndsWithTheInputOrFailsBeforeTheFirstKey) {
    struct Case {
        const char* name;
        bool frame;
        bool depth_maps;
        const char* message;  // null: no failure
    };
    for (const Case& c : {Case{"input closed at once", true, true, nullptr},
                          Case{"no depth maps", true, false, "Null depth maps"},
                          Case{"no frame", false, false, "Null frame"}}) {
        SCOPED_TRACE(c.name);
        test::TerrainScene scene = test::makeTerrainScene(sceneOptions());
        if (c.depth_maps) scene.frame->setDepthMaps(std::make_shared<DepthMaps>());
        test::RecordingProgress progress;
        const std::vector<unsigned> keys =
            c.message ? std::vector<unsigned>{1} : std::vector<unsigned>{};
        try {
            const auto out = runLoader(c.frame ? scene.frame : nullptr, {1, 2}, keys, progress);
            EXPECT_EQ(c.message, nullptr);
            EXPECT_TRUE(out.empty());
        } catch (const std::runtime_error& e) {
            ASSERT_NE(c.message, nullptr) << e.what();
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_TRUE(progress.values.empty());
    }
}

TEST(GraphCutsDepthMapsLoader, RejectsStoredDataThatDoesNotFit) {
    test::useZipArchives();
    struct Case {
        const char* name;
        std::string bytes;  // empty: a well-formed depth map
        Calibration calibration;
        bool truncate_after_reading;
        bool block_message;  // "Can't read project: <block>", else "Image size mismatch"
    };
    std::string good;
    encodeImageF32(good, sampleDepth(8, 6, 10));
    for (const Case& c :
         {Case{"bytes that are no image",
               "not an image at all",
               depthCalibration(8, 6),
               false,
               true},
          Case{"entry changed after the document was read", "", depthCalibration(8, 6), true, true},
          Case{"calibration of another size", "", depthCalibration(16, 12), false, false}}) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        test::TerrainScene scene = test::makeTerrainScene(sceneOptions());
        DepthMaps maps;
        auto map = std::make_shared<DepthMap>();
        map->data = c.bytes.empty() ? good : c.bytes;
        map->calibration = c.calibration;
        maps.setDepthMap(2, map);
        const std::string archive = dir.file("depth_maps/depth_maps.zip");
        maps.saveAs(archive, ProgressCallback());
        auto stored = std::make_shared<DepthMaps>(archive);
        stored->load();
        ASSERT_EQ(stored->loadedBlocks().size(), 1u);
        const std::string block = stored->blocks()[0]->path();
        ASSERT_TRUE(stored->loadedBlocks()[0]->hasDepthMap(2));
        if (c.truncate_after_reading) {
            // The block archive is rewritten with a shorter entry than its document recorded.
            std::unique_ptr<ArchiveInput> in = openArchive(block);
            std::vector<std::pair<std::string, std::string>> entries;
            for (const std::string& name : in->entryNames())
                entries.emplace_back(name, in->readEntry(name));
            in.reset();
            std::unique_ptr<ArchiveOutput> out = createArchive(block);
            for (auto& entry : entries) {
                if (entry.first != "doc.xml") entry.second.resize(entry.second.size() / 2);
                out->writeEntry(entry.first, entry.second, false);
            }
            out->commit();
        }
        scene.frame->setDepthMaps(stored);
        try {
            runLoader(scene.frame, {2}, {2}, ProgressCallback());
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            const std::string want =
                c.block_message ? "Can't read project: " + block : "Image size mismatch";
            EXPECT_EQ(std::string(e.what()), want);
        }
    }
}

}  // namespace
}  // namespace quarvel
