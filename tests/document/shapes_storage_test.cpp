#include "core/exceptions.h"
#include "core/file_utils.h"
#include "core/progress.h"
#include "core/xml_document.h"
#include "document/archive.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/shapes/shapes.h"
#include "document/shapes/shapes_document.h"
#include "document/workspace.h"
#include "support/temp_dir.h"
#include "support/zip_archives.h"

#include <gtest/gtest.h>

#include <string>

namespace quarvel {
namespace {

void writeArchive(const std::string& path, const std::string& entry, const std::string& text) {
    std::unique_ptr<ArchiveOutput> out = createArchive(path);
    out->writeEntry(entry, text, false);
    out->commit();
}

std::string documentText(Shapes& shapes) {
    return writeShapesDocument(shapes)->toString();
}

// A frame whose folder exists, optionally inside a saved project's data folder.
class ShapesStorage : public ::testing::Test {
protected:
    void SetUp() override {
        test::useZipArchives();
        data_folder = dir.file("survey.files");
        createDirectory(data_folder);
        createDirectory(data_folder + "/0");
        createDirectory(data_folder + "/0/0");
        workspace = std::make_shared<Workspace>();
        workspace->setDataPath(data_folder + "/project.zip");
        chunk = workspace->addChunk();
        frame = chunk->frameNoLoad(0);
        if (!frame) frame = chunk->addFrame(0);
        frame->setPath(data_folder + "/0/0/frame.zip");
    }
    void TearDown() override { Shapes::setContoursLoader(nullptr); }

    std::shared_ptr<Shapes> filled() {
        auto shapes = std::make_shared<Shapes>();
        frame->setShapes(shapes);
        auto layer = shapes->addGroup();
        layer->setLabel("trees");
        ShapeGroup::Style style;
        style.color = {{0, 128, 0, 255}};
        style.alpha = 0.5;
        layer->setStyle(style);
        shapes->setDefaultGroup(layer);
        auto s = shapes->addShape();
        s->setType(Shape::Point);
        s->setVertices({{3.25, -1.5, 7}}, true);
        s->setLabel("oak");
        return shapes;
    }

