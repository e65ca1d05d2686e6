#include "core/exceptions.h"
#include "core/file_utils.h"
#include "core/progress.h"
#include "core/xml_document.h"
#include "document/asset_makers.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/meta_data.h"
#include "document/raster/elevation.h"
#include "document/raster/orthomosaic.h"
#include "document/workspace.h"
#include "project/project_file.h"
#include "project/project_io.h"
#include "project/zip/zip_reader.h"
#include "project/zip/zip_writer.h"
#include "support/raster_tiles.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

namespace quarvel {
namespace {

const ProgressCallback silent;

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::string docXml(const std::string& archive) {
    ZipReader reader;
    reader.open(archive, true);
    std::string text;
    reader.extractFile("doc.xml", text);
    return text;
}

// Elevation models and orthomosaics stored in a real project: their archives are written by the
// project save, named by the frame document, read back lazily on reopening, and copied with
// their tile files by save-as.
class RasterProducts : public ::testing::Test {
protected:
    void SetUp() override {
        installProjectIo();
        registerAssetMakers();
    }

    // A saved, opened and locked project with one chunk and one frame whose folder exists.
    std::shared_ptr<Workspace> openedProject(const std::string& qvx) {
        auto source = std::make_shared<Workspace>();
        auto chunk = source->addChunk();
        chunk->addFrame();
        chunk->addAsset(AssetType::Elevation, 0);
        chunk->addAsset(AssetType::Orthomosaic, 0);
        EXPECT_NE(saveProjectCopy(*source, qvx, silent), nullptr);
        auto opened = std::make_shared<Workspace>();
        EXPECT_TRUE(openProject(*opened, qvx));
        EXPECT_TRUE(opened->lock(false));
        return opened;
    }

    // The products a builder leaves: tile files in a new folder of the frame, the product
    // installed in the frame; the project save writes their archives.
    void buildProducts(const std::shared_ptr<Frame>& frame) {
        const std::string dem_folder = frame->createFolder("elevation");
        auto dem = test::pyramidElevation(dem_folder, 75, 53, 32, 4, 3);
        CoordinateSystem utm;
        ASSERT_TRUE(utm.init("EPSG::32633"));
        dem->setProjection(OrthoProjection(utm, matrix4x4<double>::identityMatrix()));
        Palette palette(1);
        palette.absoluteValues = true;
        dem->setPalette(palette);
        dem->setPath(dem_folder + "/elevation.zip");
        frame->setElevation(0, dem);

        const std::string ortho_folder = frame->createFolder("orthomosaic");
        auto mosaic = test::pyramidOrthomosaic(ortho_folder, 70, 45, 32, 3, 2);
        mosaic->setPath(ortho_folder + "/orthomosaic.zip");
        const std::string block = ortho_folder + "/block0.zip";
        ZipWriter writer;
        writer.create(block);
        writer.close();
        mosaic->addOrthophoto(block);
        auto patch = std::make_shared<Orthomosaic::Patch>();
        patch->image_keys = {3, 7, 1000};
        patch->excluded = true;
        mosaic->setPatch(12, patch);
        mosaic->setPatch(4, std::make_shared<Orthomosaic::Patch>());
        auto meta = std::make_shared<MetaData>();
        meta->setValue("Info/Mode", "Mosaic");
        mosaic->setMeta(meta);
        frame->setAsset(AssetType::Orthomosaic, 0, mosaic);
    }

