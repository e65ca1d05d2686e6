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

// A page of texels that differ from each other, encoded as PNG (format 0 chooses it) or JPEG.
std::string texturePage(int seed, int format) {
    typed_image<unsigned char> image(64, 48, ChannelLayout(ChannelLayout::RGB));
    image.setChannelLayout(ChannelLayout(ChannelLayout::RGB));
    for (size_t y = 0; y < image.height; ++y)
        for (size_t x = 0; x < image.width; ++x)
            for (int c = 0; c < 3; ++c)
                image.row(y)[x * 3 + c] = static_cast<unsigned char>(x * 3 + y * 5 + c * 40 + seed);
    std::string bytes;
    EXPECT_TRUE(encodeImage(bytes, any_image::fromTypedImage(image), format));
    return bytes;
}

// A textured grid of n x n quads: vertex colours, per-corner texture coordinates on pages 0
// and 1 (by column parity), a selected face.
std::shared_ptr<MeshModel> texturedModel(int n) {
    auto model = std::make_shared<MeshModel>();
    auto mesh = std::make_shared<Mesh>();
    const int side = n + 1;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            mesh->vertices.push_back({x * 0.25f, y * 0.5f, std::sin(x * 0.1f) + y * 0.01f});
    mesh->colors.resize(mesh->vertices.size(), ChannelLayout(ChannelLayout::RGB), kDataTypeUInt8);
    for (uint64_t i = 0; i < mesh->vertices.size(); ++i)
        mesh->colors.setRgb(i, static_cast<uint8_t>(i), static_cast<uint8_t>(i * 7), 200);
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            const uint32_t a = static_cast<uint32_t>(y * side + x);
            const uint32_t quad[2][3] = {{a, a + 1, a + side + 1}, {a, a + side + 1, a + side}};
            for (const auto& corners : quad) {
                Mesh::FaceTypeP face;
                Mesh::FaceTypeT uv;
                for (int c = 0; c < 3; ++c) {
                    face.v[c] = corners[c];
                    uv.v[c] = static_cast<uint32_t>(mesh->texture.vertices.size());
                    const uint32_t cx = corners[c] % side, cy = corners[c] / side;
                    mesh->texture.vertices.push_back(
                        {static_cast<float>(cx) / side, static_cast<float>(cy) / side});
                }
                uv.page = x % 2;
                mesh->faces.push_back(face);
                mesh->texture.faces.push_back(uv);
            }
        }
    }
    mesh->faces[3].flags = Mesh::kSelected;
    model->setMesh(mesh);
    model->setTexture(0, makeTexture(texturePage(0, 0)));
    model->setTexture(1, makeTexture(texturePage(90, 1)));
    model->setColor({{10, 20, 30, 40}});
    auto meta = std::make_shared<MetaData>();
    meta->setValue("model/resolution", "0.25");
    model->setMeta(meta);
    model->updateInfo();
    return model;
}

// What a user sees of a model, compared corner by corner and texel by texel.
void expectSameModel(MeshModel& a, MeshModel& b) {
    EXPECT_EQ(a.faceCount(), b.faceCount());
    EXPECT_EQ(a.vertexCount(), b.vertexCount());
    EXPECT_EQ(a.hasUV(), b.hasUV());
    EXPECT_EQ(a.hasVertexColors(), b.hasVertexColors());
    EXPECT_EQ(a.color(), b.color());
    EXPECT_EQ(a.dataType(), b.dataType());
    const std::shared_ptr<Mesh> p = a.mesh();
    const std::shared_ptr<Mesh> q = b.mesh();
    ASSERT_TRUE(p && q);
    ASSERT_EQ(p->vertices.size(), q->vertices.size());
    ASSERT_EQ(p->faces.size(), q->faces.size());
    ASSERT_EQ(p->texture.faces.size(), q->texture.faces.size());
    EXPECT_EQ(std::memcmp(p->vertices.data(), q->vertices.data(), p->vertices.size() * 12), 0);
    EXPECT_EQ(p->colors.bytes(), q->colors.bytes());
    EXPECT_EQ(p->colors.roles(), q->colors.roles());
    for (size_t f = 0; f < p->faces.size(); ++f) {
        for (int c = 0; c < 3; ++c) {
            ASSERT_EQ(p->faces[f].v[c], q->faces[f].v[c]);
            if (p->texture.faces.empty()) continue;
            const MeshVertexT& s = p->texture.vertices[p->texture.faces[f].v[c]];
            const MeshVertexT& t = q->texture.vertices[q->texture.faces[f].v[c]];
            ASSERT_EQ(s.u, t.u);
            ASSERT_EQ(s.v, t.v);
        }
        if (!p->texture.faces.empty()) {
            ASSERT_EQ(p->texture.faces[f].page, q->texture.faces[f].page);
        }
    }
    EXPECT_EQ(a.textureIds(), b.textureIds());
    for (unsigned long page : a.textureIds()) {
        const std::shared_ptr<Texture> s = a.texture(page);
        const std::shared_ptr<Texture> t = b.texture(page);
        ASSERT_TRUE(s && t);
        EXPECT_EQ(s->data, t->data);
        const any_image x = decodeImage(s->data, nullptr);
        const any_image y = decodeImage(t->data, nullptr);
        ASSERT_EQ(x.width, y.width);
        ASSERT_EQ(x.height, y.height);
        for (size_t row = 0; row < x.height; ++row)
            ASSERT_EQ(std::memcmp(x.data + row * x.stride, y.data + row * y.stride, x.width * 3),
                      0);
    }
}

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
    std::shared_ptr<MeshModel> source = texturedModel(40);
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
    expectSameModel(*source, *reopened);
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
    expectSameModel(*source, *copied);
}

TEST_F(MeshModelProject, UnchangedModelIsNotRewritten) {
    std::shared_ptr<MeshModel> source = texturedModel(4);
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
    std::shared_ptr<MeshModel> source = texturedModel(6);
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
    expectSameModel(*source, *cloned);

    // A frame without a folder gets the copy in memory.
    auto loose = chunk->addFrame();
    auto in_memory = std::dynamic_pointer_cast<MeshModel>(model->clone(loose, 4, silent));
    ASSERT_NE(in_memory, nullptr);
    EXPECT_TRUE(in_memory->isModified());
    EXPECT_TRUE(in_memory->path().empty());
    expectSameModel(*source, *in_memory);
}

TEST_F(MeshModelProject, DamagedArchivesGiveTheirMessages) {
    std::shared_ptr<MeshModel> source = texturedModel(3);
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
    std::shared_ptr<MeshModel> source = texturedModel(2);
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
