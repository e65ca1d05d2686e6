#include "document/raster/masks.h"

#include "core/exceptions.h"
#include "core/progress.h"
#include "document/camera.h"
#include "document/raster/depth_maps.h"
#include "document/raster/encoded_images.h"
#include "document/raster/raster_assets.h"
#include "document/sensor.h"
#include "raster_archive_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>

namespace quarvel {
namespace {

class MasksTest : public test::RasterArchiveTest {
protected:
    // Masks of cameras 1, 2 and 12 (PNG) and 7 (bytes of a BMP file, whose entry has no
    // extension).
    std::shared_ptr<Masks> makeMasks() {
        auto masks = std::make_shared<Masks>();
        for (unsigned int key : {1u, 2u, 12u}) {
            std::string bytes;
            encodeImageU8(bytes, pattern(static_cast<int>(key)));
            masks->setMask(key, std::make_shared<Mask>(bytes));
            expected[key] = bytes;
        }
        expected[7] = "BM-not-really-a-bitmap";
        masks->setMask(7, std::make_shared<Mask>(expected[7]));
        return masks;
    }

    std::string archive() const { return dir.file("masks/masks.zip"); }

    // Every mask read back, through a new asset read from the archive.
    std::map<unsigned int, std::string> reread(const std::string& path) {
        Masks stored(path);
        stored.load();
        std::map<unsigned int, std::string> out;
        for (unsigned int key : stored.cameraKeys()) out[key] = stored.mask(key, false)->data;
        return out;
    }