    static void expectProducts(const std::shared_ptr<Frame>& frame) {
        auto dem = frame->elevation(0);
        ASSERT_NE(dem, nullptr);
        EXPECT_TRUE(dem->isLoaded());
        EXPECT_FALSE(dem->isModified());
        EXPECT_EQ(dem->width(0), 75u);
        EXPECT_EQ(dem->height(0), 53u);
        EXPECT_EQ(dem->levelCount(), 4);
        EXPECT_EQ(dem->tileLevelCount(), 3);
        EXPECT_EQ(dem->minCorner(0), (vector2<double>(500000.0, 4200000.0)));
        EXPECT_EQ(dem->crs().authority(), "EPSG::32633");
        EXPECT_TRUE(dem->palette().absoluteValues);
        EXPECT_EQ(dem->palette(), [] {
            Palette p(1);
            p.absoluteValues = true;
            return p;
        }());
        EXPECT_EQ(dem->nodataValue(), -32767.0f);
        EXPECT_EQ(dem->maxValue(), 400000.0f);
        // Every sample of every level, in blocks that cross tile borders.
        EXPECT_GT(test::expectElevationMatches(*dem, 20), 0u);

        auto mosaic = frame->orthomosaic(0);
        ASSERT_NE(mosaic, nullptr);
        EXPECT_EQ(mosaic->levelCount(), 3);
        EXPECT_EQ(mosaic->tileLevelCount(), 2);
        EXPECT_EQ(mosaic->channelLayout().count, 3);
        EXPECT_EQ(mosaic->dataType(), 2);
        EXPECT_GT(test::expectOrthomosaicMatches(*mosaic, 24), 0u);
        ASSERT_TRUE(mosaic->hasPatch(12));
        EXPECT_EQ(mosaic->patch(12)->image_keys, (std::set<uint32_t>{3, 7, 1000}));
        EXPECT_TRUE(mosaic->patch(12)->excluded);
        ASSERT_TRUE(mosaic->hasPatch(4));
        EXPECT_TRUE(mosaic->patch(4)->image_keys.empty());
        ASSERT_EQ(mosaic->orthophotoList().size(), 1u);
        EXPECT_TRUE(exists(mosaic->orthophotoList()[0]));
        EXPECT_EQ(fileName(mosaic->orthophotoList()[0]), "block0.zip");
        ASSERT_NE(mosaic->meta(), nullptr);
        EXPECT_EQ(mosaic->meta()->value("Info/Mode"), "Mosaic");
        // Every file the reopened products name lies in the project's own folder.
        const std::string data = parentPath(parentPath(frame->path()));
        for (const auto& tile : dem->tiles()) EXPECT_EQ(tile.path.rfind(data, 0), 0u);
        for (const auto& tile : mosaic->tiles()) {
            EXPECT_EQ(tile.path.rfind(data, 0), 0u);
            EXPECT_EQ(tile.mask.empty(), tile.level != 0);
            if (!tile.mask.empty()) {
                EXPECT_EQ(tile.mask.rfind(data, 0), 0u);
            }
        }
    }

