#include "core/exceptions.h"
#include "core/file_utils.h"
#include "core/progress.h"
#include "core/xml_document.h"
#include "document/archive.h"
#include "document/asset_makers.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/mesh/mesh_model.h"
#include "document/meta_data.h"
#include "document/workspace.h"
#include "formats/mesh/mesh_formats.h"
#include "formats/textured_model.h"
#include "image/data_type.h"
#include "project/project_file.h"
#include "project/project_io.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace quarvel {
namespace {

const ProgressCallback silent;

class MeshModelProject : public ::testing::Test {
protected:
    void SetUp() override {
        installProjectIo();
        registerAssetMakers();
        installMeshFormats();
    }

    std::shared_ptr<Workspace> projectWith(const std::shared_ptr<MeshModel>& model) {
        auto document = std::make_shared<Workspace>();
        auto chunk = document->addChunk();
        chunk->addFrame();
        chunk->addAsset(AssetType::Model, 4);
        chunk->frames()[0]->setModel(4, model);
        return document;
    }

    static std::shared_ptr<MeshModel> modelOf(Workspace& document) {
        return document.chunk(0)->frames()[0]->model(4);
    }

    test::TempDir dir;
};

TEST_F(MeshModelProject, SurvivesSaveReopenAndSaveAsWithTheOriginalDeleted) {
    std::shared_ptr<MeshModel> source = test::texturedModel(40);
    createDirectory(dir.file("a"));
    createDirectory(dir.file("b"));
    ASSERT_NE(saveProjectCopy(*projectWith(source), dir.file("a/site.qvx"), silent), nullptr);

    auto opened = std::make_shared<Workspace>();
    ASSERT_TRUE(openProject(*opened, dir.file("a/site.qvx")));
    auto peeked = opened->chunk(0)->frames()[0]->peekModel(4);
    ASSERT_NE(peeked, nullptr);
    EXPECT_FALSE(peeked->isLoaded());
    std::shared_ptr<MeshModel> reopened = modelOf(*opened);
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(reopened, peeked);
    // The document is read, the geometry and pages not yet.
    EXPECT_TRUE(reopened->isLoaded());
    EXPECT_EQ(reopened->faceCount(), source->faceCount());
    const std::unique_ptr<ArchiveInput> archive = openArchive(reopened->path());
    EXPECT_EQ(archive->entryNames(),
              (std::vector<std::string>{"doc.xml", "mesh.ply", "texture_0.png", "texture_1.jpg"}));
    test::expectSameModel(*source, *reopened);
    ASSERT_NE(reopened->meta(), nullptr);
    EXPECT_EQ(reopened->meta()->value("model/resolution", ""), "0.25");

    ASSERT_NE(saveProjectCopy(*opened, dir.file("b/copy.qvx"), silent), nullptr);
    opened.reset();
    reopened.reset();
    ASSERT_TRUE(removeDirectoryRecursive(dir.file("a")));
    auto copy = std::make_shared<Workspace>();
    ASSERT_TRUE(openProject(*copy, dir.file("b/copy.qvx")));
    std::shared_ptr<MeshModel> copied = modelOf(*copy);
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->path().rfind(dir.file("b/"), 0), 0u);
    test::expectSameModel(*source, *copied);
}

TEST_F(MeshModelProject, UnchangedModelIsNotRewritten) {
    std::shared_ptr<MeshModel> source = test::texturedModel(4);
    auto saved = saveProjectCopy(*projectWith(source), dir.file("site.qvx"), silent);
    ASSERT_NE(saved, nullptr);
    std::shared_ptr<MeshModel> model = modelOf(*saved);
    ASSERT_NE(model, nullptr);
    FileInfo before;
    ASSERT_TRUE(fileInfo(model->path(), before));
    model->mesh();
    model->texture(1);
    // Reading is no change: nothing is written.
    ASSERT_TRUE(removeFile(model->path()));
    model->storeTo(model->path(), silent);
    EXPECT_FALSE(fileExists(model->path()));
}