    test::TempDir dir;
    std::string data_folder;
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<Frame> frame;
};

TEST_F(ShapesStorage, StoreWritesOnceAndLoadReadsItBackExactly) {
    auto shapes = filled();
    EXPECT_EQ(shapes->unsavedDataSize(), 1u);
    frame->setModified(false);
    shapes->store();
    const std::string archive = data_folder + "/0/0/shapes/shapes.zip";
    EXPECT_EQ(shapes->path(), archive);
    EXPECT_FALSE(shapes->isModified());
    EXPECT_EQ(shapes->unsavedDataSize(), 0u);
    EXPECT_TRUE(frame->isModified());
    EXPECT_FALSE(fileExists(archive + ".tmp"));

    // Unchanged: a second store writes nothing (the archive moved away stays away).
    renameFile(archive, archive + ".kept");
    shapes->store();
    EXPECT_FALSE(fileExists(archive));
    renameFile(archive + ".kept", archive);

    auto reopened = std::make_shared<Shapes>(archive, "");
    frame->setShapes(reopened);
    EXPECT_FALSE(reopened->isLoaded());
    reopened->load();
    EXPECT_TRUE(reopened->isLoaded());
    EXPECT_FALSE(reopened->isModified());
    EXPECT_EQ(documentText(*reopened), documentText(*shapes));
    EXPECT_EQ(reopened->shapeAt(0)->label(), "oak");
}

TEST_F(ShapesStorage, TakenFolderNameMovesToTheNextFreeOne) {
    createDirectory(data_folder + "/0/0/shapes");
    auto shapes = filled();
    shapes->store();
    EXPECT_EQ(shapes->path(), data_folder + "/0/0/shapes.1/shapes.zip");
    EXPECT_TRUE(fileExists(shapes->path()));
}

TEST_F(ShapesStorage, SavingElsewhereAlwaysWritesAndMovesThePath) {
    auto shapes = filled();
    shapes->store();
    const std::string other = data_folder + "/0/0/copy/shapes.zip";
    shapes->save(other, ProgressCallback());
    EXPECT_TRUE(fileExists(other));
    EXPECT_EQ(shapes->path(), other);
}

TEST_F(ShapesStorage, FailedSaveKeepsTheOldArchiveAndLeavesNoTemporary) {
    auto shapes = filled();
    shapes->store();
    const std::string stored = shapes->path();
    shapes->addShape();
    // A folder with content where the archive should go: the final move fails.
    const std::string blocked = data_folder + "/0/0/blocked";
    createDirectory(blocked);
    createDirectory(blocked + "/inside");
    EXPECT_THROW(shapes->save(blocked, ProgressCallback()), std::exception);
    EXPECT_FALSE(fileExists(blocked + ".tmp"));
    EXPECT_EQ(shapes->path(), stored);
    EXPECT_TRUE(shapes->isModified());
    auto reopened = std::make_shared<Shapes>(stored, "");
    frame->setShapes(reopened);
    reopened->load();
    EXPECT_EQ(reopened->shapeCount(), 1u);
}

TEST_F(ShapesStorage, StoringNeedsAFrameWithAFolder) {
    auto lone = std::make_shared<Shapes>();
    EXPECT_THROW(lone->store(), null_frame);
    auto unsaved_chunk = Chunk::create();
    auto unsaved = unsaved_chunk->addFrame(0);
    auto shapes = std::make_shared<Shapes>();
    unsaved->setShapes(shapes);
    try {
        shapes->store();
        FAIL() << "stored without a folder";
    } catch (const file_io_error& e) {
        EXPECT_STREQ(e.what(), "Can't create shapes folder");
    }
    EXPECT_TRUE(shapes->path().empty());
}

TEST_F(ShapesStorage, AssetWithoutArchiveLoadsEmpty) {
    auto shapes = std::make_shared<Shapes>("", "");
    frame->setShapes(shapes);
    shapes->load();
    EXPECT_TRUE(shapes->isLoaded());
    EXPECT_FALSE(shapes->isModified());
    EXPECT_EQ(shapes->shapeCount(), 0u);
}

TEST_F(ShapesStorage, DamagedArchivesFailWithTheirFileNamed) {
    const std::string folder = data_folder + "/0/0/shapes";
    createDirectory(folder);
    struct Case {
        const char* name;
        const char* entry;
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"wrong root", "doc.xml", "<shape/>", "Invalid shapes document in \""},
        {"no document", "other.xml", "<shapes/>", "Can't unpack file: doc.xml"},
        {"not XML", "doc.xml", "<shapes", "XML syntax error in \""},
        {"dangling layer",
         "doc.xml",
         "<shapes><params/><shapes next_id=\"2\"><shape id=\"1\" group_id=\"3\"/></shapes>"
         "</shapes>",
         "Invalid shape group id in \""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string archive = folder + "/" + c.name + ".zip";
        writeArchive(archive, c.entry, c.text);
        auto shapes = std::make_shared<Shapes>(archive, "");
        frame->setShapes(shapes);
        try {
            shapes->load();
            ADD_FAILURE() << "loaded";
        } catch (const std::exception& e) {
            const std::string text = e.what();
            EXPECT_EQ(text.rfind(c.message, 0), 0u) << text;
            if (std::string(c.message).find("in \"") != std::string::npos) {
                EXPECT_NE(text.find(archive), std::string::npos) << text;
            }
        }
        EXPECT_FALSE(shapes->isLoaded());
        EXPECT_FALSE(shapes->signalsBlocked());
    }
    auto missing = std::make_shared<Shapes>(folder + "/missing.zip", "");
    frame->setShapes(missing);
    EXPECT_THROW(missing->load(), file_io_error);
}

TEST_F(ShapesStorage, ArchivesOutsideTheProjectAreNeitherReadNorWritten) {
    test::TempDir elsewhere;
    const std::string outside = elsewhere.file("shapes.zip");
    auto source = std::make_shared<Shapes>();
    source->addShape();
    source->save(outside, ProgressCallback());
    const std::string sneaky =
        data_folder + "/0/0/../../../" + fileName(elsewhere.path()) + "/shapes.zip";
    for (const std::string& path : {outside, sneaky}) {
        SCOPED_TRACE(path);
        auto shapes = std::make_shared<Shapes>(path, "");
        frame->setShapes(shapes);
        EXPECT_THROW(shapes->load(), project_io_error);
        EXPECT_EQ(shapes->shapeCount(), 0u);
        shapes->setLoaded(true);
        shapes->addShape();
        EXPECT_THROW(shapes->store(), project_io_error);
    }
    auto untouched = std::make_shared<Shapes>(outside, "");
    untouched->load();  // outside any project the creator's path is taken as given
    EXPECT_EQ(untouched->shapeCount(), 1u);
}

TEST_F(ShapesStorage, LegacyContourLinesAreMergedOrDiscarded) {
    auto own = filled();
    own->store();
    const std::string archive = own->path();
    const std::string contours = data_folder + "/0/0/contours/contours.zip";

    Shapes::setContoursLoader([](const std::string&) -> Shapes::ContoursConversion {
        return [] {
            auto lines = std::make_shared<Shapes>();
            auto layer = lines->addGroup();
            layer->setLabel("Contours");
            lines->setDefaultGroup(layer);
            lines->addShape()->setVertices({{0, 0, 100}, {1, 1, 100}}, true);
            return lines;
        };
    });
    auto merged = std::make_shared<Shapes>(archive, contours);
    frame->setShapes(merged);
    merged->load();
    EXPECT_EQ(merged->shapeCount(), 2u);
    EXPECT_NE(merged->findGroupByLabel("Contours"), nullptr);
    EXPECT_FALSE(merged->isModified());

    Shapes::setContoursLoader([](const std::string&) -> Shapes::ContoursConversion {
        return []() -> std::shared_ptr<Shapes> { throw std::runtime_error("bad lines"); };
    });
    auto discarded = std::make_shared<Shapes>(archive, contours);
    frame->setShapes(discarded);
    testing::internal::CaptureStderr();
    discarded->load();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: discarded contours, bad lines\n");
    EXPECT_TRUE(discarded->isLoaded());
    EXPECT_EQ(discarded->shapeCount(), 1u);

    Shapes::setContoursLoader(
        [](const std::string&) -> Shapes::ContoursConversion { return nullptr; });
    auto refused = std::make_shared<Shapes>(archive, contours);
    frame->setShapes(refused);
    try {
        refused->load();
        FAIL() << "loaded";
    } catch (const project_io_error& e) {
        EXPECT_EQ(std::string(e.what()), "Can't read project: " + contours);
    }
    EXPECT_FALSE(refused->isLoaded());
}

TEST_F(ShapesStorage, CloneIsWrittenOnlyIntoAFrameWithAFolder) {
    auto shapes = filled();
    shapes->store();

    auto other_chunk = Chunk::create();
    auto unsaved = other_chunk->addFrame(0);
    auto in_memory =
        std::dynamic_pointer_cast<Shapes>(shapes->clone(unsaved, -1, ProgressCallback()));
    ASSERT_NE(in_memory, nullptr);
    EXPECT_TRUE(in_memory->path().empty());
    EXPECT_TRUE(in_memory->isModified());
    EXPECT_EQ(frameShapes(unsaved), in_memory);

    auto target = chunk->addFrame(1);
    createDirectory(data_folder + "/0/1");
    target->setPath(data_folder + "/0/1/frame.zip");
    auto written = std::dynamic_pointer_cast<Shapes>(shapes->clone(target, -1, ProgressCallback()));
    ASSERT_NE(written, nullptr);
    EXPECT_EQ(written->path(), data_folder + "/0/1/shapes/shapes.zip");
    EXPECT_FALSE(written->isModified());
    EXPECT_TRUE(fileExists(written->path()));
    EXPECT_EQ(documentText(*written), documentText(*shapes));
    EXPECT_TRUE(written->groupByKey(1)->isDefault());
    EXPECT_EQ(written->shapeAt(0)->meta(), shapes->shapeAt(0)->meta());
}

}  // namespace
}  // namespace quarvel
