#include "document/raster/depth_maps.h"

#include "core/exceptions.h"
#include "core/progress.h"
#include "document/meta_data.h"
#include "document/raster/encoded_images.h"
#include "raster_archive_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <string>

namespace quarvel {
namespace {

typed_image<float> depthImage(float base, size_t w = 6, size_t h = 4) {
    typed_image<float> image(w, h, 1);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) image.row(y)[x] = x == 0 ? 0.0f : base + 0.25f * x + y;
    return image;
}

Calibration calibration(double f) {
    Calibration c(kCameraFrame, 6, 4);
    c.f = f;
    c.cx = 0.5;
    c.cy = -0.25;
    c.brown.k1 = 0.01;
    return c;
}

std::shared_ptr<DepthMap> makeDepthMap(const std::string& bytes, double f) {
    auto m = std::make_shared<DepthMap>();
    m->data = bytes;
    m->calibration = calibration(f);
    return m;
}

struct Expected {
    std::string bytes;
    double f;
};

class DepthMapsTest : public test::RasterArchiveTest {
protected:
    void SetUp() override {
        RasterArchiveTest::SetUp();
        makeFolders(dir.file("frame"));
        makeFolders(dir.file("project.files/0/0"));
    }

    // Depth maps of cameras 3 and 4 (OpenEXR) and 9 (bytes of a JPEG file).
    std::shared_ptr<DepthMaps> makeDepthMaps() {
        auto maps = std::make_shared<DepthMaps>();
        for (unsigned int key : {3u, 4u}) {
            std::string bytes;
            encodeImageF32(bytes, depthImage(static_cast<float>(key)));
            expected[key] = {bytes, 1000.0 + key};
        }
        expected[9] = {std::string("\xFF\xD8 jpeg depth", 13), 1009.0};
        for (const auto& e : expected)
            maps->setDepthMap(e.first, makeDepthMap(e.second.bytes, e.second.f));
        auto meta = std::make_shared<MetaData>();
        meta->setValue("depth/depth_downscale", "4");
        maps->setMeta(meta);
        return maps;
    }

    std::string archive() const { return dir.file("frame/depth_maps/depth_maps.zip"); }

    // Every depth map read back through a new asset, with its focal length.
    void expectStored(const std::string& path, const std::map<unsigned int, Expected>& want) {
        DepthMaps stored(path);
        stored.load();
        EXPECT_EQ(stored.cameraKeys().size(), want.size());
        for (const auto& e : want) {
            SCOPED_TRACE(e.first);
            const std::shared_ptr<DepthMap> m = stored.depthMap(e.first, false);
            ASSERT_TRUE(m);
            EXPECT_EQ(m->data, e.second.bytes);
            EXPECT_EQ(m->calibration.f, e.second.f);
            EXPECT_EQ(m->calibration.cx, 0.5);
            EXPECT_EQ(m->calibration.brown.k1, 0.01);
        }
    }

    std::map<unsigned int, Expected> expected;
};

TEST_F(DepthMapsTest, SurvivesSaveAndReloadExactly) {
    std::shared_ptr<DepthMaps> maps = makeDepthMaps();
    EXPECT_EQ(maps->unsavedDataSize(),
              1 + expected[3].bytes.size() + expected[4].bytes.size() + expected[9].bytes.size());
    maps->saveAs(archive(), ProgressCallback());
    EXPECT_EQ(maps->unsavedDataSize(), 0u);

    // The new block is written as data0.zip beside the asset archive and listed relatively.
    const std::string block = dir.file("frame/depth_maps/data0.zip");
    EXPECT_EQ(entryNames(block), (std::set<std::string>{"d3.exr", "d4.exr", "d9", "doc.xml"}));
    const std::string doc = readEntry(archive(), "doc.xml");
    EXPECT_NE(doc.find("path=\"data0.zip\""), std::string::npos) << doc;

    expectStored(archive(), expected);
    DepthMaps stored(archive());
    stored.load();
    EXPECT_EQ(stored.meta()->value("depth/depth_downscale"), "4");
    EXPECT_EQ(stored.unsavedDataSize(), 0u);
    const std::vector<std::shared_ptr<DepthMapsBlock>> blocks = stored.blocks();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0]->path(), block);

    // The decoded depth equals what was encoded (PXR24 keeps these values, zeros stay zero).
    const typed_image<float> back = decodeImageF32(stored.depthMap(3, false)->data);
    ASSERT_FALSE(back.empty());
    EXPECT_EQ(back.row(0)[0], 0.0f);
    EXPECT_NEAR(back.row(2)[3], depthImage(3).row(2)[3], 1e-3);
}

