#include "core/exceptions.h"
#include "core/file_utils.h"
#include "core/progress.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/meta_data.h"
#include "document/workspace.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <sstream>

namespace quarvel {
namespace {

// Records the document notifications while it lives.
struct DocumentLog {
    DocumentLog() { Workspace::modifiedSignal().connect(this, &DocumentLog::onModified); }
    ~DocumentLog() { Workspace::modifiedSignal().disconnect(this); }
    void onModified(Workspace*, int flags) { flags_seen.push_back(flags); }
    std::vector<int> flags_seen;
};

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

TEST(WorkspaceChunks, AddedChunksAreNumberedAfterTheLargestLabel) {
    auto doc = std::make_shared<Workspace>();
    EXPECT_EQ(doc->chunkCount(), 0u);
    EXPECT_FALSE(doc->activeChunk());
    auto first = doc->addChunk();
    EXPECT_EQ(first->key(), 0);
    EXPECT_EQ(first->frameCount(), 1u);
    EXPECT_EQ(first->label(), "Chunk 1");
    EXPECT_EQ(doc->addChunk()->label(), "Chunk 2");
    first->setLabel("Chunk 10");
    doc->addChunk()->setLabel("chunk 99");  // lower case does not count
    EXPECT_EQ(doc->addChunk()->label(), "Chunk 11");
    EXPECT_EQ(doc->chunkKeyList(), (std::vector<uint32_t>{0, 1, 2, 3}));
}

TEST(WorkspaceChunks, InsertAndAppendConsumeKeys) {
    auto doc = std::make_shared<Workspace>();
    EXPECT_TRUE(doc->insertChunk(5, Chunk::create()));
    EXPECT_EQ(doc->nextChunkKey(), 6);
    EXPECT_TRUE(doc->insertChunk(2, Chunk::create()));
    EXPECT_EQ(doc->nextChunkKey(), 6);
    auto fresh = Chunk::create();
    EXPECT_TRUE(doc->appendChunk(fresh));
    EXPECT_EQ(fresh->key(), 6);
    auto other = std::make_shared<Workspace>();
    EXPECT_FALSE(other->appendChunk(fresh)) << "a chunk of another document is refused";
    EXPECT_EQ(other->nextChunkKey(), 1) << "the key is consumed all the same";
    EXPECT_THROW(doc->insertChunk(7, nullptr), null_chunk);
    EXPECT_THROW(doc->createChunk(5), std::runtime_error);
    EXPECT_EQ(doc->chunkCount(), 3u);
}

TEST(WorkspaceChunks, ActiveChunkFallsBackToTheFirst) {
    auto doc = std::make_shared<Workspace>();
    auto a = doc->addChunk();
    auto b = doc->addChunk();
    EXPECT_EQ(doc->activeChunk(), a);
    DocumentLog log;
    doc->setActiveChunk(b);
    doc->setActiveChunk(b);
    EXPECT_EQ(doc->activeChunk(), b);
    EXPECT_EQ(log.flags_seen, std::vector<int>{2});

    log.flags_seen.clear();
    doc->removeChunk(b->key());
    EXPECT_EQ(doc->activeChunkKey(), 1) << "the key stays while other chunks remain";
    EXPECT_EQ(doc->activeChunk(), a);
    EXPECT_EQ(b->key(), -1);
    EXPECT_FALSE(b->workspace());
    doc->removeChunks({0});
    EXPECT_EQ(doc->activeChunkKey(), -1);
    EXPECT_EQ(log.flags_seen, (std::vector<int>{1, 2, 1}));
    log.flags_seen.clear();
    doc->removeChunks({42});
    EXPECT_EQ(log.flags_seen, std::vector<int>{1}) << "announced even when nothing matched";
}

TEST(WorkspaceChunks, LookupsAndReorder) {
    auto doc = std::make_shared<Workspace>();
    for (int i = 0; i < 3; ++i) doc->addChunk();
    doc->chunk(1)->setSelected(true);
    doc->chunk(2)->setEnabled(false);
    ChunkTransform complete;
    complete.setScale(2);
    complete.setRotation(matrix3x3<double>::identityMatrix());
    complete.setTranslation(vector3<double>(1, 2, 3));
    doc->chunk(2)->setTransform(complete);
    EXPECT_EQ(doc->selectedChunkKeys(), KeySet{1});
    EXPECT_EQ(doc->selectedChunkCount(), 1u);
    EXPECT_EQ(doc->enabledChunkKeys(), (KeySet{0, 1}));
    EXPECT_EQ(doc->transformedChunkKeys(), KeySet{2});
    EXPECT_EQ(doc->chunksByKeys({2, 9, 0}).size(), 2u);
    EXPECT_EQ(doc->chunksByKeys({2, 0}).front()->key(), 0);
    EXPECT_FALSE(doc->chunkAt(3));
    EXPECT_EQ(doc->chunkIndex(9), 3u);

    auto dropped = doc->chunk(1);
    doc->reorderChunks({2, 0});
    EXPECT_EQ(doc->chunkKeyList(), (std::vector<uint32_t>{2, 0}));
    EXPECT_FALSE(dropped->workspace()) << "a chunk left out leaves the document";
}

TEST(WorkspaceChunks, DuplicateAndCopy) {
    auto doc = std::make_shared<Workspace>();
    auto source = doc->addChunk();
    source->addCamera();
    source->addFrame();
    auto copy = doc->duplicateChunk(source->key());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->label(), "Copy of Chunk 1");
    EXPECT_EQ(copy->key(), 1);
    EXPECT_EQ(copy->frameCount(), 2u);
    EXPECT_EQ(copy->cameraCount(0), 1u);
    EXPECT_EQ(doc->activeChunk(), copy);
    EXPECT_FALSE(doc->duplicateChunk(42));