    std::map<unsigned int, std::string> expected;
};

TEST_F(MasksTest, SurvivesSaveAndReloadExactly) {
    std::shared_ptr<Masks> masks = makeMasks();
    masks->saveAs(archive(), nullptr, ProgressCallback());
    EXPECT_FALSE(masks->isModified());
    EXPECT_EQ(masks->path(), archive());
    EXPECT_EQ(masks->unsavedDataSize(), 0u);

    EXPECT_EQ(entryNames(archive()),
              (std::set<std::string>{"c1.png", "c2.png", "c7", "c12.png", "doc.xml"}));
    EXPECT_EQ(reread(archive()), expected);

    Masks stored(archive());
    EXPECT_FALSE(stored.isLoaded());
    EXPECT_TRUE(stored.cameraKeys().empty());  // nothing read before load
    stored.load();
    uint64_t total = 0;
    for (const auto& e : expected) total += e.second.size();
    EXPECT_EQ(stored.dataSize(), total);  // stored sizes, nothing read
    EXPECT_FALSE(stored.maskEntry(12)->loaded);

    // Without cache the table's entry stays unread; with cache it keeps the bytes.
    EXPECT_EQ(stored.mask(12, false)->data, expected[12]);
    EXPECT_FALSE(stored.maskEntry(12)->loaded);
    EXPECT_EQ(stored.mask(12, true)->data, expected[12]);
    EXPECT_TRUE(stored.maskEntry(12)->loaded);
    EXPECT_EQ(stored.mask(99, false), nullptr);

    const typed_image<unsigned char> image = stored.maskImage(2);
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(image.width, 5u);
    EXPECT_EQ(image.row(3)[4], pattern(2).row(3)[4]);
}

TEST_F(MasksTest, SavingElsewhereRepointsUnreadEntries) {
    makeMasks()->saveAs(archive(), nullptr, ProgressCallback());
    Masks stored(archive());
    stored.load();
    const std::string moved = dir.file("other/masks.zip");
    stored.saveAs(moved, nullptr, ProgressCallback());  // another path: written though unchanged
    ASSERT_TRUE(removeFile(archive()));
    EXPECT_FALSE(stored.maskEntry(1)->loaded);
    EXPECT_EQ(stored.mask(1, false)->data, expected[1]);
    EXPECT_EQ(reread(moved), expected);
}

TEST_F(MasksTest, UnchangedSaveToSamePathWritesNothing) {
    makeMasks()->saveAs(archive(), nullptr, ProgressCallback());
    Masks stored(archive());
    stored.load();
    ASSERT_TRUE(removeFile(archive()));
    stored.saveAs(archive(), nullptr, ProgressCallback());
    EXPECT_FALSE(exists(archive()));
}

// Removing or remapping cameras of an asset whose document was never read used to change an
// empty table and mark it modified, so the next save wrote an empty archive over every mask.
TEST_F(MasksTest, RemovalAndRemapOfStoredAssetSurviveSave) {
    makeMasks()->saveAs(archive(), nullptr, ProgressCallback());

    Masks removed(archive());
    removed.removeCameras({2, 7}, ProgressCallback());
    EXPECT_TRUE(removed.isModified());
    removed.saveAs(archive(), nullptr, ProgressCallback());
    std::map<unsigned int, std::string> left = expected;
    left.erase(2);
    left.erase(7);
    EXPECT_EQ(reread(archive()), left);

    Masks remapped(archive());
    remapped.remapCameras({{1, 5}, {12, 5}});  // two keys onto one: the larger old key wins
    EXPECT_TRUE(remapped.isModified());
    remapped.saveAs(archive(), nullptr, ProgressCallback());
    EXPECT_EQ(reread(archive()), (std::map<unsigned int, std::string>{{5, expected[12]}}));
}

TEST_F(MasksTest, RemapKeepsLargerKeyAndDropsUnmapped) {
    std::shared_ptr<Masks> masks = makeMasks();
    masks->remapCameras({{1, 5}, {2, 5}, {7, -3}});
    EXPECT_EQ(masks->cameraKeys(), std::set<unsigned int>{5});
    EXPECT_EQ(masks->mask(5, false)->data, expected[2]);
}

// Elements that name no camera or no entry are passed over, each with a console line naming the
// archive and the entry: the next save writes the masks without them.
TEST_F(MasksTest, DocumentElementsThatNameNothingAreSkippedAndReported) {
    const std::string png = [] {
        std::string b;
        encodeImageU8(b, pattern(3));
        return b;
    }();
    writeArchive(archive(),
                 {{"a.png", png},
                  {"b.png", "second"},
                  {"c.png", "third"},
                  {"doc.xml",
                   "<masks version=\"1.2.0\">"
                   "<mask path=\"a.png\"/>"                     // no camera id
                   "<mask camera_id=\"abc\" path=\"c.png\"/>"   // no number
                   "<mask camera_id=\"2.5\" path=\"c.png\"/>"   // no integer
                   "<mask camera_id=\"3\" path=\"\"/>"          // no path
                   "<mask camera_id=\"4\" path=\"gone.png\"/>"  // no such entry
                   "<mask camera_id=\"8\" path=\"b.png\"/>"
                   "<mask camera_id=\"9\" plane=\"1\" path=\"a.png\"/>"  // no frame: own key
                   "<other camera_id=\"10\" path=\"a.png\"/>"
                   "</masks>"}});
    Masks stored(archive());
    testing::internal::CaptureStderr();
    stored.load();
    const std::string console = testing::internal::GetCapturedStderr();
    EXPECT_EQ(stored.cameraKeys(), (std::set<unsigned int>{8, 9}));
    EXPECT_EQ(stored.mask(8, false)->data, "second");
    EXPECT_EQ(stored.mask(9, false)->data, png);
    for (const std::string& line :
         {"skipped entry \"a.png\" of " + archive() + ": unusable camera id \"\"",
          "skipped entry \"c.png\" of " + archive() + ": unusable camera id \"abc\"",
          "skipped entry \"c.png\" of " + archive() + ": unusable camera id \"2.5\"",
          "skipped entry \"\" of " + archive() + ": no entry path",
          "skipped entry \"gone.png\" of " + archive() + ": no such entry"})
        EXPECT_NE(console.find(line), std::string::npos) << line << "\n" << console;
}

TEST_F(MasksTest, BadArchivesRaiseWithTheirNames) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> entries;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"wrong root", {{"doc.xml", "<thumbnails version=\"1.2.0\"/>"}}, "Invalid document"},
        {"no document", {{"c1.png", "x"}}, "Can't unpack file: doc.xml"},
        {"newer version",
         {{"doc.xml", "<masks version=\"9.0.0\"/>"}},
         "Unsupported project version"},
        {"not xml", {{"doc.xml", "<masks"}}, "XML syntax error"},
        // Two masks for one camera: keeping either would drop the other without a word.
        {"one camera twice",
         {{"a.png", "a"},
          {"b.png", "b"},
          {"doc.xml",
           "<masks version=\"1.2.0\"><mask camera_id=\"8\" path=\"a.png\"/>"
           "<mask camera_id=\"8\" path=\"b.png\"/></masks>"}},
         "Invalid camera id"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeArchive(archive(), c.entries);
        Masks stored(archive());
        try {
            stored.load();
            ADD_FAILURE() << "no exception";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        EXPECT_FALSE(stored.isLoaded());
    }

    // A file that is no zip archive at all.
    std::ofstream(dir.file("junk.zip"), std::ios::binary) << std::string(300, '\x7f');
    Masks junk(dir.file("junk.zip"));
    try {
        junk.load();
        ADD_FAILURE() << "no exception";
    } catch (const file_io_error& e) {
        EXPECT_NE(std::string(e.what()).find("junk.zip"), std::string::npos) << e.what();
    }
}

TEST_F(MasksTest, EntryThatNoLongerMatchesRaisesProjectError) {
    makeMasks()->saveAs(archive(), nullptr, ProgressCallback());
    Masks stored(archive());
    stored.load();
    // The archive is replaced behind the asset's back by one whose entry has another size.
    writeArchive(archive(), {{"c1.png", "short"}, {"doc.xml", "<masks/>"}});
    try {
        stored.mask(1, false);
        ADD_FAILURE() << "no exception";
    } catch (const project_io_error& e) {
        EXPECT_EQ(std::string(e.what()), "Can't read project: " + archive());
    }
    EXPECT_FALSE(stored.maskEntry(1)->loaded);
}

TEST_F(MasksTest, StoreWritesIntoNewFolderOfTheFrame) {
    test::FrameWithFolder place(dir);
    auto masks = makeMasks();
    place.frame->setMasks(masks);
    ASSERT_EQ(masks->frame(), place.frame);
    createDirectory(dir.file("0/masks"));  // taken: the asset goes to masks.1
    place.frame->setModified(false);
    masks->store();
    EXPECT_EQ(masks->path(), dir.file("0/masks.1/masks.zip"));
    EXPECT_TRUE(place.frame->isModified());
    EXPECT_EQ(reread(masks->path()), expected);

    Masks orphan;
    EXPECT_THROW(orphan.store(), null_frame);

    auto chunk = Chunk::create();
    auto unsaved = chunk->addFrame(0);
    auto fresh = std::make_shared<Masks>();
    unsaved->setMasks(fresh);
    try {
        fresh->store();
        ADD_FAILURE() << "no exception";
    } catch (const file_io_error& e) {
        EXPECT_EQ(std::string(e.what()), "Can't create masks folder");
    }
}

TEST_F(MasksTest, CloneCopiesIntoFolderOrMemory) {
    makeMasks()->saveAs(archive(), nullptr, ProgressCallback());
    auto source = std::make_shared<Masks>(archive());  // never read: clone reads it first

    test::FrameWithFolder place(dir, "target");
    std::shared_ptr<Asset> copy = source->clone(place.frame, -1, ProgressCallback());
    auto stored = std::dynamic_pointer_cast<Masks>(copy);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->path(), dir.file("target/masks/masks.zip"));
    EXPECT_EQ(place.frame->activeAsset(AssetType::Masks), copy);
    EXPECT_EQ(reread(stored->path()), expected);

