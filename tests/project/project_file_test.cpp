#include "project/project_file.h"

#include "core/exceptions.h"
#include "core/progress.h"
#include "document/chunk.h"
#include "document/workspace.h"
#include "project/project_lock.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace quarvel {
namespace {

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeAll(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string projectXml(const std::string& attributes) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<document " + attributes + "/>\n";
}

TEST(ProjectFile, DataFolderLiesBesideTheProjectFile) {
    struct Case {
        const char* project;
        const char* folder;
    };
    for (const Case& c : {Case{"/data/site.qvx", "/data/site.files"},
                          Case{"/data/a.b.qvx", "/data/a.b.files"},
                          Case{"/data/noext", "/data/noext.files"},
                          Case{"C:\\work\\p.qvx", "C:/work/p.files"}}) {
        EXPECT_EQ(projectDataFolder(c.project), c.folder) << c.project;
    }
}

TEST(ProjectFile, WrittenFileNamesTheArchiveByPlaceholder) {
    test::TempDir dir;
    writeProjectFile(dir.file("site.qvx"));
    EXPECT_EQ(readAll(dir.file("site.qvx")),
              projectXml("version=\"1.2.0\" path=\"{projectname}.files/project.zip\""));

    ProjectFileInfo info;
    ASSERT_TRUE(readProjectFile(dir.file("site.qvx"), info));
    EXPECT_EQ(info.dataPath, dir.file("site.files/project.zip"));
    EXPECT_EQ(info.projectPath, dir.file("site.qvx"));
}

TEST(ProjectFile, RenamedProjectStillFindsItsFolder) {
    test::TempDir dir;
    writeProjectFile(dir.file("site.qvx"));
    ASSERT_EQ(std::rename(dir.file("site.qvx").c_str(), dir.file("a.b.qvx").c_str()), 0);
    ProjectFileInfo info;
    ASSERT_TRUE(readProjectFile(dir.file("a.b.qvx"), info));
    EXPECT_EQ(info.dataPath, dir.file("a.b.files/project.zip"));
}

TEST(ProjectFile, PlainRelativePathBesideTheFileIsAccepted) {
    test::TempDir dir;
    writeAll(dir.file("p.qvx"), projectXml("version=\"1.2.0\" path=\"old.files/project.zip\""));
    ProjectFileInfo info;
    ASSERT_TRUE(readProjectFile(dir.file("p.qvx"), info));
    EXPECT_EQ(info.dataPath, dir.file("old.files/project.zip"));
}

TEST(ProjectFile, PathsOutsideTheProjectFolderAreRefused) {
    test::TempDir dir;
    for (const char* path : {"/etc/project.zip",
                             "../x.files/project.zip",
                             "{projectname}.files/../../project.zip",
                             "project.zip",
                             "..\\evil/project.zip",
                             "a/b/project.zip",
                             "./project.zip",
                             "x.files/..",
                             "x.files/",
                             "/{projectname}.files/project.zip"}) {
        SCOPED_TRACE(path);
        writeAll(dir.file("p.qvx"),
                 projectXml("version=\"1.2.0\" path=\"" + std::string(path) + "\""));
        ProjectFileInfo info;
        try {
            readProjectFile(dir.file("p.qvx"), info);
            ADD_FAILURE() << "accepted";
        } catch (const project_io_error& e) {
            EXPECT_STREQ(e.what(), "Error reading project");
        }
        EXPECT_EQ(info.dataPath, "");
    }
}

TEST(ProjectFile, FilesThatAreNoProjectFileGiveFalse) {
    test::TempDir dir;
    for (const std::string& text :
         {std::string("<?xml version=\"1.0\"?>\n<project version=\"1.2.0\" "
                      "path=\"p.files/project.zip\"/>\n"),
          projectXml("version=\"1.2.0\""),
          projectXml("path=\"p.files/project.zip\""),
          projectXml("version=\"\" path=\"p.files/project.zip\"")}) {
        SCOPED_TRACE(text);
        writeAll(dir.file("p.qvx"), text);
        ProjectFileInfo info;
        info.dataPath = "untouched";
        EXPECT_FALSE(readProjectFile(dir.file("p.qvx"), info));
        EXPECT_EQ(info.dataPath, "untouched");
    }
}

TEST(ProjectFile, DamagedFilesRaiseErrors) {
    test::TempDir dir;
    writeProjectFile(dir.file("good.qvx"));
    const std::string good = readAll(dir.file("good.qvx"));
    struct Case {
        const char* name;
        std::string text;
        const char* message;
    };
    const Case cases[] = {
        {"truncated", good.substr(0, good.size() / 2), "XML syntax error"},
        {"binary", std::string("\x50\x4b\x03\x04\0\0\xff\xfe", 8), "XML syntax error"},
        {"empty", "", "Empty XML data"},
        {"newer version",
         projectXml("version=\"9.0.0\" path=\"{projectname}.files/project.zip\""),
         "Unsupported project version"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeAll(dir.file("bad.qvx"), c.text);
        ProjectFileInfo info;
        try {
            readProjectFile(dir.file("bad.qvx"), info);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    ProjectFileInfo info;
    EXPECT_THROW(readProjectFile(dir.file("missing.qvx"), info), file_io_error);
}

TEST(ProjectFile, NoRegularOrOversizedFileIsRefusedUnread) {
    test::TempDir dir;
    ::mkdir(dir.file("folder.qvx").c_str(), 0777);
    ASSERT_EQ(::mkfifo(dir.file("pipe.qvx").c_str(), 0666), 0);
    writeAll(dir.file("huge.qvx"),
             projectXml("version=\"1.2.0\" path=\"{projectname}.files/project.zip\"") +
                 std::string(2 << 20, ' '));
    for (const char* name : {"folder.qvx", "pipe.qvx", "huge.qvx"}) {
        SCOPED_TRACE(name);
        ProjectFileInfo info;
        EXPECT_THROW(readProjectFile(dir.file(name), info), project_io_error);
    }
}

TEST(ProjectFile, EntitiesAreNotExpandedIntoThePath) {
    test::TempDir dir;
    writeAll(dir.file("secret"), "s.files/project.zip");
    writeAll(dir.file("p.qvx"),
             "<?xml version=\"1.0\"?>\n<!DOCTYPE document [<!ENTITY x SYSTEM \"file://" +
                 dir.file("secret") + "\">]>\n<document version=\"1.2.0\" path=\"&x;\"/>\n");
    ProjectFileInfo info;
    bool accepted = false;
    try {
        accepted = readProjectFile(dir.file("p.qvx"), info);
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(accepted && info.dataPath == dir.file("s.files/project.zip"));
}

}  // namespace
}  // namespace quarvel

namespace quarvel {
namespace {

std::shared_ptr<Workspace> sourceWithChunks(int count) {
    auto source = std::make_shared<Workspace>();
    for (int i = 0; i < count; ++i) source->addChunk()->setLabel("src " + std::to_string(i));
    return source;
}

bool isFolder(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(AppendProject, SavedTargetGetsOneFolderPerNewChunkKey) {
    test::TempDir dir;
    ::mkdir(dir.file("t.files").c_str(), 0777);
    auto target = std::make_shared<Workspace>();
    target->setDataPath(dir.file("t.files/project.zip"));
    target->addChunk();  // key 0 already taken in the target
    auto source = sourceWithChunks(3);

    ProgressCallback silent;
    appendProject(*target, source, KeySet{0, 2}, silent);
    const auto chunks = target->peekChunks();
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[1]->key(), 1);
    EXPECT_EQ(chunks[1]->label(), "src 0");
    EXPECT_EQ(chunks[1]->path(), dir.file("t.files/1/chunk.zip"));
    EXPECT_EQ(chunks[2]->key(), 2);
    EXPECT_EQ(chunks[2]->label(), "src 2");
    EXPECT_EQ(chunks[2]->path(), dir.file("t.files/2/chunk.zip"));
    EXPECT_TRUE(isFolder(dir.file("t.files/1")));
    EXPECT_TRUE(isFolder(dir.file("t.files/2")));
    EXPECT_EQ(target->nextChunkKey(), 3);
    // The source keeps its chunks.
    EXPECT_EQ(source->chunkCount(), 3u);
}

TEST(AppendProject, UnsavedTargetKeepsCopiesInMemory) {
    auto target = std::make_shared<Workspace>();
    ProgressCallback silent;
    appendProject(*target, sourceWithChunks(2), KeySet{}, silent);
    const auto chunks = target->peekChunks();
    ASSERT_EQ(chunks.size(), 2u);
    for (const auto& chunk : chunks) EXPECT_EQ(chunk->path(), "");
    EXPECT_EQ(chunks[0]->key(), 0);
    EXPECT_EQ(chunks[1]->key(), 1);
}

TEST(AppendProject, EmptySourceIsRefused) {
    auto target = std::make_shared<Workspace>();
    ProgressCallback silent;
    EXPECT_THROW(appendProject(*target, nullptr, KeySet{}, silent), null_document);
}

}  // namespace
}  // namespace quarvel

namespace quarvel {
namespace {

// Installs a project reader for one test and removes it afterwards.
class ReaderScope {
public:
    explicit ReaderScope(Workspace::ProjectReader reader) {
        Workspace::setProjectReader(std::move(reader));
    }
    ~ReaderScope() { Workspace::setProjectReader(nullptr); }
};

TEST(OpenProject, BindsTheDocumentReadOnlyAndReadsItsArchive) {
    test::TempDir dir;
    writeProjectFile(dir.file("site.qvx"));
    ::mkdir(dir.file("site.files").c_str(), 0777);
    std::vector<std::string> reads;
    bool readOnlyWhileReading = false;
    ReaderScope scope(
        [&](Workspace& document, const std::string& dataPath, const ProgressCallback&) {
            reads.push_back(dataPath);
            readOnlyWhileReading = document.isReadOnly();
            document.addChunk()->setLabel("from archive");
        });

    auto document = std::make_shared<Workspace>();
    document->addChunk()->setLabel("before");
    ASSERT_TRUE(openProject(*document, dir.file("site.qvx")));
    ASSERT_EQ(reads, std::vector<std::string>{dir.file("site.files/project.zip")});
    EXPECT_TRUE(readOnlyWhileReading);
    EXPECT_EQ(document->path(), dir.file("site.qvx"));
    EXPECT_EQ(document->dataPath(), dir.file("site.files/project.zip"));
    EXPECT_TRUE(document->isLoaded());
    EXPECT_TRUE(document->isReadOnly());
    ASSERT_EQ(document->chunkCount(), 1u);
    EXPECT_EQ(document->peekChunks()[0]->label(), "from archive");
    // Opening takes no lock; the caller does.
    struct stat st;
    EXPECT_NE(::lstat(dir.file("site.files/lock").c_str(), &st), 0);
    installProjectLock();
    EXPECT_TRUE(document->lock(false));
    EXPECT_EQ(::lstat(dir.file("site.files/lock").c_str(), &st), 0);
    document->unlock();
}

TEST(OpenProject, RefusedFilesLeaveTheDocumentUntouched) {
    test::TempDir dir;
    int reads = 0;
    ReaderScope scope([&](Workspace&, const std::string&, const ProgressCallback&) { ++reads; });
    auto document = std::make_shared<Workspace>();
    document->setDataPath(dir.file("own.files/project.zip"));
    document->addChunk();

    writeAll(dir.file("other.qvx"), projectXml("version=\"1.2.0\""));
    EXPECT_FALSE(openProject(*document, dir.file("other.qvx")));
    writeAll(dir.file("evil.qvx"), projectXml("version=\"1.2.0\" path=\"../../tmp/project.zip\""));
    EXPECT_THROW(openProject(*document, dir.file("evil.qvx")), project_io_error);
    writeAll(dir.file("broken.qvx"), "<document version=");
    EXPECT_THROW(openProject(*document, dir.file("broken.qvx")), std::runtime_error);

    EXPECT_EQ(reads, 0);
    EXPECT_EQ(document->dataPath(), dir.file("own.files/project.zip"));
    EXPECT_EQ(document->chunkCount(), 1u);
}

TEST(OpenProject, ReaderFailureLeavesTheDocumentUnloaded) {
    test::TempDir dir;
    writeProjectFile(dir.file("p.qvx"));
    ReaderScope scope([](Workspace&, const std::string&, const ProgressCallback&) {
        throw project_io_error("Error reading project");
    });
    auto document = std::make_shared<Workspace>();
    EXPECT_THROW(openProject(*document, dir.file("p.qvx")), project_io_error);
    EXPECT_EQ(document->dataPath(), dir.file("p.files/project.zip"));
    EXPECT_FALSE(document->isLoaded());
}

}  // namespace
}  // namespace quarvel

namespace quarvel {
namespace {

class WriterScope {
public:
    explicit WriterScope(Workspace::ProjectWriter writer) {
        Workspace::setProjectWriter(std::move(writer));
    }
    ~WriterScope() { Workspace::setProjectWriter(nullptr); }
};

TEST(SaveProjectCopy, WritesChosenChunksThenTheProjectFileLast) {
    test::TempDir dir;
    const std::string qvx = dir.file("copy.qvx");
    std::vector<std::string> written;
    bool projectFileBeforeArchives = true;
    WriterScope scope(
        [&](Workspace& document, const std::string& dataPath, const ProgressCallback&) {
            written.push_back(dataPath);
            struct stat st;
            projectFileBeforeArchives = ::stat(qvx.c_str(), &st) == 0;
            document.setModifiedFlag(false, true);
        });

    auto source = sourceWithChunks(3);
    source->setNextChunkKey(7);
    ProgressCallback silent;
    auto copy = saveProjectCopy(*source, qvx, KeySet{0, 2, 5}, silent);
    ASSERT_TRUE(copy);
    EXPECT_EQ(written, std::vector<std::string>{dir.file("copy.files/project.zip")});
    EXPECT_FALSE(projectFileBeforeArchives);
    ProjectFileInfo info;
    ASSERT_TRUE(readProjectFile(qvx, info));
    EXPECT_EQ(info.dataPath, dir.file("copy.files/project.zip"));

    EXPECT_TRUE(isFolder(dir.file("copy.files/0")));
    EXPECT_FALSE(isFolder(dir.file("copy.files/1")));
    EXPECT_TRUE(isFolder(dir.file("copy.files/2")));
    const auto chunks = copy->peekChunks();
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0]->key(), 0);
    EXPECT_EQ(chunks[1]->key(), 2);
    EXPECT_EQ(chunks[1]->label(), "src 2");
    EXPECT_EQ(chunks[1]->path(), dir.file("copy.files/2/chunk.zip"));
    EXPECT_EQ(copy->nextChunkKey(), 7);
    EXPECT_EQ(copy->path(), qvx);
    EXPECT_EQ(copy->dataPath(), dir.file("copy.files/project.zip"));
    EXPECT_TRUE(copy->isReadOnly());
    EXPECT_FALSE(copy->isModified(true));
    EXPECT_EQ(copy->meta(), source->meta());
    // The source stays as it was.
    EXPECT_EQ(source->dataPath(), "");
    EXPECT_EQ(source->chunkCount(), 3u);
    EXPECT_EQ(source->peekChunks()[2]->path(), "");
}

TEST(SaveProjectCopy, FailedArchiveWriteLeavesNoProjectFile) {
    test::TempDir dir;
    WriterScope scope([](Workspace&, const std::string&, const ProgressCallback&) {
        throw file_io_error("Can't create archive: project.zip");
    });
    ProgressCallback silent;
    EXPECT_THROW(saveProjectCopy(*sourceWithChunks(1), dir.file("p.qvx"), silent), file_io_error);
    struct stat st;
    EXPECT_NE(::stat(dir.file("p.qvx").c_str(), &st), 0);
}

TEST(SaveProjectCopy, DocumentWithoutDataPathCannotSaveInPlace) {
    auto document = std::make_shared<Workspace>();
    ProgressCallback silent;
    try {
        document->save(silent);
        ADD_FAILURE() << "saved";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Empty files path");
    }
}

}  // namespace
}  // namespace quarvel
