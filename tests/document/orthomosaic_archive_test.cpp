#include "core/exceptions.h"
#include "core/file_utils.h"
#include "core/progress.h"
#include "core/xml_document.h"
#include "document/meta_data.h"
#include "document/raster/orthomosaic.h"
#include "raster_archive_fixture.h"
#include "support/raster_tiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>

namespace quarvel {
namespace {

const ProgressCallback silent;

class OrthomosaicArchive : public test::RasterArchiveTest {
protected:
    std::unique_ptr<XML::Document> document(const std::string& archive) {
        auto doc = std::make_unique<XML::Document>();
        doc->parse(readEntry(archive, "doc.xml"));
        return doc;
    }

    static void touch(const std::string& path) { std::ofstream(path) << "block"; }
};

TEST_F(OrthomosaicArchive, DocumentRecordsEveryFieldAndReadsBack) {
    createDirectory(dir.file("ortho"));
    auto mosaic = std::make_shared<Orthomosaic>();
    matrix4x4<double> shifted = matrix4x4<double>::identityMatrix();
    shifted(1, 3) = -3.5;
    CoordinateSystem utm;
    ASSERT_TRUE(utm.init("EPSG::32633"));
    mosaic->setProjection(OrthoProjection(utm, shifted));
    mosaic->setExtent({100.25, 900.5}, {300.75, 700.125});
    mosaic->setSize(2005, 1995);
    mosaic->setTileSize(256, 256);
    mosaic->setLevelCount(4);
    mosaic->setTileLevelCount(2);
    mosaic->setBlendingMode(MosaicBlending);
    mosaic->setHoleFillingDepth(7);
    mosaic->setDataType(4);
    mosaic->setChannelLayout(ChannelLayout(ChannelLayout::RGBN));
    mosaic->addTile({0, 0, 0, dir.file("ortho/t0.tif"), dir.file("ortho/p0.tif")});
    mosaic->addTile({0, 0, 2, dir.file("ortho/t2.tif"), ""});
    mosaic->addOrthophoto(dir.file("ortho/blocks/b0.zip"));
    auto patch = std::make_shared<Orthomosaic::Patch>();
    patch->image_keys = {1000, 3, 7};
    patch->excluded = true;
    mosaic->setPatch(12, patch);
    mosaic->setPatch(4, std::make_shared<Orthomosaic::Patch>());
    const std::string archive = dir.file("ortho/orthomosaic.zip");
    mosaic->writeArchive(archive);
    EXPECT_FALSE(mosaic->isModified());
    EXPECT_EQ(mosaic->unsavedDataSize(), 0u);

    auto doc = document(archive);
    ASSERT_EQ(doc->root->name, "orthomosaic");
    const XML::Node* params = doc->root->findChild("params");
    std::vector<std::string> order;
    for (const auto& child : params->childNodes) order.push_back(child->name);
    EXPECT_EQ(order,
              (std::vector<std::string>{"projection",
                                        "extent",
                                        "dimensions",
                                        "levelCount",
                                        "tileLevelCount",
                                        "channelCount",
                                        "dataType",
                                        "blendingMode",
                                        "holeFillingDepth",
                                        "channels"}));
    EXPECT_EQ(params->findChild("dataType")->value, "uint16");
    EXPECT_EQ(params->findChild("channels")->findChild("nir")->value, "3");
    EXPECT_EQ(doc->root->findChild("images")->child(0)->property("path", ""), "blocks/b0.zip");
    const std::vector<XML::Node*> tiles = doc->root->findChild("tiles")->children("tile");
    ASSERT_EQ(tiles.size(), 2u);
    EXPECT_EQ(tiles[0]->findChild("mask")->value, "p0.tif");
    EXPECT_FALSE(tiles[0]->hasProperty("level"));
    EXPECT_EQ(tiles[1]->findChild("mask"), nullptr);
    const std::vector<XML::Node*> patches = doc->root->findChild("patches")->children("patch");
    ASSERT_EQ(patches.size(), 2u);
    EXPECT_EQ(patches[0]->property("shape_id", ""), "4");
    EXPECT_EQ(patches[0]->childCount(), 0u);
    EXPECT_EQ(patches[1]->findChild("image_keys")->value, "3 7 1000");
    EXPECT_EQ(patches[1]->findChild("excluded")->value, "1");

    Orthomosaic loaded(archive);
    loaded.load();
    EXPECT_TRUE(loaded.isLoaded());
    EXPECT_FALSE(loaded.isModified());
    EXPECT_EQ(loaded.projection(), mosaic->projection());
    EXPECT_EQ(loaded.maxCorner(0), mosaic->maxCorner(0));
    EXPECT_EQ(loaded.width(0), 2005u);
    EXPECT_EQ(loaded.tileLevelCount(), 2);
    EXPECT_EQ(loaded.blendingMode(), MosaicBlending);
    EXPECT_EQ(loaded.holeFillingDepth(), 7);
    EXPECT_EQ(loaded.dataType(), 4);
    EXPECT_EQ(loaded.channelLayout().count, 4);
    EXPECT_EQ(loaded.channelLayout().roles.nir, 3);
    EXPECT_EQ(loaded.channelLayout().roles.blue, 2);
    EXPECT_EQ(loaded.orthophotoList(), (std::vector<std::string>{dir.file("ortho/blocks/b0.zip")}));
    ASSERT_EQ(loaded.tiles().size(), 2u);
    EXPECT_EQ(loaded.tiles()[0].mask, dir.file("ortho/p0.tif"));
    EXPECT_EQ(loaded.tiles()[1].level, 2);
    EXPECT_TRUE(loaded.tiles()[1].mask.empty());
    EXPECT_EQ(loaded.patchKeys(), (std::set<uint32_t>{4, 12}));
    EXPECT_EQ(loaded.patch(12)->image_keys, (std::set<uint32_t>{3, 7, 1000}));
    EXPECT_TRUE(loaded.patch(12)->excluded);
    EXPECT_TRUE(loaded.patch(4)->image_keys.empty());
    EXPECT_FALSE(loaded.patch(4)->excluded);
}

TEST_F(OrthomosaicArchive, ReadingSkipsIncompleteEntries) {
    const std::string archive = dir.file("p/f/ortho/orthomosaic.zip");
    writeArchive(archive,
                 {{"doc.xml",
                   "<orthomosaic version=\"1.2.0\"><params><levelCount>3</levelCount></params>"
                   "<images><block path=\"\"/><block path=\"b.zip\"/><other/></images>"
                   "<patches><patch><image_keys>1</image_keys></patch>"
                   "<patch shape_id=\"5\"><image_keys>9 2</image_keys>"
                   "<excluded>yes</excluded></patch></patches></orthomosaic>"}});
    Orthomosaic loaded(archive);
    loaded.load();
    EXPECT_EQ(loaded.tileLevelCount(), 3);
    EXPECT_EQ(loaded.orthophotoList(), (std::vector<std::string>{dir.file("p/f/ortho/b.zip")}));
    EXPECT_EQ(loaded.patchKeys(), (std::set<uint32_t>{5}));
    EXPECT_EQ(loaded.patch(5)->image_keys, (std::set<uint32_t>{2, 9}));
    EXPECT_TRUE(loaded.patch(5)->excluded);
    // No channels written: the layout has none.
    EXPECT_EQ(loaded.channelLayout().count, 0);
}

TEST_F(OrthomosaicArchive, BadDocumentsFailWithTheirMessageAndStayUnloaded) {
    struct Case {
        const char* name;
        std::string doc;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"other root", "<elevation/>", "Invalid orthomosaic document"},
        {"no params", "<orthomosaic/>", "Missing orthomosaic parameters"},
        {"newer",
         "<orthomosaic version=\"2.0.0\"><params/></orthomosaic>",
         "Unsupported project version"},
        {"crafted tile",
         "<orthomosaic><params/><tiles><tile><path>a.tif</path><mask>/tmp/x</mask></tile>"
         "</tiles></orthomosaic>",
         "Invalid tile path: /tmp/x"},
        {"crafted block",
         "<orthomosaic><params/><images><block path=\"../../../../../b.zip\"/></images>"
         "</orthomosaic>",
         "Invalid orthophoto path: ../../../../../b.zip"},
        {"channel count",
         "<orthomosaic><params><channelCount>-4</channelCount></params>"
         "</orthomosaic>",
         "Invalid orthomosaic channel count"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string archive = dir.file(std::string("p/f/") + c.name + "/orthomosaic.zip");
        writeArchive(archive, {{"doc.xml", c.doc}});
        Orthomosaic mosaic(archive);
        try {
            mosaic.load();
            ADD_FAILURE() << "loaded";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_FALSE(mosaic.isLoaded());
    }
    Orthomosaic missing(dir.file("nowhere/orthomosaic.zip"));
    EXPECT_THROW(missing.load(), file_io_error);
}

TEST_F(OrthomosaicArchive, RemovedOrthophotosGoOnlyAfterTheNextWrite) {
    createDirectory(dir.file("ortho"));
    auto mosaic = std::make_shared<Orthomosaic>();
    touch(dir.file("ortho/b0.zip"));
    touch(dir.file("ortho/b1.zip"));
    mosaic->addOrthophoto(dir.file("ortho/b0.zip"));
    mosaic->addOrthophoto(dir.file("ortho/b1.zip"));
    const std::string archive = dir.file("ortho/orthomosaic.zip");
    mosaic->writeArchive(archive);
    mosaic->removeOrthophotos();
    EXPECT_TRUE(mosaic->isModified());
    EXPECT_TRUE(exists(dir.file("ortho/b0.zip"))) << "an unsaved project still names it";
    mosaic->writeArchive(archive);
    EXPECT_FALSE(exists(dir.file("ortho/b0.zip")));
    EXPECT_FALSE(exists(dir.file("ortho/b1.zip")));
    EXPECT_TRUE(mosaic->pendingRemovals().empty());
    Orthomosaic loaded(archive);
    loaded.load();
    EXPECT_FALSE(loaded.hasOrthophotos());
}

TEST_F(OrthomosaicArchive, BlockReadsCrossTileBordersAtEveryLevel) {
    struct Case {
        const char* name;
        int levels;
        int per_file;
        bool tiled;
        uint64_t block;
    };
    const std::vector<Case> cases = {
        {"two levels per file, strips", 4, 2, false, 11},
        {"all levels in one file, tiled", 3, 3, true, 19},
        {"one level per file", 2, 1, true, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir.file(c.name);
        createDirectory(folder);
        auto mosaic = test::pyramidOrthomosaic(folder, 71, 50, 32, c.levels, c.per_file, c.tiled);
        mosaic->writeArchive(folder + "/orthomosaic.zip");
        Orthomosaic loaded(folder + "/orthomosaic.zip");
        loaded.load();
        EXPECT_GT(test::expectOrthomosaicMatches(loaded, c.block), 0u);
        // Image and mask alone give what the combined read gives.
        any_image both;
        typed_image<unsigned char> mask;
        loaded.read(1, 5, 3, 30, 20, both, mask);
        any_image image;
        loaded.readImage(1, 5, 3, 30, 20, image);
        typed_image<unsigned char> alone;
        loaded.readMask(1, 5, 3, 30, 20, alone);
        for (size_t r = 0; r < 20; ++r) {
            EXPECT_EQ(std::memcmp(both.row(r), image.row(r), 90), 0);
            EXPECT_EQ(std::memcmp(mask.row(r), alone.row(r), 30), 0);
        }
        EXPECT_EQ(image.roles.red, 0);
        EXPECT_EQ(image.roles.blue, 2);
    }
}

TEST_F(OrthomosaicArchive, ImageKeyAtFollowsThePartition) {
    auto mosaic = test::pyramidOrthomosaic(dir.path(), 40, 30, 32, 1, 1);
    // Extent (10, 20) to (14, 17): 0.1 units per pixel, rows downwards.
    EXPECT_EQ(mosaic->imageKeyAt({10.0, 20.0}), static_cast<int>(test::orthoKey(0, 0)));
    EXPECT_EQ(mosaic->imageKeyAt({12.26, 18.04}), static_cast<int>(test::orthoKey(22, 19)));
    EXPECT_EQ(mosaic->imageKeyAt({14.0, 19.0}), -1) << "the right edge lies outside";
    EXPECT_EQ(mosaic->imageKeyAt({11.0, 17.0}), -1) << "the bottom edge lies outside";
    EXPECT_EQ(mosaic->imageKeyAt({9.99, 19.0}), -1);
    // A pixel no orthophoto supplies.
    EXPECT_EQ(test::orthoKey(9, 0), Orthomosaic::kNoImage);
    EXPECT_EQ(mosaic->imageKeyAt({10.95, 19.95}), -1);
}

TEST_F(OrthomosaicArchive, MismatchedTilesFailWithTheirPath) {
    auto mosaic = test::pyramidOrthomosaic(dir.path(), 40, 30, 32, 2, 2);
    any_image image;
    typed_image<unsigned char> mask;
    typed_image<unsigned int> keys;
    const std::string tile = mosaic->tiles()[0].path;
    // The mosaic claims 16-bit samples; its tiles hold 8-bit ones.
    mosaic->setDataType(4);
    try {
        mosaic->read(0, 0, 0, 8, 8, image, mask);
        ADD_FAILURE() << "read 8-bit pages as 16-bit";
    } catch (const file_io_error& e) {
        EXPECT_EQ(std::string(e.what()), "Can't read tile: " + tile);
    }
    mosaic->setDataType(2);
    mosaic->setChannelLayout(ChannelLayout(ChannelLayout::RGBA));
    EXPECT_THROW(mosaic->readImage(0, 0, 0, 8, 8, image), file_io_error);
    // A partition file that holds colour instead of keys.
    const std::string partition = mosaic->tiles()[0].mask;
    mosaic->tiles()[0].mask = tile;
    try {
        mosaic->readPartition(0, 0, 4, 4, keys);
        ADD_FAILURE() << "read colour as keys";
    } catch (const file_io_error& e) {
        EXPECT_EQ(std::string(e.what()), "Can't read tile: " + tile);
    }
    // An empty tile path is not skipped.
    mosaic->setChannelLayout(ChannelLayout(ChannelLayout::RGB));
    mosaic->tiles()[1].path.clear();
    try {
        mosaic->readMask(0, 35, 0, 4, 4, mask);
        ADD_FAILURE() << "read a tile without a file";
    } catch (const file_io_error& e) {
        EXPECT_EQ(std::string(e.what()), "Can't open file: ");
    }
    // A block beyond the raster touches no tile and stays zero.
    mosaic->read(0, 100, 100, 5, 5, image, mask);
    for (size_t r = 0; r < 5; ++r)
        for (size_t c = 0; c < 15; ++c) EXPECT_EQ(image.row(r)[c], 0);
    mosaic->readPartition(100, 100, 2, 2, keys);
    EXPECT_EQ(keys.data[0], Orthomosaic::kNoImage);
}

TEST_F(OrthomosaicArchive, CloneCopiesEveryFileIntoItsOwnFolder) {
    test::FrameWithFolder source_frame(dir, "src");
    const std::string folder = dir.file("src/orthomosaic");
    createDirectory(folder);
    auto mosaic = test::pyramidOrthomosaic(folder, 50, 40, 32, 2, 1);
    touch(folder + "/block.zip");
    mosaic->addOrthophoto(folder + "/block.zip");
    auto patch = std::make_shared<Orthomosaic::Patch>();
    patch->image_keys = {5};
    mosaic->setPatch(3, patch);
    mosaic->setHoleFillingDepth(9);
    mosaic->writeArchive(folder + "/orthomosaic.zip");

    test::FrameWithFolder target(dir, "dst");
    auto copy = std::dynamic_pointer_cast<Orthomosaic>(mosaic->clone(target.frame, -1, silent));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->path(), dir.file("dst/orthomosaic/orthomosaic.zip"));
    EXPECT_TRUE(copy->isModified());
    EXPECT_EQ(copy->holeFillingDepth(), 9);
    EXPECT_NE(copy->patch(3), mosaic->patch(3)) << "patches are new objects";
    EXPECT_EQ(copy->patch(3)->image_keys, (std::set<uint32_t>{5}));
    EXPECT_EQ(copy->orthophotoList(),
              (std::vector<std::string>{dir.file("dst/orthomosaic/block.zip")}));
    for (const auto& tile : copy->tiles()) {
        EXPECT_EQ(parentPath(tile.path), dir.file("dst/orthomosaic"));
        if (!tile.mask.empty()) {
            EXPECT_EQ(parentPath(tile.mask), dir.file("dst/orthomosaic"));
        }
    }
    EXPECT_GT(test::expectOrthomosaicMatches(*copy, 16), 0u);

    // A file that cannot be copied fails the clone and leaves nothing behind.
    ASSERT_TRUE(removeFile(folder + "/block.zip"));
    try {
        mosaic->clone(target.frame, -1, silent);
        ADD_FAILURE() << "cloned without its block";
    } catch (const null_orthomosaic& e) {
        EXPECT_STREQ(e.what(), "Null orthomosaic");
    }
    EXPECT_FALSE(exists(dir.file("dst/orthomosaic.1")));
}

}  // namespace
}  // namespace quarvel