TEST_F(DepthMapsTest, BlocksInSiblingFoldersAreFoundAgain) {
    // A block archive written by processing into a sibling folder of the asset's folder.
    auto block = std::make_shared<DepthMapsBlock>();
    std::string bytes;
    encodeImageF32(bytes, depthImage(7));
    block->setDepthMap(7, makeDepthMap(bytes, 707));
    block->saveAs(dir.file("frame/depth_maps.1/part.zip"), ProgressCallback());

    std::shared_ptr<DepthMaps> maps = makeDepthMaps();
    maps->addBlock(dir.file("frame/depth_maps.1/part.zip"));
    maps->saveAs(archive(), ProgressCallback());
    const std::string doc = readEntry(archive(), "doc.xml");
    EXPECT_NE(doc.find("path=\"../depth_maps.1/part.zip\""), std::string::npos) << doc;

    DepthMaps stored(archive());
    stored.load();
    // A key held by the second block only; without cache its entry stays unread.
    EXPECT_EQ(stored.depthMap(7, false)->data, bytes);
    EXPECT_FALSE(stored.blocks()[1]->depthMapEntry(7)->loaded);
    expected[7] = {bytes, 707};
    expectStored(archive(), expected);
}

// Removing or remapping cameras changed only the tables: the block archives kept the removed
// depth maps and a remapped set vanished or came back under the old keys after reloading.
TEST_F(DepthMapsTest, RemovalAndRemapSurviveSaveAcrossBlocks) {
    std::shared_ptr<DepthMaps> maps = makeDepthMaps();
    auto second = std::make_shared<DepthMapsBlock>();
    std::string bytes;
    encodeImageF32(bytes, depthImage(5));
    second->setDepthMap(5, makeDepthMap(bytes, 1005));
    second->saveAs(dir.file("frame/depth_maps/extra.zip"), ProgressCallback());
    maps->addBlock(dir.file("frame/depth_maps/extra.zip"));
    maps->saveAs(archive(), ProgressCallback());
    expected[5] = {bytes, 1005};

    {
        DepthMaps stored(archive());  // never loaded: the removal reads the documents first
        stored.removeCameras({4, 5}, ProgressCallback());
        EXPECT_TRUE(stored.isModified());
        stored.saveAs(archive(), ProgressCallback());
    }
    std::map<unsigned int, Expected> left = expected;
    left.erase(4);
    left.erase(5);
    expectStored(archive(), left);

    {
        DepthMaps stored(archive());
        stored.remapCameras({{3, 30}, {9, 90}});
        stored.saveAs(archive(), ProgressCallback());
        const std::vector<std::shared_ptr<DepthMapsBlock>> blocks = stored.blocks();
        ASSERT_EQ(blocks.size(), 2u);
        EXPECT_EQ(blocks[0]->cameraKeys(), (std::set<unsigned int>{30, 90}));
        EXPECT_TRUE(blocks[1]->cameraKeys().empty());
    }
    expectStored(archive(), {{30, expected[3]}, {90, expected[9]}});
}

TEST_F(DepthMapsTest, NewBlockNamesNeverOverwriteOtherFiles) {
    createDirectory(dir.file("frame"));
    createDirectory(dir.file("frame/depth_maps"));
    std::ofstream(dir.file("frame/depth_maps/data0.zip")) << "someone else's file";
    makeDepthMaps()->saveAs(archive(), ProgressCallback());
    std::ifstream untouched(dir.file("frame/depth_maps/data0.zip"));
    std::string text;
    std::getline(untouched, text);
    EXPECT_EQ(text, "someone else's file");
    EXPECT_TRUE(exists(dir.file("frame/depth_maps/data1.zip")));
    expectStored(archive(), expected);
}