    auto meta = std::make_shared<MetaData>();
    meta->setValue("Info/author", "surveyor");
    doc->setMeta(meta);
    auto whole = doc->copy();
    EXPECT_EQ(whole->chunkKeyList(), (std::vector<uint32_t>{0, 1}));
    EXPECT_NE(whole->chunk(0), source);
    EXPECT_EQ(whole->chunk(0)->label(), "Chunk 1");
    EXPECT_EQ(whole->meta(), meta);
    EXPECT_EQ(whole->nextChunkKey(), doc->nextChunkKey());
    EXPECT_EQ(doc->copy({1})->chunkKeyList(), std::vector<uint32_t>{1});
}

TEST(WorkspaceChunks, UnloadEmptiesButKeepsPaths) {
    auto doc = std::make_shared<Workspace>();
    doc->addChunk();
    doc->setPath("/p.qvx");
    DocumentLog log;
    std::ostringstream captured;
    std::streambuf* previous = std::cout.rdbuf(captured.rdbuf());
    EXPECT_TRUE(doc->unload());
    std::cout.rdbuf(previous);
    EXPECT_EQ(captured.str(), "Warning: unloading modified document\n");
    EXPECT_EQ(log.flags_seen, std::vector<int>{4});
    EXPECT_EQ(doc->chunkCount(), 0u);
    EXPECT_FALSE(doc->isLoaded());
    EXPECT_FALSE(doc->isModified(false));
    EXPECT_EQ(doc->path(), "/p.qvx");
    EXPECT_EQ(doc->nextChunkKey(), 0);
}

TEST(WorkspaceChunks, SaveNeedsADataPath) {
    auto doc = std::make_shared<Workspace>();
    try {
        doc->save(ProgressCallback());
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Empty files path");
    }
}

struct WriterScope {
    explicit WriterScope(Workspace::ProjectWriter w) { Workspace::setProjectWriter(std::move(w)); }
    ~WriterScope() { Workspace::setProjectWriter(nullptr); }
};

// Removed chunks' folders go after the next successful save, and only inside the project's
// data folder: a crafted chunk path deletes nothing outside it.
TEST(WorkspaceChunks, RemovedChunkFoldersGoAfterASaveAndOnlyInsideTheProject) {
    test::TempDir dir;
    const std::string data = dir.file("p.files");
    const std::string outside = dir.file("precious");
    for (const std::string& folder : {data, data + "/0", data + "/1", outside}) {
        createDirectory(folder);
        std::ofstream(folder + "/keep") << "x";
    }
    ASSERT_EQ(::symlink(outside.c_str(), (data + "/2").c_str()), 0);
    auto doc = std::make_shared<Workspace>();
    doc->setDataPath(data + "/project.zip");
    const std::vector<std::string> chunk_paths = {data + "/0/chunk.zip",
                                                  outside + "/chunk.zip",
                                                  data + "/2/chunk.zip",
                                                  data + "/../precious/chunk.zip",
                                                  data + "/1/chunk.zip"};
    for (const std::string& path : chunk_paths) doc->addChunk()->setPath(path);
    doc->removeChunks({0, 1, 2, 3});
    EXPECT_EQ(doc->obsoleteFolders().size(), 4u);
    EXPECT_TRUE(exists(data + "/0/keep")) << "nothing goes before the save";

    bool fail = true;
    WriterScope writer([&](Workspace&, const std::string&, const ProgressCallback&) {
        if (fail) throw file_io_error("disk full");
    });
    EXPECT_THROW(doc->save(ProgressCallback()), file_io_error);
    EXPECT_EQ(doc->obsoleteFolders().size(), 4u);
    fail = false;
    doc->save(ProgressCallback());
    EXPECT_TRUE(doc->obsoleteFolders().empty());
    EXPECT_FALSE(exists(data + "/0"));
    EXPECT_TRUE(exists(outside + "/keep"));
    EXPECT_TRUE(exists(data + "/1/keep"));
    EXPECT_TRUE(exists(data + "/2"));
}

// Documents that give two chunks one folder (or one inside the other): removing one chunk must
// not delete the folder the remaining chunk lives in.
TEST(WorkspaceChunks, FolderOfAKeptChunkSurvivesTheRemovalOfAnother) {
    test::TempDir dir;
    const std::string data = dir.file("p.files");
    for (const std::string& folder : {data, data + "/0", data + "/0/inner", data + "/1"})
        createDirectory(folder);
    std::ofstream(data + "/0/inner/chunk.zip") << "x";
    auto doc = std::make_shared<Workspace>();
    doc->setDataPath(data + "/project.zip");
    doc->addChunk()->setPath(data + "/0/chunk.zip");
    doc->addChunk()->setPath(data + "/0/inner/chunk.zip");
    doc->addChunk()->setPath(data + "/1/chunk.zip");
    doc->removeChunks({0, 2});
    WriterScope writer([](Workspace&, const std::string&, const ProgressCallback&) {});
    doc->save(ProgressCallback());
    EXPECT_TRUE(exists(data + "/0/inner/chunk.zip"));
    EXPECT_FALSE(exists(data + "/1"));
}

TEST(WorkspaceChunks, UnsavedFoldersGoWhenReloadedOrDropped) {
    test::TempDir dir;
    const std::string data = dir.file("p.files");
    const std::string outside = dir.file("precious");
    for (const std::string& folder : {data, data + "/new", data + "/other", outside})
        createDirectory(folder);
    {
        auto doc = std::make_shared<Workspace>();
        doc->setDataPath(data + "/project.zip");
        doc->addUnsavedFolder(data + "/new");
        doc->addUnsavedFolder(outside);
        doc->addUnsavedFolder(data + "/../precious");
    }
    EXPECT_FALSE(exists(data + "/new"));
    EXPECT_TRUE(exists(outside));

    auto doc = std::make_shared<Workspace>();
    doc->setDataPath(data + "/project.zip");
    doc->addUnsavedFolder(data + "/other");
    doc->setLoaded(false);
    Workspace::setProjectReader([](Workspace&, const std::string&, const ProgressCallback&) {
        throw project_io_error("Invalid document");
    });
    EXPECT_THROW(doc->load(ProgressCallback()), project_io_error);
    Workspace::setProjectReader(nullptr);
    EXPECT_FALSE(exists(data + "/other"));
    EXPECT_TRUE(doc->unsavedFolders().empty());
    EXPECT_FALSE(doc->isLoaded());
}

}  // namespace
}  // namespace quarvel