    auto chunk = Chunk::create();
    auto unsaved = chunk->addFrame(0);
    auto memory = std::dynamic_pointer_cast<Masks>(source->clone(unsaved, -1, ProgressCallback()));
    ASSERT_TRUE(memory);
    EXPECT_TRUE(memory->path().empty());
    EXPECT_TRUE(memory->isModified());
    EXPECT_EQ(memory->mask(12, false)->data, expected[12]);
}

// The project reader makes each product with Asset::make, binds it to its archive and lets the
// frame read it on first use.
TEST_F(MasksTest, ProjectReaderMakesMasksAndDepthMapsBoundToTheirArchives) {
    makeMasks()->saveAs(archive(), nullptr, ProgressCallback());
    registerRasterAssetMakers();
    test::FrameWithFolder place(dir, "frame");
    std::shared_ptr<Asset> asset = Asset::make(AssetType::Masks, place.frame);
    auto masks = std::dynamic_pointer_cast<Masks>(asset);
    ASSERT_TRUE(masks);
    EXPECT_EQ(masks->frame(), place.frame);
    masks->setPath(archive());
    masks->setLoaded(false);
    masks->setModified(false, 0);
    masks->load();
    EXPECT_EQ(masks->cameraKeys().size(), expected.size());
    EXPECT_TRUE(
        std::dynamic_pointer_cast<DepthMaps>(Asset::make(AssetType::DepthMaps, place.frame)));
}