TEST_F(DepthMapsTest, CraftedBlockPathsTouchNothingOutside) {
    // A project folder inside the test folder, and a file beside it that must survive.
    const std::string victim = dir.file("victim.zip");
    writeArchive(victim, {{"doc.xml", "<depth_maps version=\"1.2.0\"/>"}});
    const std::string before = readEntry(victim, "doc.xml");
    const std::string asset = dir.file("project.files/0/0/depth_maps/depth_maps.zip");

    const std::vector<std::string> crafted = {"../../../../victim.zip",
                                              "../../../../../tmp/victim.zip",
                                              "a/../../../../../victim.zip",
                                              victim,
                                              "\\\\server\\victim.zip",
                                              "C:\\victim.zip",
                                              "../../../.."};
    for (const std::string& path : crafted) {
        SCOPED_TRACE(path);
        writeArchive(asset,
                     {{"doc.xml",
                       "<depth_maps version=\"1.2.0\"><blocks><block path=\"" + path +
                           "\"/></blocks></depth_maps>"}});
        DepthMaps stored(asset);
        try {
            stored.load();
            ADD_FAILURE() << "accepted";
        } catch (const project_io_error& e) {
            EXPECT_EQ(std::string(e.what()), "Invalid depth maps block path: " + path);
        }
        // Whatever the caller does next never reaches the file outside.
        EXPECT_THROW(stored.removeCameras({1}, ProgressCallback()), project_io_error);
        EXPECT_THROW(stored.saveAs(asset + ".copy", ProgressCallback()), project_io_error);
    }
    EXPECT_EQ(readEntry(victim, "doc.xml"), before);

    // Sibling folders of the same frame, and other folders of the project, stay allowed.
    writeArchive(asset,
                 {{"doc.xml",
                   "<depth_maps version=\"1.2.0\"><blocks><block path=\"../depth_maps.1/d.zip\"/>"
                   "</blocks></depth_maps>"}});
    DepthMaps sibling(asset);
    sibling.load();
    EXPECT_EQ(sibling.blocks()[0]->path(), dir.file("project.files/0/0/depth_maps.1/d.zip"));
    writeArchive(asset,
                 {{"doc.xml",
                   "<depth_maps version=\"1.2.0\"><blocks><block path=\"../../../1/d.zip\"/>"
                   "</blocks></depth_maps>"}});
    DepthMaps chunk_level(asset);
    chunk_level.load();
    EXPECT_EQ(chunk_level.blocks()[0]->path(), dir.file("project.files/1/d.zip"));
}

TEST_F(DepthMapsTest, BlockDocumentDetails) {
    const std::string block = dir.file("b/block.zip");
    writeArchive(block,
                 {{"d1.exr", "one"},
                  {"d2", "two"},
                  {"doc.xml",
                   "<depth_maps version=\"1.2.0\">"
                   "<depth_map camera_id=\"1\" path=\"d1.exr\"/>"  // no calibration
                   "<depth_map path=\"d2\"/>"                      // no camera id
                   "<depth_map camera_id=\"5\" path=\"\"/>"
                   "<depth_map camera_id=\"6\" path=\"missing\"/>"
                   "<depth_map camera_id=\"x7\" path=\"d2\"/>"
                   "</depth_maps>"}});
    DepthMapsBlock stored(block);
    testing::internal::CaptureStderr();
    stored.load(ProgressCallback());
    const std::string console = testing::internal::GetCapturedStderr();
    // Each skipped entry is named with its archive, so the loss the next save makes is seen.
    for (const std::string& line :
         {"skipped entry \"d2\" of " + block + ": unusable camera id \"\"",
          "skipped entry \"\" of " + block + ": no entry path",
          "skipped entry \"missing\" of " + block + ": no such entry",
          "skipped entry \"d2\" of " + block + ": unusable camera id \"x7\""})
        EXPECT_NE(console.find(line), std::string::npos) << line << "\n" << console;
    EXPECT_EQ(stored.cameraKeys(), std::set<unsigned int>{1});
    EXPECT_EQ(stored.depthMap(1, false)->calibration.f, Calibration().f);
    EXPECT_EQ(stored.depthMap(1, false)->data, "one");
    EXPECT_EQ(stored.dataSize(), 3u);

    // Two depth maps for one camera are refused rather than merged.
    writeArchive(block,
                 {{"d1", "one"},
                  {"d2", "two"},
                  {"doc.xml",
                   "<depth_maps version=\"1.2.0\"><depth_map camera_id=\"1\" path=\"d1\"/>"
                   "<depth_map camera_id=\"1\" path=\"d2\"/></depth_maps>"}});
    DepthMapsBlock twice(block);
    try {
        twice.load(ProgressCallback());
        ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Invalid camera id");
    }
    EXPECT_FALSE(twice.isLoaded());

    writeArchive(block, {{"doc.xml", "<masks version=\"1.2.0\"/>"}});
    DepthMapsBlock wrong(block);
    EXPECT_THROW(
        {
            try {
                wrong.load(ProgressCallback());
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()), "Invalid document");
                throw;
            }
        },
        std::runtime_error);
    EXPECT_FALSE(wrong.isLoaded());
}

