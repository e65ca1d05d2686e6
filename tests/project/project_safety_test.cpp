#include "core/exceptions.h"
#include "core/file_utils.h"
#include "core/progress.h"
#include "core/xml_document.h"
#include "document/asset.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/workspace.h"
#include "project/detail/document_archive.h"
#include "project/project_file.h"
#include "project/project_io.h"
#include "project/workspace_store.h"
#include "project/zip/zip_writer.h"
#include "stored_product.h"
#include "support/temp_dir.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

namespace quarvel {
namespace {

using test::StoredProduct;

const ProgressCallback silent;

void writeDoc(const std::string& archive, const std::string& xml) {
    XML::Document document;
    document.parse(xml);
    writeDocumentArchive(archive, document);
}

// doc.xml holding exactly the given text, well-formed or not.
void writeRawDoc(const std::string& archive, const std::string& text) {
    ZipWriter writer;
    writer.create(archive);
    ASSERT_TRUE(writeString(writer.openFile("doc.xml", true), text));
    writer.close();
}

void makeFolders(const std::string& path) {
    std::string partial;
    for (size_t at = 1; at != std::string::npos;) {
        at = path.find('/', at + 1);
        partial = path.substr(0, at);
        ::mkdir(partial.c_str(), 0777);
    }
}

// Every entry below folder, as relative paths; links are listed, not followed.
std::set<std::string> listTree(const std::string& folder, const std::string& prefix = "") {
    std::set<std::string> out;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return out;
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        out.insert(prefix + name);
        struct stat st;
        const std::string full = folder + "/" + name;
        if (::lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            for (const std::string& inner : listTree(full, prefix + name + "/")) out.insert(inner);
    }
    ::closedir(dir);
    return out;
}

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Inode and modification time of every file below folder, by relative path.
std::map<std::string, std::pair<ino_t, int64_t>> stamps(const std::string& folder) {
    std::map<std::string, std::pair<ino_t, int64_t>> out;
    for (const std::string& entry : listTree(folder)) {
        struct stat st;
        if (::lstat((folder + "/" + entry).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        out[entry] = {st.st_ino,
                      static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    }
    return out;
}

// A frame archive holding two "doc.xml" entries, the second one empty.
std::string twoDocuments() {
    std::ostringstream bytes;
    ZipWriter writer;
    writer.create(bytes);
    writeString(writer.openFile("doc.xml", true), R"(<frame version="1.2.0"/>)");
    writeString(writer.openFile("doc.xml", true), "");
    writer.close();
    return bytes.str();
}

class ProjectSafety : public ::testing::Test {
protected:
    void SetUp() override { installProjectIo(); }
    void TearDown() override { StoredProduct::beforeCommit() = nullptr; }

    // A saved project "site" with chunk 0 of two frames, each holding one dense cloud.
    void saveSample() {
        auto document = std::make_shared<Workspace>();
        auto chunk = document->addChunk();
        chunk->setLabel("before");
        chunk->addFrame();
        chunk->addAsset(AssetType::DenseCloud, 0);
        for (const auto& frame : chunk->frames()) {
            auto product = std::make_shared<StoredProduct>(AssetType::DenseCloud, frame);
            product->content = "old " + std::to_string(frame->key());
            frame->setAsset(AssetType::DenseCloud, 0, product);
        }
        ASSERT_NE(saveProjectCopy(*document, qvx(), silent), nullptr);
    }
    std::string qvx() const { return dir_->file("site.qvx"); }
    std::string data() const { return dir_->file("site.files"); }
    std::string outsideFolder() const { return dir_->file("outside"); }

    // Opens the project, changes the chunk's label and both products, and saves in place.
    // With whole_document, the project document is rewritten too.
    void changeAndSave(bool whole_document = false) {
        auto document = std::make_shared<Workspace>();
        ASSERT_TRUE(openProject(*document, qvx()));
        ASSERT_TRUE(document->lock(false));
        auto chunk = document->chunk(0);
        ASSERT_NE(chunk, nullptr);
        chunk->setLabel("after");
        if (whole_document) document->setModified(true, 0);
        for (const auto& frame : chunk->frames()) {
            auto product =
                std::dynamic_pointer_cast<StoredProduct>(frame->asset(AssetType::DenseCloud, 0));
            ASSERT_NE(product, nullptr);
            product->content = "new " + std::to_string(frame->key());
            product->setModified(true, 0);
            frame->setModified(true);
        }
        document->save(silent);
    }

    // Opens the project afresh and reads every chunk, frame and product.
    void expectOpens(const std::string& label, const std::set<std::string>& contents) {
        auto document = std::make_shared<Workspace>();
        ASSERT_TRUE(openProject(*document, qvx()));
        auto chunk = document->chunk(0);
        ASSERT_NE(chunk, nullptr);
        EXPECT_EQ(chunk->label(), label);
        std::set<std::string> found;
        for (const auto& frame : chunk->frames()) {
            auto product =
                std::dynamic_pointer_cast<StoredProduct>(frame->asset(AssetType::DenseCloud, 0));
            ASSERT_NE(product, nullptr);
            found.insert(product->content);
        }
        EXPECT_EQ(found, contents);
    }

    StoredProduct::Registration products{AssetType::DenseCloud};
    std::unique_ptr<test::TempDir> dir_ = std::make_unique<test::TempDir>();
};

TEST_F(ProjectSafety, SaveKilledHalfWayLeavesTheProjectOpenable) {
    // The save is killed before the first or the second product archive is moved into place:
    // before anything changed, and after the first frame and its document were replaced but
    // before the second frame and the chunk document were.
    for (int kill_at : {1, 2}) {
        SCOPED_TRACE("killed at product " + std::to_string(kill_at));
        dir_ = std::make_unique<test::TempDir>();
        saveSample();
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int seen = 0;
            StoredProduct::beforeCommit() = [&] {
                if (++seen == kill_at) ::_exit(0);
            };
            try {
                changeAndSave();
            } catch (...) {
                ::_exit(2);
            }
            ::_exit(1);  // the save was never interrupted
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 0);
        // The dead process left its lock file behind; opening does not need the lock.
        const std::set<std::string> old_contents{"old 0", "old 1"};
        if (kill_at == 1) {
            expectOpens("before", old_contents);
        } else {
            // Frame 0 was saved completely before the kill; its new product is what its frame
            // document names now. The chunk document is still the old one.
            expectOpens("before", {"new 0", "old 1"});
        }
    }
}

TEST_F(ProjectSafety, FailedSaveKeepsThePreviousProject) {
    saveSample();
    StoredProduct::beforeCommit() = [] { throw file_io_error("Can't write file: disk full"); };
    EXPECT_THROW(changeAndSave(), file_io_error);
    StoredProduct::beforeCommit() = nullptr;
    expectOpens("before", {"old 0", "old 1"});
    // Nothing but archives and folders of the project remains: no temporary file stays.
    for (const std::string& entry : listTree(data()))
        EXPECT_EQ(entry.find(".tmp"), std::string::npos) << entry;
}

TEST_F(ProjectSafety, CompletedSaveIsWhatOpens) {
    saveSample();
    changeAndSave();
    expectOpens("after", {"new 0", "new 1"});
}

TEST_F(ProjectSafety, PathsLeadingOutOfTheProjectAreRefused) {
    saveSample();
    const std::string outside = outsideFolder();
    makeFolders(outside + "/0");
    std::ofstream(outside + "/secret.txt") << "keep";
    const auto before = listTree(outside);

    struct Case {
        const char* what;
        const char* archive;  // relative to the data folder
        std::string xml;
    };
    const Case cases[] = {
        {"absolute chunk path",
         "project.zip",
         R"(<document version="1.2.0"><chunks next_id="1"><chunk id="0" path=")" + outside +
             R"(/0/chunk.zip"/></chunks></document>)"},
        {"chunk path climbing out",
         "project.zip",
         R"(<document version="1.2.0"><chunks><chunk id="0" path="../outside/0/chunk.zip"/>)"
         R"(</chunks></document>)"},
        {"chunk path climbing out through a folder",
         "project.zip",
         R"(<document version="1.2.0"><chunks><chunk id="0" path="0/../../outside/chunk.zip"/>)"
         R"(</chunks></document>)"},
        {"frame path climbing out",
         "0/chunk.zip",
         R"(<chunk version="1.2.0" label="x"><frames next_id="2">)"
         R"(<frame id="0" path="../../outside/0/frame.zip"/></frames></chunk>)"},
        {"absolute frame path",
         "0/chunk.zip",
         R"(<chunk version="1.2.0"><frames><frame id="0" path="/etc/frame.zip"/></frames></chunk>)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        saveSample();
        writeDoc(data() + "/" + c.archive, c.xml);
        auto document = std::make_shared<Workspace>();
        try {
            ASSERT_TRUE(openProject(*document, qvx()));
            auto chunk = document->chunk(0);
            ASSERT_NE(chunk, nullptr);
            for (const auto& frame : chunk->frames()) (void)frame;
            FAIL() << "the crafted path was accepted";
        } catch (const project_io_error& e) {
            EXPECT_NE(std::string(e.what()).find("outside the project folder"), std::string::npos)
                << e.what();
        }
        EXPECT_EQ(listTree(outside), before);
    }
}

TEST_F(ProjectSafety, LinkedFolderLeadingOutIsRefusedAndNothingOutsideChanges) {
    saveSample();
    const std::string outside = outsideFolder();
    makeFolders(outside);
    // The chunk folder is swapped for a link to a copy of it outside the project.
    ASSERT_EQ(std::rename((data() + "/0").c_str(), (outside + "/0").c_str()), 0);
    ASSERT_EQ(::symlink((outside + "/0").c_str(), (data() + "/0").c_str()), 0);
    const auto before = listTree(outside);

    auto document = std::make_shared<Workspace>();
    EXPECT_THROW(openProject(*document, qvx()), project_io_error);
    EXPECT_EQ(listTree(outside), before);
}

// A product reference that cannot be used (leading out of the project, absolute, or through a
// link that leads out) costs only that product: it is reported on the console, the frame's
// other products load, the project saves and reopens, and nothing outside is touched.
TEST_F(ProjectSafety, DamagedProductReferenceCostsOnlyItsProduct) {
    const std::pair<const char*, const char*> cases[] = {
        {"climbing out", "../../../outside/secret.txt"},
        {"absolute", "/etc/passwd"},
        {"drive letter", "C:/data/cloud.zip"},
        {"link leading out", "linked/product.zip"},
        {"link leading nowhere", "dangling/product.zip"},
    };
    for (const auto& [what, path] : cases) {
        SCOPED_TRACE(what);
        dir_ = std::make_unique<test::TempDir>();
        saveSample();
        const std::string outside = outsideFolder();
        makeFolders(outside + "/cloud");
        std::ofstream(outside + "/secret.txt") << "keep";
        std::ofstream(outside + "/cloud/product.zip") << "not the project's";
        ASSERT_EQ(::symlink((outside + "/cloud").c_str(), (data() + "/0/0/linked").c_str()), 0);
        ASSERT_EQ(::symlink((outside + "/none").c_str(), (data() + "/0/0/dangling").c_str()), 0);
        const auto before = listTree(outside);
        const std::string frame_archive = data() + "/0/0/frame.zip";
        XML::Document original;
        readDocumentArchive(frame_archive, original);
        const XML::Node* good = original.root->findChild("dense_cloud");
        ASSERT_NE(good, nullptr);
        writeDoc(frame_archive,
                 R"(<frame version="1.2.0"><dense_cloud id="0" path=")" +
                     good->property("path", "") + R"("/><dense_cloud id="1" path=")" + path +
                     R"("/></frame>)");

        auto document = std::make_shared<Workspace>();
        ASSERT_TRUE(openProject(*document, qvx()));
        ASSERT_TRUE(document->lock(false));
        auto chunk = document->chunk(0);
        ASSERT_NE(chunk, nullptr);
        testing::internal::CaptureStderr();
        const std::vector<std::shared_ptr<Frame>> frames = chunk->frames();
        const std::string console = testing::internal::GetCapturedStderr();
        EXPECT_NE(console.find(frame_archive + ": skipped product \"dense_cloud\""),
                  std::string::npos)
            << console;
        ASSERT_EQ(frames.size(), 2u);
        auto kept =
            std::dynamic_pointer_cast<StoredProduct>(frames[0]->asset(AssetType::DenseCloud, 0));
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(kept->content, "old 0");
        EXPECT_EQ(frames[0]->peekAsset(AssetType::DenseCloud, 1), nullptr);
        chunk->setLabel("after");
        EXPECT_NO_THROW(document->save(silent));
        document.reset();
        expectOpens("after", {"old 0", "old 1"});
        EXPECT_EQ(listTree(outside), before);
    }
}

// A chunk, frame or project archive that is a symbolic link is never written through: a save
// replaces the link by the new archive and leaves the file it pointed to as it was. A link that
// leads out of the project is refused when the project opens, with the project's message.
TEST_F(ProjectSafety, ArchiveLinksAreReplacedNeverWrittenThrough) {
    struct Case {
        const char* archive;
        bool outside;
        bool refused;
    };
    const Case cases[] = {
        {"project.zip", false, false},
        {"project.zip", true, false},
        {"0/chunk.zip", false, false},
        {"0/chunk.zip", true, true},
        {"0/0/frame.zip", false, false},
        {"0/0/frame.zip", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.archive) + (c.outside ? " to outside" : " to inside"));
        dir_ = std::make_unique<test::TempDir>();
        saveSample();
        const std::string folder = c.outside ? outsideFolder() : data() + "/copies";
        makeFolders(folder);
        const std::string archive = data() + "/" + c.archive;
        const std::string target = folder + "/linked.zip";
        ASSERT_EQ(std::rename(archive.c_str(), target.c_str()), 0);
        ASSERT_EQ(::symlink(target.c_str(), archive.c_str()), 0);
        const std::string bytes = fileBytes(target);
        bool refused = false;
        try {
            changeAndSave(true);
        } catch (const project_io_error& e) {
            refused = true;
            EXPECT_NE(std::string(e.what()).find("outside the project folder"), std::string::npos)
                << e.what();
        }
        EXPECT_EQ(refused, c.refused);
        EXPECT_EQ(fileBytes(target), bytes);
        if (refused) continue;
        struct stat status;
        ASSERT_EQ(::lstat(archive.c_str(), &status), 0);
        EXPECT_TRUE(S_ISREG(status.st_mode));
        expectOpens("after", {"new 0", "new 1"});
    }
}

// A save writes each chunk and frame into the folder named by its key. When the documents name
// another folder and the key folder is a planted link out of the project, the save is refused
// before anything is written through the link.
TEST_F(ProjectSafety, SaveRefusesKeyFoldersLinkedOut) {
    struct Case {
        const char* key_folder;  // below the data folder
        const char* moved_to;
        const char* document;  // the archive naming the moved folder
        const char* list;
        const char* element;
    };
    const Case cases[] = {
        {"0", "a", "project.zip", "chunks", "chunk"},
        {"0/0", "0/f", "0/chunk.zip", "frames", "frame"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key_folder);
        dir_ = std::make_unique<test::TempDir>();
        saveSample();
        const std::string outside = outsideFolder();
        makeFolders(outside);
        const std::string key_folder = data() + "/" + c.key_folder;
        ASSERT_EQ(std::rename(key_folder.c_str(), (data() + "/" + c.moved_to).c_str()), 0);
        ASSERT_EQ(::symlink(outside.c_str(), key_folder.c_str()), 0);
        const std::string archive = data() + "/" + c.document;
        XML::Document document;
        readDocumentArchive(archive, document);
        XML::Node* list = document.root->findChild(c.list);
        ASSERT_NE(list, nullptr);
        const std::string name = fileName(c.moved_to);
        const std::string leaf = std::string(c.element) == "chunk" ? "/chunk.zip" : "/frame.zip";
        list->children(c.element).at(0)->setProperty("path", name + leaf);
        writeDocumentArchive(archive, document);
        const auto before = listTree(outside);
        try {
            changeAndSave();
            ADD_FAILURE() << "saved through the link";
        } catch (const project_io_error& e) {
            EXPECT_EQ(std::string(e.what()).rfind("Can't save project: the path", 0), 0u)
                << e.what();
        }
        EXPECT_EQ(listTree(outside), before);
    }
}

// A save that changes nothing rewrites no archive.
TEST_F(ProjectSafety, UnchangedSaveRewritesNothing) {
    saveSample();
    const auto before = stamps(data());
    auto document = std::make_shared<Workspace>();
    ASSERT_TRUE(openProject(*document, qvx()));
    ASSERT_TRUE(document->lock(false));
    for (const auto& frame : document->chunk(0)->frames())
        ASSERT_NE(frame->asset(AssetType::DenseCloud, 0), nullptr);
    document->save(silent);
    document.reset();
    EXPECT_EQ(stamps(data()), before);
}

// Every layout the open accepts saves into documents the open accepts again: a project reached
// through a linked folder, a chunk folder that is a link to another folder of the project, and a
// copy saved under a relative path. No stored path climbs with "..".
TEST_F(ProjectSafety, LinkedAndRelativeLayoutsSaveWhatOpens) {
    enum Layout { LinkedProjectFolder, LinkedChunkFolder, RelativeCopy };
    for (Layout layout : {LinkedProjectFolder, LinkedChunkFolder, RelativeCopy}) {
        SCOPED_TRACE(layout);
        dir_ = std::make_unique<test::TempDir>();
        saveSample();
        std::string project = qvx();
        if (layout == LinkedProjectFolder) {
            // The project is saved as a copy into a folder reached through a link.
            makeFolders(dir_->file("real"));
            ASSERT_EQ(::symlink(dir_->file("real").c_str(), dir_->file("via").c_str()), 0);
            auto source = std::make_shared<Workspace>();
            ASSERT_TRUE(openProject(*source, qvx()));
            project = dir_->file("via") + "/site.qvx";
            ASSERT_NE(saveProjectCopy(*source, project, silent), nullptr);
        } else if (layout == LinkedChunkFolder) {
            ASSERT_EQ(std::rename((data() + "/0").c_str(), (data() + "/moved").c_str()), 0);
            ASSERT_EQ(::symlink("moved", (data() + "/0").c_str()), 0);
        } else {
            auto source = std::make_shared<Workspace>();
            ASSERT_TRUE(openProject(*source, qvx()));
            char* cwd = ::getcwd(nullptr, 0);
            ASSERT_NE(cwd, nullptr);
            ASSERT_EQ(::chdir(dir_->file("").c_str()), 0);
            const bool copied = saveProjectCopy(*source, "copy.qvx", silent) != nullptr;
            EXPECT_EQ(::chdir(cwd), 0);
            std::free(cwd);
            ASSERT_TRUE(copied);
            project = dir_->file("copy.qvx");
        }
        auto document = std::make_shared<Workspace>();
        ASSERT_TRUE(openProject(*document, project));
        ASSERT_TRUE(document->lock(false));
        auto chunk = document->chunk(0);
        ASSERT_NE(chunk, nullptr);
        chunk->setLabel("after");
        for (const auto& frame : chunk->frames()) {
            auto product =
                std::dynamic_pointer_cast<StoredProduct>(frame->asset(AssetType::DenseCloud, 0));
            ASSERT_NE(product, nullptr);
            product->content = "new " + std::to_string(frame->key());
            product->setModified(true, 0);
            frame->setModified(true);
        }
        document->save(silent);
        document.reset();

        auto reopened = std::make_shared<Workspace>();
        ASSERT_TRUE(openProject(*reopened, project));
        auto again = reopened->chunk(0);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(again->label(), "after");
        std::set<std::string> contents;
        for (const auto& frame : again->frames()) {
            auto product =
                std::dynamic_pointer_cast<StoredProduct>(frame->asset(AssetType::DenseCloud, 0));
            ASSERT_NE(product, nullptr);
            contents.insert(product->content);
        }
        EXPECT_EQ(contents, (std::set<std::string>{"new 0", "new 1"}));
        const std::string folder = projectDataFolder(reopened->path());
        for (const std::string& archive :
             {folder + "/project.zip", folder + "/0/chunk.zip", folder + "/0/0/frame.zip"}) {
            XML::Document stored;
            readDocumentArchive(archive, stored);
            EXPECT_EQ(stored.toString().find(".."), std::string::npos) << archive << "\n"
                                                                       << stored.toString();
        }
    }
}

TEST_F(ProjectSafety, DamagedArchivesGiveTheirMessages) {
    struct Case {
        const char* what;
        const char* archive;
        std::string content;  // raw bytes when xml is empty
        bool is_xml;
        std::string message;
    };
    const Case cases[] = {
        {"missing chunk archive", "0/chunk.zip", "", false, "Can't open archive: "},
        {"chunk archive that is no zip",
         "0/chunk.zip",
         "not a zip file",
         false,
         "Can't open archive: "},
        {"chunk document not XML", "0/chunk.zip", "<chunk", true, "XML syntax error"},
        {"frame archive root", "0/chunk.zip", "<frame/>", true, "Invalid document"},
        {"newer chunk version",
         "0/chunk.zip",
         R"(<chunk version="1.5.0"/>)",
         true,
         "Unsupported project version"},
        {"asset entry without id",
         "0/chunk.zip",
         R"(<chunk><dense_clouds next_id="1"><dense_cloud label="a"/></dense_clouds></chunk>)",
         true,
         "Missing asset id"},
        {"frame without id",
         "0/chunk.zip",
         R"(<chunk><frames next_id="1"><frame path="0/frame.zip"/></frames></chunk>)",
         true,
         "Missing frame id"},
        {"negative frame id",
         "0/chunk.zip",
         R"(<chunk><frames><frame id="-4" path="0/frame.zip"/></frames></chunk>)",
         true,
         "Missing frame id"},
        {"frame root in project archive", "project.zip", "<frame/>", true, "Invalid document"},
        {"newer frame version",
         "0/0/frame.zip",
         R"(<frame version="1.4.6"/>)",
         true,
         "Unsupported project version"},
        {"frame document named chunk", "0/0/frame.zip", "<chunk/>", true, "Invalid document"},
        {"missing frame archive", "0/0/frame.zip", "", false, "Can't open archive: "},
        // Keys that are no integers, and keys given twice in one list, would merge one element
        // into another and lose it at the next save.
        {"chunk id that is no number",
         "project.zip",
         R"(<document version="1.2.0"><chunks next_id="1"><chunk id="0" path="0/chunk.zip"/>)"
         R"(<chunk id="abc" path="0/chunk.zip"/></chunks></document>)",
         true,
         "Invalid chunk id"},
        {"two chunks under one id",
         "project.zip",
         R"(<document version="1.2.0"><chunks next_id="1"><chunk id="0" path="0/chunk.zip"/>)"
         R"(<chunk id="0" path="0/chunk.zip"/></chunks></document>)",
         true,
         "Invalid chunk id"},
        {"frame id that is no number",
         "0/chunk.zip",
         R"(<chunk><frames><frame id="0x1" path="0/frame.zip"/></frames></chunk>)",
         true,
         "Invalid frame id"},
        {"two frames under one id",
         "0/chunk.zip",
         R"(<chunk><frames><frame id="0" path="0/frame.zip"/>)"
         R"(<frame id="0" path="1/frame.zip"/></frames></chunk>)",
         true,
         "Invalid frame id"},
        {"camera id that is no number",
         "0/chunk.zip",
         R"(<chunk><cameras next_id="1"><camera id="one" label="a"/></cameras></chunk>)",
         true,
         "Invalid camera id"},
        {"two cameras under one id",
         "0/chunk.zip",
         R"(<chunk><cameras next_id="1"><camera id="0" label="a"/>)"
         R"(<camera id="0" label="b"/></cameras></chunk>)",
         true,
         "Invalid camera id"},
        {"product id that is no number",
         "0/0/frame.zip",
         R"(<frame version="1.2.0"><dense_cloud id="zero" path="x/product.zip"/></frame>)",
         true,
         "Invalid asset id"},
        {"two products under one id",
         "0/0/frame.zip",
         R"(<frame version="1.2.0"><dense_cloud id="0" path="x/product.zip"/>)"
         R"(<dense_cloud id="0" path="y/product.zip"/></frame>)",
         true,
         "Invalid asset id"},
        {"frame archive with two documents",
         "0/0/frame.zip",
         twoDocuments(),
         false,
         "Can't open archive: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        saveSample();
        const std::string archive = data() + "/" + c.archive;
        if (c.is_xml) {
            writeRawDoc(archive, c.content);
        } else if (c.content.empty()) {
            ::unlink(archive.c_str());
        } else {
            std::ofstream(archive, std::ios::binary) << c.content;
        }
        auto document = std::make_shared<Workspace>();
        try {
            openProject(*document, qvx());
            auto chunk = document->chunk(0);
            ASSERT_NE(chunk, nullptr);
            for (const auto& frame : chunk->frames()) (void)frame;
            FAIL() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
        }
    }
}

}  // namespace
}  // namespace quarvel