TEST_F(MeshModelProject, CloneIntoAnotherFrameReadsBackTheSame) {
    std::shared_ptr<MeshModel> source = test::texturedModel(6);
    auto saved = saveProjectCopy(*projectWith(source), dir.file("site.qvx"), silent);
    ASSERT_NE(saved, nullptr);
    auto chunk = saved->chunk(0);
    auto other = chunk->addFrame();
    createDirectory(dir.file("site.files/0/9"));
    other->setPath(dir.file("site.files/0/9/frame.zip"));
    std::shared_ptr<MeshModel> model = modelOf(*saved);
    auto cloned = std::dynamic_pointer_cast<MeshModel>(model->clone(other, 4, silent));
    ASSERT_NE(cloned, nullptr);
    EXPECT_EQ(other->model(4), cloned);
    EXPECT_FALSE(cloned->isModified());
    EXPECT_EQ(cloned->path(), dir.file("site.files/0/9/model/model.zip"));
    test::expectSameModel(*source, *cloned);

    // A frame without a folder gets the copy in memory.
    auto loose = chunk->addFrame();
    auto in_memory = std::dynamic_pointer_cast<MeshModel>(model->clone(loose, 4, silent));
    ASSERT_NE(in_memory, nullptr);
    EXPECT_TRUE(in_memory->isModified());
    EXPECT_TRUE(in_memory->path().empty());
    test::expectSameModel(*source, *in_memory);
}

TEST_F(MeshModelProject, DamagedArchivesGiveTheirMessages) {
    std::shared_ptr<MeshModel> source = test::texturedModel(3);
    const std::string good = dir.file("good/model.zip");
    createDirectory(dir.file("good"));
    source->writeArchive(good, silent);

    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> entries;
        std::string message;
    };
    const std::string ply = openArchive(good)->readEntry("mesh.ply");
    const std::string doc = openArchive(good)->readEntry("doc.xml");
    const std::vector<Case> cases = {
        {"no document", {{"mesh.ply", ply}}, "Can't unpack file: doc.xml"},
        {"empty document", {{"doc.xml", ""}}, "Empty XML data"},
        {"other root", {{"doc.xml", "<cloud version=\"1.2.0\"/>"}}, "Invalid model document"},
        {"newer version",
         {{"doc.xml", "<model version=\"9.0.0\"/>"}},
         "Unsupported project version"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file(std::string("bad/") + c.what + ".zip");
        createDirectory(dir.file("bad"));
        auto out = createArchive(path);
        for (const auto& entry : c.entries) out->writeEntry(entry.first, entry.second, false);
        out->commit();
        MeshModel model(path);
        try {
            model.load();
            ADD_FAILURE() << "no error";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_FALSE(model.isLoaded());
    }

    // A mesh entry that is no PLY file: the document reads, the geometry does not.
    const std::string broken = dir.file("bad/broken_mesh.zip");
    {
        auto out = createArchive(broken);
        out->writeEntry("mesh.ply", "ply\nformat ascii 1.0\nelement vertex 1\n", false);
        out->writeEntry("doc.xml", doc, false);
        out->commit();
    }
    MeshModel model(broken);
    model.load();
    try {
        model.mesh();
        ADD_FAILURE() << "no error";
    } catch (const file_io_error& e) {
        EXPECT_EQ(std::string(e.what()), "Can't read mesh");
    }
    // The document names textures the archive lacks: they are skipped.
    EXPECT_FALSE(model.hasTextures());

    // An empty mesh entry has nothing to read.
    const std::string empty = dir.file("bad/empty_mesh.zip");
    {
        auto out = createArchive(empty);
        out->writeEntry("mesh.ply", "", false);
        out->writeEntry("doc.xml", doc, false);
        out->commit();
    }
    MeshModel hollow(empty);
    hollow.load();
    try {
        hollow.mesh();
        ADD_FAILURE() << "no error";
    } catch (const file_io_error& e) {
        EXPECT_EQ(std::string(e.what()), "Zero mesh size");
    }
}

TEST_F(MeshModelProject, DocumentNamesEntriesAndCountsAsStored) {
    std::shared_ptr<MeshModel> source = test::texturedModel(2);
    source->removeTexture(0);
    const std::string path = dir.file("m/model.zip");
    createDirectory(dir.file("m"));
    source->writeArchive(path, silent);
    XML::Document doc;
    doc.parse(openArchive(path)->readEntry("doc.xml"));
    const XML::Node* root = doc.root.get();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->property("version", ""), "1.2.0");
    const XML::Node* texture = root->findChild("texture");
    ASSERT_NE(texture, nullptr);
    // A single page other than 0 is still numbered.
    EXPECT_EQ(texture->property("path", ""), "texture_1.jpg");
    EXPECT_EQ(texture->property("id", ""), "1");
    EXPECT_EQ(root->findChild("mesh")->findChild("faceCount")->value, "8");
    EXPECT_EQ(root->findChild("params")->findChild("color")->value, "#280a141e");
}

}  // namespace
}  // namespace quarvel
