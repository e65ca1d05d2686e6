#include "core/exceptions.h"
#include "core/file_utils.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/workspace.h"
#include "document_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace quarvel {
namespace {

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// A folder holding one file, as a stored product leaves it.
void makeProductFolder(const std::string& path) {
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path;
    std::ofstream(path + "/data.zip") << "x";
}

// A saved project laid out on disk: "<dir>/p.files/project.zip", chunk folder "0", frame
// folder "0/0".
struct SavedProject {
    explicit SavedProject(const test::TempDir& dir)
        : data(dir.file("p.files")), frame_folder(data + "/0/0") {
        createDirectory(data);
        createDirectory(data + "/0");
        createDirectory(frame_folder);
        doc = std::make_shared<Workspace>();
        doc->setDataPath(data + "/project.zip");
        chunk = doc->createChunk(0);
        chunk->setPath(data + "/0/chunk.zip");
        chunk->addModel();
        frame = chunk->addFrame(0);
        frame->setPath(frame_folder + "/frame.zip");
    }
    // A product of type 20 stored under the active model key, its archive in folder.
    std::shared_ptr<test::TestAsset> store(const std::string& folder) {
        auto asset = std::make_shared<test::TestAsset>(20, nullptr);
        if (!folder.empty()) asset->setPath(folder + "/data.zip");
        frame->setModel(asset);
        return asset;
    }
    std::string data;
    std::string frame_folder;
    std::shared_ptr<Workspace> doc;
    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<Frame> frame;
};

struct WriterScope {
    explicit WriterScope(Frame::Writer writer) { Frame::setWriter(std::move(writer)); }
    ~WriterScope() { Frame::setWriter(nullptr); }
};

struct ReaderScope {
    explicit ReaderScope(Frame::Reader reader) { Frame::setReader(std::move(reader)); }
    ~ReaderScope() { Frame::setReader(nullptr); }
};

void noWrite(const std::shared_ptr<Frame>&, const std::string&, const ProgressCallback&) {}

TEST(FrameStorage, NewFrameHasNoFolder) {
    auto frame = Chunk::create()->addFrame();
    EXPECT_EQ(frame->path(), "");
    EXPECT_EQ(frame->folder(), "");
    EXPECT_EQ(frame->createFolder("masks"), "");
    EXPECT_TRUE(frame->isLoaded());
    EXPECT_TRUE(frame->isModified());
    frame->load(ProgressCallback());  // loaded already: no reader needed
}

TEST(FrameStorage, CreateFolderTakesTheFirstFreeName) {
    test::TempDir dir;
    createDirectory(dir.file("c"));
    createDirectory(dir.file("c/0"));
    auto frame = Chunk::create()->addFrame();
    frame->setPath(dir.file("c/0/frame.zip"));
    EXPECT_EQ(frame->folder(), dir.file("c/0"));
    EXPECT_EQ(frame->createFolder("masks"), dir.file("c/0/masks"));
    EXPECT_EQ(frame->createFolder("masks"), dir.file("c/0/masks.1"));
    EXPECT_TRUE(exists(dir.file("c/0/masks.1")));
    frame->setPath(dir.file("missing/0/frame.zip"));
    EXPECT_THROW(frame->createFolder("masks"), file_io_error);
}

TEST(FrameStorage, UnsavedProductFoldersGoWithTheFrame) {
    test::TempDir dir;
    std::string folder;
    {
        SavedProject project(dir);
        folder = project.frame_folder + "/model";
        makeProductFolder(folder);
        project.store(folder);
        EXPECT_EQ(project.frame->unsavedAssetFolders(), std::vector<std::string>{folder});
    }  // the document, chunk and frame are dropped unsaved
    EXPECT_FALSE(exists(folder));
}

TEST(FrameStorage, SavedProductFoldersStay) {
    test::TempDir dir;
    std::string folder;
    {
        SavedProject project(dir);
        folder = project.frame_folder + "/model";
        makeProductFolder(folder);
        project.store(folder);
        WriterScope writer(noWrite);
        project.frame->save(ProgressCallback());
        EXPECT_TRUE(project.frame->unsavedAssetFolders().empty());
    }
    EXPECT_TRUE(exists(folder + "/data.zip"));
}

TEST(FrameStorage, ReplacedProductFolderGoesOnlyAfterASave) {
    struct Case {
        bool save;
        bool first_kept;
        bool second_kept;
    };
    for (const Case& c : {Case{true, false, true}, Case{false, true, false}}) {
        test::TempDir dir;
        std::string first, second;
        {
            SavedProject project(dir);
            first = project.frame_folder + "/model";
            second = project.frame_folder + "/model.1";
            makeProductFolder(first);
            makeProductFolder(second);
            project.store(first);
            WriterScope writer(noWrite);
            project.frame->save(ProgressCallback());
            project.store(second);
            EXPECT_EQ(project.frame->obsoleteAssetFolders(), std::vector<std::string>{first});
            if (c.save) project.frame->save(ProgressCallback());
        }
        EXPECT_EQ(exists(first), c.first_kept) << "save " << c.save;
        EXPECT_EQ(exists(second), c.second_kept) << "save " << c.save;
    }
}

TEST(FrameStorage, FailedSaveKeepsBothLists) {
    test::TempDir dir;
    SavedProject project(dir);
    const std::string first = project.frame_folder + "/model";
    makeProductFolder(first);
    project.store(first);
    project.store("");
    WriterScope writer([](const std::shared_ptr<Frame>&,
                          const std::string&,
                          const ProgressCallback&) { throw file_io_error("disk full"); });
    EXPECT_THROW(project.frame->save(ProgressCallback()), file_io_error);
    EXPECT_EQ(project.frame->obsoleteAssetFolders(), std::vector<std::string>{first});
    EXPECT_TRUE(exists(first));
}

// Folders named by a project's documents are deleted only inside the frame's own folder within
// the project's data folder; a crafted path deletes nothing outside.
TEST(FrameStorage, CraftedProductFoldersDeleteNothingOutside) {
    test::TempDir dir;
    const std::string outside = dir.file("precious");
    makeProductFolder(outside);
    SavedProject project(dir);
    makeProductFolder(project.data + "/0/sibling");
    ASSERT_EQ(::symlink(outside.c_str(), (project.frame_folder + "/link").c_str()), 0);
    const std::vector<std::string> crafted = {
        outside,
        project.frame_folder + "/../../../precious",
        project.frame_folder + "/link",
        project.frame_folder + "/../sibling",
        project.frame_folder,
        project.data,
    };
    WriterScope writer(noWrite);
    for (const std::string& folder : crafted) {
        project.store(folder);
        project.store("");  // the crafted folder becomes obsolete
        project.frame->save(ProgressCallback());
    }
    EXPECT_TRUE(exists(outside + "/data.zip"));
    EXPECT_TRUE(exists(project.data + "/0/sibling/data.zip"));
    EXPECT_TRUE(exists(project.frame_folder + "/link"));
    EXPECT_TRUE(exists(project.frame_folder));

    // A frame whose own folder lies outside the data folder deletes nothing either.
    const std::string elsewhere = dir.file("elsewhere");
    createDirectory(elsewhere);
    makeProductFolder(elsewhere + "/model");
    project.frame->setPath(elsewhere + "/frame.zip");
    project.store(elsewhere + "/model");
    project.store("");
    project.frame->save(ProgressCallback());
    EXPECT_TRUE(exists(elsewhere + "/model/data.zip"));
}

// A document may give two products one folder: replacing one must not delete the data the
// other still reads.
TEST(FrameStorage, ReplacedFolderStillUsedByAnotherProductStays) {
    test::TempDir dir;
    SavedProject project(dir);
    const std::string shared = project.frame_folder + "/model";
    makeProductFolder(shared);
    project.chunk->addAsset(20, 5);
    auto other = std::make_shared<test::TestAsset>(20, nullptr);
    other->setPath(shared + "/data.zip");
    project.frame->storeAsset(20, 5, other);
    project.store(shared);
    WriterScope writer(noWrite);
    project.frame->save(ProgressCallback());
    project.store("");
    project.frame->save(ProgressCallback());
    EXPECT_TRUE(exists(shared + "/data.zip"));
    project.frame->removeAssets(20, {5});
    project.frame->save(ProgressCallback());
    EXPECT_FALSE(exists(shared)) << "once no product names it, it goes";
}

TEST(FrameStorage, LoadReadsOnceRetriesAfterAFailureAndDropsUnsavedFolders) {
    test::TempDir dir;
    SavedProject project(dir);
    const std::string unsaved = project.frame_folder + "/model";
    makeProductFolder(unsaved);
    project.store(unsaved);
    project.frame->setLoaded(false);
    int reads = 0;
    bool fail = true;
    ReaderScope reader([&](Frame& frame, const ProgressCallback&) {
        ++reads;
        EXPECT_EQ(frame.path(), project.frame_folder + "/frame.zip");
        if (fail) throw project_io_error("Invalid document");
    });
    EXPECT_THROW(project.frame->load(ProgressCallback()), project_io_error);
    EXPECT_FALSE(project.frame->isLoaded());
    EXPECT_FALSE(exists(unsaved)) << "products stored into the unsaved state are dropped";
    fail = false;
    project.frame->load(ProgressCallback());
    project.frame->load(ProgressCallback());
    EXPECT_EQ(reads, 2);
    EXPECT_TRUE(project.frame->isLoaded());
    EXPECT_TRUE(project.frame->unsavedAssetFolders().empty());
}

TEST(FrameStorage, ChunkAccessorsLoadFrames) {
    auto chunk = Chunk::create();
    chunk->addFrame(0)->setLoaded(false);
    int reads = 0;
    ReaderScope reader([&](Frame&, const ProgressCallback&) { ++reads; });
    EXPECT_FALSE(chunk->frameNoLoad(0)->isLoaded());
    EXPECT_EQ(reads, 0);
    EXPECT_TRUE(chunk->frame(0)->isLoaded());
    chunk->frames();
    EXPECT_EQ(reads, 1);
}

// Asking whether a document changed reads no frame: one not read yet is unchanged.
TEST(FrameStorage, ModifiedQueriesReadNoFrame) {
    auto doc = std::make_shared<Workspace>();
    auto chunk = doc->addChunk();
    chunk->frameAt(0)->setLoaded(false);
    int reads = 0;
    ReaderScope reader([&](Frame&, const ProgressCallback&) { ++reads; });
    doc->setModifiedFlag(false, true);
    EXPECT_FALSE(doc->isModified(true));
    chunk->addFrame();
    chunk->setModified(false, false);
    doc->setModifiedFlag(false, false);
    EXPECT_TRUE(doc->isModified(true)) << "the new frame is modified";
    EXPECT_EQ(reads, 0);
}

}  // namespace
}  // namespace quarvel
