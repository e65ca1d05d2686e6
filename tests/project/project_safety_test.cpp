#include "core/exceptions.h"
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

#include <fstream>
#include <set>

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
    void changeAndSave() {
        auto document = std::make_shared<Workspace>();
        ASSERT_TRUE(openProject(*document, qvx()));
        ASSERT_TRUE(document->lock(false));
        auto chunk = document->chunk(0);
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
        {"product path climbing out",
         "0/0/frame.zip",
         R"(<frame version="1.2.0"><dense_cloud id="0" path="../../../outside/secret.txt"/>)"
         R"(</frame>)"},
        {"drive-letter product path",
         "0/0/frame.zip",
         R"(<frame version="1.2.0"><dense_cloud id="0" path="C:/data/cloud.zip"/></frame>)"},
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

TEST_F(ProjectSafety, LinkedProductFolderLeadingOutIsRefused) {
    saveSample();
    const std::string outside = outsideFolder();
    makeFolders(outside + "/cloud");
    std::ofstream(outside + "/cloud/product.zip") << "not the project's";
    const auto before = listTree(outside);
    // Frame 0 names its product through a link inside its own folder that leads outside.
    ASSERT_EQ(::symlink((outside + "/cloud").c_str(), (data() + "/0/0/linked").c_str()), 0);
    writeDoc(data() + "/0/0/frame.zip",
             R"(<frame version="1.2.0"><dense_cloud id="0" path="linked/product.zip"/></frame>)");
    auto document = std::make_shared<Workspace>();
    ASSERT_TRUE(openProject(*document, qvx()));
    auto chunk = document->chunk(0);
    ASSERT_NE(chunk, nullptr);
    EXPECT_THROW(chunk->frameNoLoad(0)->load(silent), project_io_error);
    EXPECT_EQ(listTree(outside), before);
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