// A two-plane rig: camera 0 the master, camera 1 its second plane.
TEST_F(MasksTest, RigPlanesNameTheirCamerasAndRaiseTheVersion) {
    test::FrameWithFolder place(dir, "frame");
    auto master_sensor = place.chunk->addSensor();
    auto slave_sensor = place.chunk->addSensor();
    slave_sensor->setMaster(master_sensor);
    auto master = place.chunk->addCamera();
    auto slave = place.chunk->addCamera();
    master->setSensor(master_sensor);
    slave->setSensor(slave_sensor);
    slave->setMaster(master);

    auto masks = makeMasks();
    place.frame->setMasks(masks);
    masks->saveAs(archive(), place.frame, ProgressCallback());
    EXPECT_NE(readEntry(archive(), "doc.xml").find("version=\"1.4.0\""), std::string::npos);

    // Plane 1 of camera 0 is camera 1; plane 5 does not exist.
    writeArchive(archive(),
                 {{"a.png", "first"},
                  {"doc.xml",
                   "<masks version=\"1.4.0\"><mask camera_id=\"0\" plane=\"1\" path=\"a.png\"/>"
                   "</masks>"}});
    auto stored = std::make_shared<Masks>(archive());
    place.frame->setMasks(stored);
    stored->load();
    EXPECT_EQ(stored->cameraKeys(), std::set<unsigned int>{1});

    writeArchive(archive(),
                 {{"a.png", "first"},
                  {"doc.xml",
                   "<masks version=\"1.4.0\"><mask camera_id=\"0\" plane=\"5\" path=\"a.png\"/>"
                   "</masks>"}});
    auto invalid = std::make_shared<Masks>(archive());
    place.frame->setMasks(invalid);
    try {
        invalid->load();
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Invalid camera id");
    }
    EXPECT_FALSE(invalid->isLoaded());
}

TEST_F(MasksTest, InvertMaskComplementsSamples) {
    typed_image<unsigned char> image(2, 1, 1);
    image.row(0)[0] = 0;
    image.row(0)[1] = 255;
    std::string bytes;
    encodeImageU8(bytes, image);
    const std::shared_ptr<Mask> inverted = invertMask(bytes);
    ASSERT_TRUE(inverted);
    EXPECT_TRUE(inverted->modified);
    const typed_image<unsigned char> back = decodeImageU8(inverted->data);
    EXPECT_EQ(back.row(0)[0], 255);
    EXPECT_EQ(back.row(0)[1], 0);
    EXPECT_EQ(invertMask(""), nullptr);
}

}  // namespace
}  // namespace quarvel
