#include "core/exceptions.h"
#include "core/file_utils.h"
#include "core/xml_document.h"
#include "document/meta_data.h"
#include "document/raster/elevation.h"
#include "raster_archive_fixture.h"
#include "support/raster_tiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>

namespace quarvel {
namespace {

class ElevationArchive : public test::RasterArchiveTest {
protected:
    std::unique_ptr<XML::Document> document(const std::string& archive) {
        auto doc = std::make_unique<XML::Document>();
        doc->parse(readEntry(archive, "doc.xml"));
        return doc;
    }

    // A model whose every field differs from the defaults, with two tiles.
    std::shared_ptr<Elevation> fullModel() {
        auto model = std::make_shared<Elevation>();
        CoordinateSystem utm;
        EXPECT_TRUE(utm.init("EPSG::32633"));
        model->setProjection(OrthoProjection(utm, matrix4x4<double>::identityMatrix()));
        model->setExtent({-1234.56789012345, 4200000.125}, {8765.4321, 4100000.5});
        model->setSize(uint64_t(1) << 33, 3000);
        model->setTileSize(4096, 2048);
        model->setLevelCount(6);
        model->setTileLevelCount(3);
        model->setNodataValue(0.1234567f);
        model->setValueRange(-12.5f, 812.75f);
        Palette palette(1);
        palette.entries[2].color = vector3<unsigned char>(0xab, 0x0c, 0xff);
        model->setPalette(palette);
        model->addTile({0, 0, 0, dir.file("dem/a.tif")});
        model->addTile({1, 0, 3, dir.file("dem/sub/b.tif")});
        auto meta = std::make_shared<MetaData>();
        meta->setValue("Info/Source", "lidar");
        model->setMeta(meta);
        return model;
    }
};

TEST_F(ElevationArchive, DocumentRecordsEveryFieldAndReadsBack) {
    auto model = fullModel();
    const std::string archive = dir.file("dem/elevation.zip");
    model->writeArchive(archive);
    EXPECT_EQ(model->path(), archive);
    EXPECT_FALSE(model->isModified());
    EXPECT_EQ(entryNames(archive), (std::set<std::string>{"doc.xml"}));

    auto doc = document(archive);
    ASSERT_EQ(doc->root->name, "elevation");
    EXPECT_EQ(doc->root->property("version", ""), "1.2.0");
    const XML::Node* params = doc->root->findChild("params");
    ASSERT_NE(params, nullptr);
    std::vector<std::string> order;
    for (const auto& child : params->childNodes) order.push_back(child->name);
    EXPECT_EQ(order,
              (std::vector<std::string>{"crs",
                                        "extent",
                                        "dimensions",
                                        "levelCount",
                                        "tileLevelCount",
                                        "nodataValue",
                                        "minValue",
                                        "maxValue",
                                        "palette"}));
    EXPECT_EQ(params->findChild("extent")->findChild("left")->value, "-1234.56789012345");
    EXPECT_EQ(params->findChild("nodataValue")->value, "0.123457");
    // The full width, not a 32-bit form of it.
    EXPECT_EQ(params->findChild("dimensions")->findChild("width")->value, "8589934592");
    EXPECT_EQ(params->findChild("palette")->child(2)->property("color", ""), "#ab0cff");
    const std::vector<XML::Node*> tiles = doc->root->findChild("tiles")->children("tile");
    ASSERT_EQ(tiles.size(), 2u);
    EXPECT_FALSE(tiles[0]->hasProperty("level"));
    EXPECT_EQ(tiles[1]->property("level", ""), "3");
    EXPECT_EQ(tiles[0]->findChild("path")->value, "a.tif");
    EXPECT_EQ(tiles[1]->findChild("path")->value, "sub/b.tif");
    EXPECT_NE(doc->root->findChild("meta"), nullptr);

    Elevation loaded(archive);
    loaded.load();
    EXPECT_TRUE(loaded.isLoaded());
    EXPECT_FALSE(loaded.isModified());
    EXPECT_EQ(loaded.projection(), model->projection());
    EXPECT_EQ(loaded.minCorner(0), model->minCorner(0));
    EXPECT_EQ(loaded.maxCorner(0), model->maxCorner(0));
    EXPECT_EQ(loaded.width(0), uint64_t(1) << 33);
    EXPECT_EQ(loaded.tileHeight(), 2048u);
    EXPECT_EQ(loaded.levelCount(), 6);
    EXPECT_EQ(loaded.tileLevelCount(), 3);
    EXPECT_EQ(loaded.nodataValue(), 0.123457f);
    EXPECT_EQ(loaded.minValue(), -12.5f);
    EXPECT_EQ(loaded.palette(), model->palette());
    ASSERT_EQ(loaded.tiles().size(), 2u);
    EXPECT_EQ(loaded.tiles()[1].path, dir.file("dem/sub/b.tif"));
    EXPECT_EQ(loaded.tiles()[1].level, 3);
    EXPECT_EQ(loaded.tiles()[1].x, 1u);
    ASSERT_NE(loaded.meta(), nullptr);
    EXPECT_EQ(loaded.meta()->value("Info/Source"), "lidar");
}

TEST_F(ElevationArchive, ProjectionIsWrittenInTheFormItNeeds) {
    CoordinateSystem utm;
    ASSERT_TRUE(utm.init("EPSG::32633"));
    matrix4x4<double> shifted = matrix4x4<double>::identityMatrix();
    shifted(0, 3) = 250.5;
    OrthoProjection cylinder(utm, matrix4x4<double>::identityMatrix());
    cylinder.type = OrthoProjection::Cylindrical;
    cylinder.radius = 12.5;
    struct Case {
        const char* name;
        OrthoProjection projection;
        bool crs;
        bool full;
    };
    const std::vector<Case> cases = {
        {"plain system", OrthoProjection(utm, matrix4x4<double>::identityMatrix()), true, false},
        {"shifted plane", OrthoProjection(utm, shifted), false, true},
        {"cylinder", cylinder, false, true},
        {"undefined", OrthoProjection(), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto model = std::make_shared<Elevation>();
        model->setProjection(c.projection);
        const std::string archive = dir.file(std::string(c.name) + "/elevation.zip");
        model->writeArchive(archive);
        auto doc = document(archive);
        const XML::Node* params = doc->root->findChild("params");
        EXPECT_EQ(params->hasChild("crs"), c.crs);
        EXPECT_EQ(params->hasChild("projection"), c.full);
        // No tileLevelCount when it equals levelCount; reading gives equal values.
        EXPECT_FALSE(params->hasChild("tileLevelCount"));
        Elevation loaded(archive);
        loaded.load();
        EXPECT_EQ(loaded.projection(), c.projection);
        EXPECT_EQ(loaded.projection().type, c.projection.type);
        EXPECT_EQ(loaded.projection().radius, c.projection.radius);
        EXPECT_TRUE(loaded.tiles().empty());
    }
}

TEST_F(ElevationArchive, UnchangedModelIsNotRewritten) {
    auto model = fullModel();
    const std::string archive = dir.file("dem/elevation.zip");
    model->writeArchive(archive);
    struct stat before;
    ASSERT_EQ(::stat(archive.c_str(), &before), 0);
    Elevation loaded(archive);
    loaded.load();
    loaded.writeArchive(archive);
    struct stat after;
    ASSERT_EQ(::stat(archive.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);

    // Writing a model never read to a new path reads it first, so no tile is lost, and names
    // the same files from the new folder.
    Elevation unread(archive);
    unread.writeArchive(dir.file("moved/elevation.zip"));
    Elevation moved(dir.file("moved/elevation.zip"));
    moved.load();
    ASSERT_EQ(moved.tiles().size(), 2u);
    EXPECT_EQ(moved.tiles()[0].path, dir.file("dem/a.tif"));
}

TEST_F(ElevationArchive, StoreNeedsAFrameWithAFolder) {
    auto orphan = std::make_shared<Elevation>();
    EXPECT_THROW(
        {
            try {
                orphan->store();
            } catch (const null_frame& e) {
                EXPECT_STREQ(e.what(), "Null frame");
                throw;
            }
        },
        null_frame);
    EXPECT_THROW(orphan->writeArchive(""), std::runtime_error);

    auto chunk = Chunk::create();
    auto frame = chunk->addFrame(0);
    auto model = std::make_shared<Elevation>();
    frame->setElevation(model);
    try {
        model->store();
        ADD_FAILURE() << "stored without a folder";
    } catch (const file_io_error& e) {
        EXPECT_STREQ(e.what(), "Can't create elevation folder");
    }

    test::FrameWithFolder on_disk(dir);
    auto stored = std::make_shared<Elevation>();
    on_disk.frame->setElevation(stored);
    on_disk.frame->setModified(false);
    stored->store();
    EXPECT_EQ(stored->path(), dir.file("0/elevation/elevation.zip"));
    EXPECT_TRUE(exists(stored->path()));
    EXPECT_TRUE(on_disk.frame->isModified()) << "the frame document must name the new archive";
}

TEST_F(ElevationArchive, BadDocumentsFailWithTheirMessageAndStayUnloaded) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> entries;
        std::string message;
    };
    const std::string params = "<params><levelCount>1</levelCount></params>";
    const std::vector<Case> cases = {
        {"other root", {{"doc.xml", "<mesh version=\"1.2.0\"/>"}}, "Invalid elevation document"},
        {"no params",
         {{"doc.xml", "<elevation version=\"1.2.0\"/>"}},
         "Missing elevation parameters"},
        {"newer",
         {{"doc.xml", "<elevation version=\"9.0.0\">" + params + "</elevation>"}},
         "Unsupported project version"},
        {"no document", {{"other.xml", "<elevation/>"}}, "Can't unpack file: doc.xml"},
        {"broken XML", {{"doc.xml", "<elevation><params>"}}, "XML syntax error"},
        {"absolute tile",
         {{"doc.xml",
           "<elevation>" + params + "<tiles><tile><path>/etc/passwd</path></tile></tiles>" +
               "</elevation>"}},
         "Invalid tile path: /etc/passwd"},
        {"climbing tile",
         {{"doc.xml",
           "<elevation>" + params +
               "<tiles><tile><path>../../../../x.tif</path></tile></tiles></elevation>"}},
         "Invalid tile path: ../../../../x.tif"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string archive = dir.file(std::string("p/f/") + c.name + "/elevation.zip");
        writeArchive(archive, c.entries);
        Elevation model(archive);
        try {
            model.load();
            ADD_FAILURE() << "loaded";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_FALSE(model.isLoaded());
    }
    // Not a zip archive at all.
    const std::string junk = dir.file("junk.zip");
    std::ofstream(junk) << "no archive here";
    Elevation model(junk);
    EXPECT_THROW(model.load(), file_io_error);
    EXPECT_FALSE(model.isLoaded());
}

TEST_F(ElevationArchive, CutArchiveFailsToOpen) {
    const std::string archive = dir.file("dem/elevation.zip");
    fullModel()->writeArchive(archive);
    FileInfo info;
    ASSERT_TRUE(fileInfo(archive, info));
    ASSERT_EQ(::truncate(archive.c_str(), static_cast<off_t>(info.size / 2)), 0);
    Elevation model(archive);
    try {
        model.load();
        ADD_FAILURE() << "loaded a cut archive";
    } catch (const file_io_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Can't open archive: ", 0), 0u) << e.what();
    }
    EXPECT_FALSE(model.isLoaded());
}

TEST_F(ElevationArchive, ConcurrentFirstUsesReadTheDocumentOnce) {
    const std::string archive = dir.file("dem/elevation.zip");
    fullModel()->writeArchive(archive);
    Elevation model(archive);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            try {
                model.load();
                if (model.tiles().size() != 2) ++failures;
            } catch (const std::exception&) {
                ++failures;
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_TRUE(model.isLoaded());
}

TEST_F(ElevationArchive, BlockReadsCrossTileBordersAtEveryLevel) {
    struct Case {
        const char* name;
        int levels;
        int per_file;
        bool tiled;
        uint64_t block;
    };
    const std::vector<Case> cases = {
        {"three levels per file, tiled", 5, 3, true, 13},
        {"one level per file, strips", 3, 1, false, 17},
        {"all levels in one file", 4, 4, true, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir.file(c.name);
        createDirectory(folder);
        auto model = test::pyramidElevation(folder, 83, 61, 32, c.levels, c.per_file, c.tiled);
        model->writeArchive(folder + "/elevation.zip");
        Elevation loaded(folder + "/elevation.zip");
        loaded.load();
        EXPECT_GT(test::expectElevationMatches(loaded, c.block), 0u);
    }
}

TEST_F(ElevationArchive, DamagedTilesFailWithTheReadersMessage) {
    const std::string folder = dir.file("dem");
    createDirectory(folder);
    auto model = test::pyramidElevation(folder, 40, 20, 32, 2, 1, true);
    ASSERT_EQ(model->tiles().size(), 3u);
    typed_image<float> image;
    const std::string first = model->tiles()[0].path;

    // Missing file.
    ASSERT_TRUE(removeFile(first));
    try {
        model->read(0, 0, 0, 8, 8, image);
        ADD_FAILURE() << "read a missing tile";
    } catch (const file_io_error& e) {
        EXPECT_EQ(std::string(e.what()), "Can't open file: " + first);
    }
    // Not a TIFF.
    std::ofstream(first) << "plain text, no image";
    try {
        model->read(0, 0, 0, 8, 8, image);
        ADD_FAILURE() << "read a text file";
    } catch (const file_io_error& e) {
        EXPECT_EQ(std::string(e.what()), "Can't read tile: " + first + ": not a TIFF file");
    }
    // A page the file lacks: level-1 tiles were written with one page each.
    std::vector<test::TilePage> one;
    test::TilePage page;
    page.header.width = 32;
    page.header.height = 20;
    page.header.channels = 1;
    page.header.data_type = 8;
    page.pixel = [](uint64_t, uint64_t, unsigned char* out) { std::memset(out, 0, 4); };
    one.push_back(page);
    test::writeTilePages(first, one, true);
    auto shallow = std::make_shared<Elevation>();
    shallow->setSize(40, 20);
    shallow->setTileSize(32, 32);
    shallow->setLevelCount(2);
    shallow->setTileLevelCount(2);
    shallow->addTile({0, 0, 0, first});
    try {
        shallow->read(1, 0, 0, 4, 4, image);
        ADD_FAILURE() << "read a missing page";
    } catch (const file_io_error& e) {
        EXPECT_EQ(std::string(e.what()), "TIFFSetDirectory: page 1 missing in " + first);
    }
    // Cut short after its header: its tile data is gone.
    const std::string second = model->tiles()[1].path;
    FileInfo info;
    ASSERT_TRUE(fileInfo(second, info));
    ASSERT_EQ(::truncate(second.c_str(), 200), 0);
    EXPECT_THROW(model->read(0, 32, 0, 8, 8, image), file_io_error);
    // A page of another sample type cannot hold heights: the block keeps its no-data value.
    page.header.data_type = 2;
    page.pixel = [](uint64_t, uint64_t, unsigned char* out) { out[0] = 7; };
    test::writeTilePages(first, {page}, false);
    model->read(0, 0, 0, 4, 4, image);
    for (uint64_t r = 0; r < 4; ++r)
        for (uint64_t c = 0; c < 4; ++c) EXPECT_EQ(image.data[r * image.stride + c], -32767.0f);
}

}  // namespace
}  // namespace quarvel
