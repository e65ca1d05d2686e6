#include "document/raster/thumbnails.h"

#include "core/exceptions.h"
#include "core/progress.h"
#include "core/xml_document.h"
#include "document/archive.h"
#include "document/asset_makers.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/meta_data.h"
#include "document/raster/encoded_images.h"
#include "raster_archive_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>

namespace quarvel {
namespace {

std::string jpegOf(int seed) {
    typed_image<unsigned char> image(16, 12, 1);
    for (size_t y = 0; y < 12; ++y)
        for (size_t x = 0; x < 16; ++x)
            image.row(y)[x] = static_cast<unsigned char>((seed * 37 + x * 11 + y * 53) & 0xFF);
    std::string bytes;
    encodeThumbnail(bytes, any_image::fromTypedImage(image));
    return bytes;
}

std::string tiffOf(int seed) {
    typed_image<uint16_t> image(6, 4, 1);
    for (size_t y = 0; y < 4; ++y)
        for (size_t x = 0; x < 6; ++x)
            image.row(y)[x] = static_cast<uint16_t>(seed * 1000 + 37 * x + 101 * y);
    std::string bytes;
    encodeThumbnail(bytes, any_image::fromTypedImage(image));
    return bytes;
}

std::shared_ptr<Thumbnails> sampleThumbnails() {
    auto thumbnails = std::make_shared<Thumbnails>();
    thumbnails->setThumbnail(7, std::make_shared<Thumbnail>(jpegOf(7)));
    thumbnails->setThumbnail(9, std::make_shared<Thumbnail>(tiffOf(9)));
    thumbnails->setThumbnail(12, std::make_shared<Thumbnail>(jpegOf(12)));
    return thumbnails;
}

class ThumbnailsTest : public test::RasterArchiveTest {};

TEST_F(ThumbnailsTest, StoreWritesTheFrameFolderAndEntriesReadBackByteForByte) {
    test::FrameWithFolder scene(dir);
    const std::shared_ptr<Thumbnails> original = sampleThumbnails();
    scene.frame->setThumbnails(original);
    scene.frame->setModified(false);
    original->store();
    const std::string archive = dir.file("0/thumbnails/thumbnails.zip");
    EXPECT_EQ(original->path(), archive);
    EXPECT_TRUE(scene.frame->isModified());
    EXPECT_FALSE(original->isModified());
    EXPECT_EQ(entryNames(archive),
              (std::set<std::string>{"c7.jpg", "c9.tif", "c12.jpg", "doc.xml"}));
    XML::Document doc;
    doc.parse(readEntry(archive, "doc.xml"));
    EXPECT_EQ(doc.root->name, "thumbnails");
    EXPECT_EQ(doc.root->children("thumbnail").size(), 3u);

    Thumbnails reread(archive);
    reread.load();
    EXPECT_EQ(reread.cameraKeys(), (std::set<unsigned int>{7, 9, 12}));
    // Not read until asked for, and read without keeping unless cached.
    EXPECT_FALSE(reread.thumbnailEntry(9)->loaded);
    for (unsigned int key : {7u, 9u, 12u}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(reread.thumbnail(key, false)->data, original->thumbnailEntry(key)->data);
    }
    EXPECT_FALSE(reread.thumbnailEntry(9)->loaded);
    EXPECT_EQ(reread.thumbnail(9, true)->data, tiffOf(9));
    EXPECT_TRUE(reread.thumbnailEntry(9)->loaded);
    // Decoded, the TIFF keeps its 16-bit samples.
    const any_image image = decodeThumbnail(reread.thumbnail(9, false)->data);
    EXPECT_EQ(image.type, kDataTypeUInt16);
    EXPECT_EQ(image.width, 6u);
    EXPECT_EQ(reread.dataSize(), original->dataSize());
}

TEST_F(ThumbnailsTest, DamagedArchivesRaiseTheirMessages) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> entries;
        const char* message;
    };
    const Case cases[] = {
        {"masks root", {{"doc.xml", "<masks version=\"1.2.0\"/>"}}, "Invalid thumbnails document"},
        {"no document", {{"c1.jpg", "x"}}, "Can't unpack file: doc.xml"},
        {"newer version",
         {{"doc.xml", "<thumbnails version=\"99.0.0\"/>"}},
         "Unsupported project version"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string archive = dir.file("t" + std::to_string(n++) + "/thumbnails.zip");
        writeArchive(archive, c.entries);
        Thumbnails thumbnails(archive);
        try {
            thumbnails.load();
            FAIL() << "loaded";
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_FALSE(thumbnails.isLoaded());
    }
    // An entry whose bytes no longer match the index the document was read with.
    const std::string archive = dir.file("stale/thumbnails.zip");
    writeArchive(archive,
                 {{"c1.jpg", "abc"},
                  {"doc.xml",
                   "<thumbnails version=\"1.2.0\"><thumbnail camera_id=\"1\" path=\"c1.jpg\"/>"
                   "</thumbnails>"}});
    Thumbnails stale(archive);
    stale.load();
    writeArchive(archive, {{"c1.jpg", "abcdef"}, {"doc.xml", "<thumbnails/>"}});
    try {
        stale.thumbnail(1, false);
        FAIL() << "read";
    } catch (const project_io_error& e) {
        EXPECT_EQ(std::string(e.what()), "Can't read project: " + archive);
    }
}

TEST_F(ThumbnailsTest, UnusableEntriesAreSkippedNotGivenToCameraZero) {
    const std::string archive = dir.file("loose/thumbnails.zip");
    writeArchive(archive,
                 {{"a.jpg", "first"},
                  {"b.jpg", "second"},
                  {"doc.xml",
                   "<thumbnails version=\"1.2.0\">"
                   "<thumbnail camera_id=\"abc\" path=\"a.jpg\"/>"   // no number
                   "<thumbnail camera_id=\"-3\" path=\"a.jpg\"/>"    // no camera
                   "<thumbnail path=\"a.jpg\"/>"                     // no camera id
                   "<thumbnail camera_id=\"4\" path=\"gone.jpg\"/>"  // no such entry
                   "<thumbnail camera_id=\"5\" path=\"b.jpg\"/>"
                   "</thumbnails>"}});
    Thumbnails stored(archive);
    testing::internal::CaptureStderr();
    stored.load();
    const std::string console = testing::internal::GetCapturedStderr();
    EXPECT_EQ(stored.cameraKeys(), (std::set<unsigned int>{5}));
    EXPECT_EQ(stored.thumbnail(5, false)->data, "second");
    for (const std::string& line :
         {"skipped entry \"a.jpg\" of " + archive + ": unusable camera id \"abc\"",
          "skipped entry \"gone.jpg\" of " + archive + ": no such entry"})
        EXPECT_NE(console.find(line), std::string::npos) << line << "\n" << console;
}

TEST_F(ThumbnailsTest, StoreNeedsAFrameWithAFolder) {
    EXPECT_THROW(sampleThumbnails()->store(), null_frame);
    auto chunk = Chunk::create();
    auto unsaved = chunk->addFrame(0);
    const std::shared_ptr<Thumbnails> thumbnails = sampleThumbnails();
    unsaved->setThumbnails(thumbnails);
    try {
        thumbnails->store();
        FAIL() << "stored";
    } catch (const file_io_error& e) {
        EXPECT_STREQ(e.what(), "Can't create thumbnails folder");
    }
}

TEST_F(ThumbnailsTest, SaveAsIntoAMissingFolderFailsAndChangesNothing) {
    const std::shared_ptr<Thumbnails> thumbnails = sampleThumbnails();
    EXPECT_THROW(
        thumbnails->saveAs(dir.file("missing/thumbnails.zip"), nullptr, ProgressCallback()),
        std::exception);
    EXPECT_TRUE(thumbnails->path().empty());
    EXPECT_TRUE(thumbnails->isModified());
    EXPECT_FALSE(exists(dir.file("missing")));
}

TEST_F(ThumbnailsTest, CloneCopiesIntoTheTargetFolderOrIntoMemory) {
    test::FrameWithFolder source(dir, "src");
    const std::shared_ptr<Thumbnails> original = sampleThumbnails();
    source.frame->setThumbnails(original);
    original->store();
    auto stored = std::make_shared<Thumbnails>(original->path());
    source.frame->setThumbnails(stored);

    test::FrameWithFolder target(dir, "dst");
    auto copy =
        std::dynamic_pointer_cast<Thumbnails>(stored->clone(target.frame, -1, ProgressCallback()));
    ASSERT_TRUE(copy);
    EXPECT_EQ(target.frame->peekThumbnails(), copy);
    EXPECT_EQ(copy->path(), dir.file("dst/thumbnails/thumbnails.zip"));
    copy->load();
    for (unsigned int key : {7u, 9u, 12u})
        EXPECT_EQ(copy->thumbnail(key, false)->data, original->thumbnailEntry(key)->data);

    auto chunk = Chunk::create();
    auto unsaved = chunk->addFrame(0);
    auto memory =
        std::dynamic_pointer_cast<Thumbnails>(stored->clone(unsaved, -1, ProgressCallback()));
    ASSERT_TRUE(memory);
    EXPECT_EQ(unsaved->peekThumbnails(), memory);
    EXPECT_TRUE(memory->path().empty());
    EXPECT_TRUE(memory->isModified());
    for (unsigned int key : {7u, 9u, 12u}) {
        EXPECT_TRUE(memory->thumbnailEntry(key)->loaded);
        EXPECT_EQ(memory->thumbnailEntry(key)->data, original->thumbnailEntry(key)->data);
    }
}

TEST_F(ThumbnailsTest, RemovalAndRemapOfAStoredAssetSurviveTheNextSave) {
    const std::string archive = dir.file("r/thumbnails.zip");
    createDirectory(dir.file("r"));
    sampleThumbnails()->saveAs(archive, nullptr, ProgressCallback());
    Thumbnails stored(archive);
    stored.removeCameras(KeySet{9}, ProgressCallback());
    stored.remapCameras({{7, 70}, {12, 12}});
    stored.save(archive, ProgressCallback());
    Thumbnails reread(archive);
    reread.load();
    EXPECT_EQ(reread.cameraKeys(), (std::set<unsigned int>{12, 70}));
    EXPECT_EQ(reread.thumbnail(70, false)->data, jpegOf(7));
}

TEST_F(ThumbnailsTest, RegisteredMakerGivesNewFramesAThumbnailsAsset) {
    registerAssetMakers();
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame(0);
    frame->resetThumbnails();
    EXPECT_TRUE(std::dynamic_pointer_cast<Thumbnails>(frame->peekThumbnails()));
}

}  // namespace
}  // namespace quarvel
