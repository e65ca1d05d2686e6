#include "document/mesh/mesh_model.h"

#include "document/meta_data.h"
#include "image/data_type.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <vector>

namespace quarvel {
namespace {

// A strip of w unit squares, two faces each, textured (one page per square), coloured, plus
// one vertex that no face uses.
std::shared_ptr<Mesh> strip(int w) {
    auto mesh = std::make_shared<Mesh>();
    for (int y = 0; y <= 1; ++y)
        for (int x = 0; x <= w; ++x) {
            mesh->vertices.push_back({float(x), float(y), 0});
            mesh->texture.vertices.push_back({x * 0.1f, y * 0.1f});
        }
    mesh->vertices.push_back({7, 7, 7});
    for (uint32_t x = 0; x < uint32_t(w); ++x) {
        const uint32_t a = x, b = x + 1, c = x + 1 + uint32_t(w) + 1, d = x + uint32_t(w) + 1;
        mesh->faces.push_back({{a, b, c}, 0});
        mesh->faces.push_back({{a, c, d}, 0});
        mesh->texture.faces.push_back({{a, b, c}, int32_t(x)});
        mesh->texture.faces.push_back({{a, c, d}, int32_t(x)});
    }
    std::vector<vector3<unsigned char>> rgb;
    for (size_t i = 0; i < mesh->vertices.size(); ++i) rgb.emplace_back(uint8_t(10 + i), 0, 0);
    mesh->setVertexColors(rgb);
    return mesh;
}

template <class T>
bool sameRecords(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

bool sameMesh(const Mesh& a, const Mesh& b) {
    return sameRecords(a.vertices, b.vertices) && sameRecords(a.faces, b.faces) &&
           sameRecords(a.texture.vertices, b.texture.vertices) &&
           sameRecords(a.texture.faces, b.texture.faces) && a.colors.bytes() == b.colors.bytes();
}

std::shared_ptr<MeshModel> modelWith(const std::shared_ptr<Mesh>& mesh) {
    auto model = std::make_shared<MeshModel>();
    model->setMesh(mesh);
    model->updateInfo();
    return model;
}

TEST(MeshModel, NewModelDefaults) {
    MeshModel model;
    EXPECT_TRUE(model.isLoaded());
    EXPECT_TRUE(model.isModified());
    EXPECT_TRUE(model.mesh()->faces.empty());
    EXPECT_EQ(model.color(), (std::array<uint8_t, 4>{{128, 128, 176, 255}}));
    ASSERT_EQ(model.bands().size(), 3u);
    EXPECT_EQ(model.bands()[0].label, "Red");
    EXPECT_EQ(model.dataType(), kDataTypeUInt8);
    EXPECT_EQ(model.dataSize(), 1u);
    EXPECT_EQ(model.unsavedDataSize(), 1u);
    model.setModified(false, 0);
    EXPECT_EQ(model.unsavedDataSize(), 0u);
    const bbox3<double> box = model.boundingBox(matrix4x4<double>::identityMatrix());
    EXPECT_EQ(box.min[0], std::numeric_limits<double>::max());
    EXPECT_FALSE(model.undo());

    model.updateInfo();
    EXPECT_FALSE(model.hasUV());
    EXPECT_TRUE(model.hasVertexColors());
    model.setMesh(nullptr);
    model.updateInfo();
    EXPECT_FALSE(model.hasVertexColors());
}

TEST(MeshModelCmd, RemovalsUndoToTheExactMesh) {
    const struct {
        const char* name;
        std::vector<uint32_t> selected;
        bool invert;
        size_t faces_left;
        size_t vertices_left;
    } cases[] = {
        {"one face with shared vertices", {2}, false, 5, 8},  // the unused vertex goes too
        {"every face", {0, 1, 2, 3, 4, 5}, false, 0, 0},
        {"crop to everything", {0, 1, 2, 3, 4, 5}, true, 6, 8},
        {"crop to one square", {2, 3}, true, 2, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto model = modelWith(strip(3));
        for (uint32_t f : c.selected) model->mesh()->faces[f].flags |= Mesh::kSelected;
        const std::shared_ptr<Mesh> before = model->mesh()->clone();
        model->deleteSelection(c.invert);
        ASSERT_EQ(model->undoDepth(), 1u);
        EXPECT_EQ(model->faceCount(), c.faces_left);
        EXPECT_EQ(model->vertexCount(), c.vertices_left);
        const Mesh& after = *model->mesh();
        EXPECT_EQ(after.colors.size(), after.vertices.size());
        EXPECT_EQ(after.texture.faces.size(), after.faces.size());
        for (const MeshFaceP& f : after.faces)
            for (uint32_t v : f.v) EXPECT_LT(v, after.vertices.size());
        EXPECT_FALSE(model->canRedo());

        ASSERT_TRUE(model->undo());
        EXPECT_TRUE(sameMesh(*model->mesh(), *before));
        EXPECT_EQ(model->selectedFaceCount(), c.selected.size());
        ASSERT_TRUE(model->redo());
        EXPECT_EQ(model->faceCount(), c.faces_left);
        ASSERT_TRUE(model->undo());
        EXPECT_TRUE(sameMesh(*model->mesh(), *before));
    }
}

TEST(MeshModelCmd, AddedFacesShareOneNewTextureVertex) {
    auto model = modelWith(strip(2));
    const std::shared_ptr<Mesh> before = model->mesh()->clone();
    model->addFaces({{{0, 1, 2}, 1}, {{1, 2, 3}, 0}, {{2, 3, 4}, 0}});
    const Mesh& mesh = *model->mesh();
    ASSERT_EQ(mesh.faces.size(), before->faces.size() + 3);
    ASSERT_EQ(mesh.texture.vertices.size(), before->texture.vertices.size() + 1);
    EXPECT_EQ(mesh.texture.vertices.back().u, 0);
    for (size_t i = before->faces.size(); i < mesh.faces.size(); ++i) {
        EXPECT_EQ(mesh.texture.faces[i].page, 0);
        EXPECT_EQ(mesh.texture.faces[i].v[2], before->texture.vertices.size());
    }
    EXPECT_EQ(mesh.faces[before->faces.size()].flags, 1u);
    ASSERT_TRUE(model->undo());
    EXPECT_TRUE(sameMesh(*model->mesh(), *before));
    model->addFaces({});
    EXPECT_EQ(model->undoDepth(), 0u);
}

TEST(MeshModelCmd, HistoryFollowsTheCounts) {
    auto model = modelWith(strip(2));
    model->mesh()->faces[0].flags = Mesh::kSelected;
    model->deleteSelection(false);
    // A selection change keeps the counts: undo still applies.
    model->mesh()->faces[1].flags = Mesh::kSelected;
    EXPECT_TRUE(model->canUndo());
    // An edit outside the history changes the counts: undo refuses and touches nothing.
    model->mesh()->faces.pop_back();
    const std::shared_ptr<Mesh> edited = model->mesh()->clone();
    EXPECT_FALSE(model->canUndo());
    EXPECT_FALSE(model->undo());
    EXPECT_TRUE(sameMesh(*model->mesh(), *edited));
    EXPECT_EQ(model->redoDepth(), 1u);

    // No selection: no command.
    auto quiet = modelWith(strip(1));
    quiet->deleteSelection(false);
    EXPECT_EQ(quiet->undoDepth(), 0u);
}

TEST(MeshModelCmd, FilteredMarkedFaceIsRemovedAndUnmarked) {
    auto model = modelWith(strip(2));
    model->mesh()->faces[1].flags = Mesh::kFiltered;
    std::vector<uint8_t> mask = {0, 1, 0, 0};
    auto command = std::make_shared<MeshModelCmd>(model.get());
    command->recordRemoval(mask, false);
    EXPECT_EQ(mask[1], 0);
    ASSERT_EQ(command->geometry().faces.size(), 1u);
    EXPECT_EQ(command->geometry().faces[0].index, 1);
    ASSERT_TRUE(model->applyCommand(command));
    EXPECT_EQ(model->mesh()->faces.size(), 3u);
}

TEST(MeshModel, TransformingVerticesClearsTheHistory) {
    auto model = modelWith(strip(2));
    model->mesh()->faces[0].flags = Mesh::kSelected;
    model->deleteSelection(false);
    ASSERT_TRUE(model->undo());
    ASSERT_EQ(model->redoDepth(), 1u);
    model->mesh()->faces[0].flags = Mesh::kSelected;
    model->deleteSelection(false);
    ASSERT_EQ(model->undoDepth(), 1u);

    matrix4x4<float> shift = matrix4x4<float>::identityMatrix();
    shift(0, 3) = 10;
    model->transformVertices(shift);
    // Undo would bring back removed vertices at their old, untransformed places.
    EXPECT_EQ(model->undoDepth(), 0u);
    EXPECT_EQ(model->redoDepth(), 0u);
    EXPECT_FALSE(model->undo());
    EXPECT_GE(model->mesh()->vertices[0].x, 10);
}

class FlagRecorder {
public:
    FlagRecorder() { FrameObject::modifiedSignal().connect(this, &FlagRecorder::onModified); }
    ~FlagRecorder() { FrameObject::modifiedSignal().disconnect(this); }
    void onModified(FrameObject* object, int flags) {
        if (object == watched) flags_seen.push_back(flags);
    }
    FrameObject* watched = nullptr;
    std::vector<int> flags_seen;
};

TEST(MeshModel, TexturePagesAndTheirChangeFlags) {
    auto model = modelWith(strip(1));
    FlagRecorder recorder;
    recorder.watched = model.get();
    model->removeTextures();  // nothing to remove: no notice
    EXPECT_TRUE(recorder.flags_seen.empty());
    model->removeTexture(4);  // absent page: still a notice
    EXPECT_EQ(recorder.flags_seen, (std::vector<int>{512}));

    auto meta = std::make_shared<MetaData>();
    meta->setValue("atlas/size", "4096");
    meta->setValue("other", "x");
    model->setMeta(meta);
    model->setTexture(2, makeTexture("\x89PNG-bytes"));
    model->setTexture(0, makeTexture("abc"));
    EXPECT_EQ(model->textureIds(), (std::set<unsigned long>{0, 2}));
    EXPECT_EQ(model->texture(2)->format(), 3);
    EXPECT_FALSE(model->texture(1));
    model->setModified(false, 0);
    EXPECT_EQ(model->dataSize(),
              1 + model->mesh()->vertices.size() * 12 + model->mesh()->texture.vertices.size() * 8 +
                  model->mesh()->faces.size() * 32 + 10 + 3);
    EXPECT_EQ(model->unsavedDataSize(), 0u);

    model->removeTextures();
    EXPECT_FALSE(model->hasTextures());
    EXPECT_FALSE(model->meta()->contains("atlas/size"));
    EXPECT_TRUE(model->meta()->contains("other"));
}

TEST(MeshModel, BoundingBoxDividesByTheFourthRow) {
    auto model = modelWith(strip(2));
    matrix4x4<double> half = matrix4x4<double>::identityMatrix();
    half(3, 3) = 2;
    const bbox3<double> box = model->boundingBox(half);
    EXPECT_DOUBLE_EQ(box.max[0], 3.5);  // the unused vertex at 7 counts too
    EXPECT_DOUBLE_EQ(box.min[1], 0);
}

}  // namespace
}  // namespace quarvel