    test::TempDir dir;
};

TEST_F(RasterProducts, SaveWritesTheArchivesTheFrameDocumentNames) {
    const std::string qvx = dir.file("site.qvx");
    auto opened = openedProject(qvx);
    auto frame = opened->chunk(0)->frame(0);
    buildProducts(frame);
    opened->save(silent);

    const std::string frame_folder = dir.file("site.files/0/0");
    EXPECT_TRUE(exists(frame_folder + "/elevation/elevation.zip"));
    EXPECT_TRUE(exists(frame_folder + "/orthomosaic/orthomosaic.zip"));
    XML::Document frame_doc;
    frame_doc.parse(docXml(frame_folder + "/frame.zip"));
    std::vector<std::string> elements;
    for (const auto& child : frame_doc.root->childNodes)
        elements.push_back(child->name + ":" + child->property("path", ""));
    // Every frame carries a thumbnails asset from the moment it is added to its chunk.
    EXPECT_EQ(elements,
              (std::vector<std::string>{"thumbnails:thumbnails/thumbnails.zip",
                                        "elevation:elevation/elevation.zip",
                                        "orthomosaic:orthomosaic/orthomosaic.zip"}));
    // Tile files are named relative to the archive, so the folder can move.
    XML::Document dem_doc;
    dem_doc.parse(docXml(frame_folder + "/elevation/elevation.zip"));
    const XML::Node* tile = dem_doc.root->findChild("tiles")->child(0);
    EXPECT_EQ(tile->findChild("path")->value, "tile-0-0-0.tif");

    auto reopened = std::make_shared<Workspace>();
    ASSERT_TRUE(openProject(*reopened, qvx));
    auto again = reopened->chunk(0)->frame(0);
    // Bound to their archives, read only on first use.
    ASSERT_NE(again->peekElevation(0), nullptr);
    EXPECT_FALSE(again->peekElevation(0)->isLoaded());
    EXPECT_FALSE(again->peekOrthomosaic(0)->isLoaded());
    expectProducts(again);
}

TEST_F(RasterProducts, SaveAsCopiesArchivesAndTilesIntoTheNewProject) {
    const std::string qvx = dir.file("site.qvx");
    auto opened = openedProject(qvx);
    buildProducts(opened->chunk(0)->frame(0));
    opened->save(silent);
    opened->unlock();

    auto reopened = std::make_shared<Workspace>();
    ASSERT_TRUE(openProject(*reopened, qvx));
    // Nothing read yet: save-as must still carry every product along.
    const std::string copy_qvx = dir.file("copy/site-copy.qvx");
    createDirectory(dir.file("copy"));
    ASSERT_NE(saveProjectCopy(*reopened, copy_qvx, silent), nullptr);
    reopened.reset();
    ASSERT_TRUE(removeDirectoryRecursive(dir.file("site.files")));
    ASSERT_TRUE(removeFile(qvx));

    auto copy = std::make_shared<Workspace>();
    ASSERT_TRUE(openProject(*copy, copy_qvx));
    expectProducts(copy->chunk(0)->frame(0));
}

TEST_F(RasterProducts, UnchangedProductsAreNotRewritten) {
    const std::string qvx = dir.file("site.qvx");
    auto opened = openedProject(qvx);
    buildProducts(opened->chunk(0)->frame(0));
    opened->save(silent);
    const std::string archive = dir.file("site.files/0/0/elevation/elevation.zip");
    struct stat before;
    ASSERT_EQ(::stat(archive.c_str(), &before), 0);
    opened->chunk(0)->frame(0)->elevation(0)->load();
    opened->save(silent);
    struct stat after;
    ASSERT_EQ(::stat(archive.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);

    // A palette change rewrites the document only.
    opened->chunk(0)->frame(0)->elevation(0)->setPalette(Palette(2));
    opened->chunk(0)->frame(0)->setModified(true);
    opened->save(silent);
    ASSERT_EQ(::stat(archive.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);
    auto reopened = std::make_shared<Workspace>();
    ASSERT_TRUE(openProject(*reopened, qvx));
    EXPECT_EQ(reopened->chunk(0)->frame(0)->elevation(0)->palette(), Palette(2));
}

TEST_F(RasterProducts, ChangesMadeBeforeTheProductsAreReadSurviveTheSave) {
    const std::string qvx = dir.file("site.qvx");
    auto opened = openedProject(qvx);
    buildProducts(opened->chunk(0)->frame(0));
    opened->save(silent);
    opened->unlock();

    auto reopened = std::make_shared<Workspace>();
    ASSERT_TRUE(openProject(*reopened, qvx));
    ASSERT_TRUE(reopened->lock(false));
    auto frame = reopened->chunk(0)->frame(0);
    // Not read yet: each change must join what is stored, not be replaced by it.
    auto mosaic = frame->peekOrthomosaic(0);
    auto dem = frame->peekElevation(0);
    ASSERT_TRUE(mosaic && dem);
    ASSERT_FALSE(mosaic->isLoaded());
    ASSERT_FALSE(dem->isLoaded());
    auto patch = std::make_shared<Orthomosaic::Patch>();
    patch->image_keys = {5};
    mosaic->setPatch(20, patch);
    mosaic->removePatches({4});
    dem->setPalette(Palette(2));
    reopened->save(silent);
    reopened->unlock();

    auto again = std::make_shared<Workspace>();
    ASSERT_TRUE(openProject(*again, qvx));
    auto saved = again->chunk(0)->frame(0)->orthomosaic(0);
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->patchKeys(), (std::set<uint32_t>{12, 20}));
    ASSERT_TRUE(saved->hasPatch(20));
    EXPECT_EQ(saved->patch(20)->image_keys, (std::set<uint32_t>{5}));
    EXPECT_EQ(again->chunk(0)->frame(0)->elevation(0)->palette(), Palette(2));
    EXPECT_GT(test::expectOrthomosaicMatches(*saved, 24), 0u);
}

TEST_F(RasterProducts, CraftedTilePathsAreRefusedAndNothingOutsideIsTouched) {
    const std::string qvx = dir.file("site.qvx");
    auto opened = openedProject(qvx);
    buildProducts(opened->chunk(0)->frame(0));
    opened->save(silent);
    opened->unlock();
    opened.reset();

    // A file outside the project that a crafted document points at.
    const std::string outside = dir.file("outside.tif");
    {
        std::ofstream out(outside);
        out << "precious";
    }
    const std::string ortho = dir.file("site.files/0/0/orthomosaic/orthomosaic.zip");
    XML::Document doc;
    doc.parse(docXml(ortho));
    struct Case {
        const char* name;
        std::string path;
    };
    const std::vector<Case> cases = {
        {"absolute", outside},
        {"climbing", "../../../../outside.tif"},
        {"drive", "C:/outside.tif"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        doc.root->findChild("images")->child(0)->setProperty("path", c.path);
        ZipWriter writer;
        writer.setCompressionLevel(0);
        writer.create(ortho);
        writeString(writer.openFile("doc.xml", false), doc.toString());
        writer.close();

        auto crafted = std::make_shared<Workspace>();
        ASSERT_TRUE(openProject(*crafted, qvx));
        ASSERT_TRUE(crafted->lock(false));
        auto frame = crafted->chunk(0)->frame(0);
        auto mosaic = frame->peekOrthomosaic(0);
        ASSERT_NE(mosaic, nullptr);
        try {
            mosaic->load();
            ADD_FAILURE() << "crafted path accepted";
        } catch (const project_io_error& e) {
            EXPECT_EQ(std::string(e.what()), "Invalid orthophoto path: " + c.path);
        }
        EXPECT_FALSE(mosaic->isLoaded());
        // Saving the project leaves the refused product and everything outside alone.
        crafted->save(silent);
        crafted->unlock();
    }
    std::ifstream in(outside);
    std::string text;
    in >> text;
    EXPECT_EQ(text, "precious");
}

}  // namespace
}  // namespace quarvel