TEST_F(DepthMapsTest, StoreAndCloneThroughFrames) {
    test::FrameWithFolder place(dir, "f0");
    std::shared_ptr<DepthMaps> maps = makeDepthMaps();
    place.frame->setActiveAsset(AssetType::DepthMaps, maps);
    maps->store();
    EXPECT_EQ(maps->path(), dir.file("f0/depth_maps/depth_maps.zip"));
    expectStored(maps->path(), expected);

    auto source = std::make_shared<DepthMaps>(maps->path());
    test::FrameWithFolder other(dir, "f1");
    auto copy =
        std::dynamic_pointer_cast<DepthMaps>(source->clone(other.frame, -1, ProgressCallback()));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->path(), dir.file("f1/depth_maps/depth_maps.zip"));
    expectStored(copy->path(), expected);
    EXPECT_EQ(DepthMaps(copy->path()).blocks().size(), 0u);  // nothing read before load

    auto chunk = Chunk::create();
    auto unsaved = chunk->addFrame(0);
    auto memory =
        std::dynamic_pointer_cast<DepthMaps>(source->clone(unsaved, -1, ProgressCallback()));
    ASSERT_TRUE(memory);
    EXPECT_TRUE(memory->path().empty());
    EXPECT_EQ(memory->depthMap(9, false)->data, expected[9].bytes);
    EXPECT_EQ(memory->meta()->value("depth/depth_downscale"), "4");

    DepthMaps orphan;
    EXPECT_THROW(orphan.store(), null_frame);
}

TEST(DepthPreview, GrayAndColourByInverseDepth) {
    const float samples[3] = {1.0f, 2.0f, 0.0f};
    const typed_image<unsigned char> gray =
        depthPreview(samples, 3, 1, ChannelLayout(ChannelLayout::Gray));
    ASSERT_FALSE(gray.empty());
    EXPECT_EQ(gray.row(0)[0], 255);
    EXPECT_EQ(gray.row(0)[1], 0);
    EXPECT_EQ(gray.row(0)[2], 0);

    const typed_image<unsigned char> colour =
        depthPreview(samples, 3, 1, ChannelLayout(ChannelLayout::RGB));
    ASSERT_EQ(colour.channels, 3);
    const unsigned char* p = colour.row(0);
    EXPECT_GT(p[0], 200);  // near: red
    EXPECT_LT(p[2], 60);
    EXPECT_LT(p[3], 60);  // far: blue
    EXPECT_GT(p[5], 200);
    EXPECT_EQ(p[6] + p[7] + p[8], 0);  // no depth: black

    // One depth only leaves no range; NaN has no depth. Nothing divides by zero.
    const float flat[3] = {2.0f, 2.0f, std::nanf("")};
    const typed_image<unsigned char> same =
        depthPreview(flat, 3, 1, ChannelLayout(ChannelLayout::Gray));
    EXPECT_EQ(same.row(0)[0], same.row(0)[1]);
    EXPECT_EQ(same.row(0)[2], 0);

    EXPECT_TRUE(depthPreview(samples, 3, 1, ChannelLayout(ChannelLayout::RGBA)).empty());
    EXPECT_TRUE(depthPreview(nullptr, 3, 1, ChannelLayout(ChannelLayout::Gray)).empty());
    EXPECT_TRUE(depthPreview(std::string(), ChannelLayout(ChannelLayout::Gray)).empty());
}

TEST(DepthWeights, RiseWithDistanceToMissingDepth) {
    typed_image<float> depth(100, 3, 1);
    depth.fill(1.0f);
    for (size_t y = 0; y < 3; ++y) depth.row(y)[0] = 0.0f;
    for (bool parallel : {false, true}) {
        SCOPED_TRACE(parallel);
        std::vector<float> weights(300, -1.0f);
        depthWeights(depth, weights.data(), parallel);
        EXPECT_FLOAT_EQ(weights[100], 1e-6f);
        EXPECT_FLOAT_EQ(weights[101], 0.5f);
        EXPECT_FLOAT_EQ(weights[102], 1.0f);
        EXPECT_FLOAT_EQ(weights[199], 1.0f);
    }
    std::vector<float> untouched(4, -1.0f);
    depthWeights(typed_image<float>(), untouched.data(), true);
    EXPECT_EQ(untouched[0], -1.0f);
}

}  // namespace
}  // namespace quarvel
