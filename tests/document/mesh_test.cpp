#include "document/mesh/mesh.h"

#include "image/data_type.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace quarvel {
namespace {

// A flat grid of w x h unit squares at height z, two faces per square, texture page = square
// column, texture coordinates equal to the positions.
std::shared_ptr<Mesh> grid(int w, int h, float z = 0, bool textured = true) {
    auto mesh = std::make_shared<Mesh>();
    for (int y = 0; y <= h; ++y)
        for (int x = 0; x <= w; ++x) {
            mesh->vertices.push_back({float(x), float(y), z});
            mesh->texture.vertices.push_back({float(x), float(y)});
        }
    auto at = [w](int x, int y) { return uint32_t(y * (w + 1) + x); };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t a = at(x, y), b = at(x + 1, y), c = at(x + 1, y + 1), d = at(x, y + 1);
            mesh->faces.push_back({{a, b, c}, 0});
            mesh->faces.push_back({{a, c, d}, 0});
            if (textured) {
                mesh->texture.faces.push_back({{a, b, c}, x});
                mesh->texture.faces.push_back({{a, c, d}, x});
            }
        }
    if (!textured) mesh->texture.vertices.clear();
    std::vector<vector3<unsigned char>> rgb;
    for (size_t i = 0; i < mesh->vertices.size(); ++i) rgb.emplace_back(uint8_t(i), 0, 0);
    mesh->setVertexColors(rgb);
    return mesh;
}

std::vector<uint32_t> selected(const Mesh& mesh) {
    std::vector<uint32_t> result;
    for (size_t i = 0; i < mesh.faces.size(); ++i)
        if (mesh.faces[i].flags & Mesh::kSelected) result.push_back(uint32_t(i));
    return result;
}

TEST(Mesh, DefaultMeshIsEmptyLoadedAndModified) {
    Mesh mesh;
    EXPECT_TRUE(mesh.hasTexCoords());
    EXPECT_TRUE(mesh.hasVertexColors());
    EXPECT_EQ(mesh.textureCount(), 1);
    EXPECT_EQ(mesh.selectedFaceCount(), 0u);
    EXPECT_TRUE(mesh.loaded);
    EXPECT_TRUE(mesh.modified);
    const bbox3<float> box = mesh.boundingBox();
    EXPECT_EQ(box.min[0], std::numeric_limits<float>::max());
    EXPECT_EQ(box.max[2], -std::numeric_limits<float>::max());
    EXPECT_EQ(mesh.colors.dataType(), kDataTypeUInt8);
}

TEST(Mesh, CountsPagesSelectionAndColours) {
    auto mesh = grid(5, 1);
    EXPECT_EQ(mesh->textureCount(), 5);
    mesh->texture.faces[0].page = -1;
    EXPECT_EQ(mesh->textureCount(), 5);
    mesh->texture.faces.pop_back();
    EXPECT_FALSE(mesh->hasTexCoords());

    mesh->faces[2].flags = Mesh::kSelected | Mesh::kFiltered;
    mesh->faces[3].flags = Mesh::kSelected;
    EXPECT_EQ(mesh->selectedFaceCount(), 2u);
    mesh->clearSelection();
    EXPECT_EQ(mesh->selectedFaceCount(), 0u);
    EXPECT_EQ(mesh->faces[2].flags, Mesh::kFiltered);

    EXPECT_TRUE(mesh->hasVertexColors());
    EXPECT_EQ(mesh->vertexColorsRGB(nullptr)[7][0], 7);
    mesh->setVertexColors({});
    EXPECT_FALSE(mesh->hasVertexColors());
    EXPECT_EQ(mesh->colors.channelCount(), 3);
}

TEST(Mesh, CloneCopiesGeometryButNotStorage) {
    auto mesh = grid(2, 2);
    mesh->storedSize = 123;
    mesh->loaded = false;
    mesh->modified = false;
    mesh->text = "note";
    auto copy = mesh->clone();
    EXPECT_EQ(copy->faces.size(), mesh->faces.size());
    EXPECT_EQ(copy->colors.bytes(), mesh->colors.bytes());
    EXPECT_EQ(copy->texture.faces.size(), mesh->texture.faces.size());
    EXPECT_EQ(copy->storedSize, 0u);
    EXPECT_TRUE(copy->loaded);
    EXPECT_TRUE(copy->modified);
    EXPECT_TRUE(copy->text.empty());
}

TEST(Mesh, FixIndicesRepairsAndReports) {
    const struct {
        const char* name;
        int faces;
        int texture_faces;
        int texture_vertices;
        uint32_t bad_vertex;
        uint32_t bad_uv;
        const char* output;
    } cases[] = {
        {"valid", 2, 2, 3, 0, 0, ""},
        {"bad vertex indices", 2, 0, 0, 10, 0, "Warning: 2 invalid vertex indices fixed\n"},
        {"uv count mismatch", 4, 3, 3, 0, 0, "Warning: UV faces count mismatch fixed\n"},
        {"texture faces without vertices", 4, 3, 0, 0, 0, ""},
        {"bad uv index", 1, 1, 3, 0, 7, "Warning: 1 invalid uv indices fixed\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Mesh mesh;
        mesh.vertices.resize(10);
        for (int i = 0; i < c.faces; ++i) mesh.faces.push_back({{3, 1, 2}, 0});
        if (c.bad_vertex) mesh.faces[0].v[1] = c.bad_vertex, mesh.faces[0].v[2] = c.bad_vertex + 2;
        mesh.texture.vertices.resize(c.texture_vertices);
        for (int i = 0; i < c.texture_faces; ++i) mesh.texture.faces.push_back({{0, 1, 2}, 0});
        if (c.bad_uv) mesh.texture.faces[0].v[2] = c.bad_uv;
        testing::internal::CaptureStdout();
        mesh.fixIndices();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output);
        EXPECT_EQ(mesh.faces.size(), size_t(c.faces));
        for (const MeshFaceP& f : mesh.faces)
            for (uint32_t v : f.v) EXPECT_LT(v, 10u);
        for (const MeshFaceT& f : mesh.texture.faces)
            for (uint32_t v : f.v) EXPECT_LT(v, mesh.texture.vertices.size());
        EXPECT_TRUE(mesh.texture.faces.empty() || mesh.hasTexCoords());
    }
    Mesh no_vertices;
    no_vertices.faces.push_back({{0, 1, 2}, 0});
    no_vertices.fixIndices();
    EXPECT_TRUE(no_vertices.faces.empty());
}

TEST(Mesh, NormalsSkipBadFacesAndUnusedVertices) {
    Mesh mesh;
    mesh.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}, {2, 0, 0}};
    mesh.faces = {{{0, 1, 2}, 0}, {{0, 1, 4}, 0}, {{0, 1, 5}, 0}};
    std::vector<vector3<float>> normals;
    mesh.computeVertexNormals(normals);
    ASSERT_EQ(normals.size(), 5u);
    EXPECT_FLOAT_EQ(normals[0][2], 1);
    EXPECT_FLOAT_EQ(normals[2][2], 1);
    EXPECT_FLOAT_EQ(normals[3].norm(), 0);  // used by no face
    EXPECT_FLOAT_EQ(normals[4].norm(), 0);  // only in a degenerate face
}

TEST(Mesh, TransformIsProjective) {
    auto mesh = grid(1, 1, 3);
    const std::vector<MeshVertexP> before = mesh->vertices;
    mesh->transform(matrix4x4<float>::identityMatrix());
    for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(mesh->vertices[i].z, before[i].z);
    matrix4x4<float> half = matrix4x4<float>::identityMatrix();
    half(3, 3) = 2;
    mesh->transform(half);
    EXPECT_FLOAT_EQ(mesh->vertices[3].x, 0.5f);
    EXPECT_FLOAT_EQ(mesh->vertices[3].z, 1.5f);
    matrix4x4<float> flat;  // weight 0 everywhere: positions stay finite
    mesh->transform(flat);
    EXPECT_FLOAT_EQ(mesh->vertices[3].z, 1.5f);
}

TEST(Mesh, ResolutionIsTheTenthPercentile) {
    for (int faces : {9, 10, 19}) {
        SCOPED_TRACE(faces);
        Mesh mesh;
        for (int i = 0; i < faces; ++i) {
            const float s = float(i + 1);
            const uint32_t base = uint32_t(mesh.vertices.size());
            mesh.vertices.push_back({0, 0, 0});
            mesh.vertices.push_back({s, 0, 0});
            mesh.vertices.push_back({0, s, 0});
            mesh.faces.push_back({{base, base + 1, base + 2}, 0});
        }
        // RMS edge of a right triangle with legs s: s * sqrt(4/3).
        const double expected = (faces / 10 + 1) * std::sqrt(4.0 / 3.0);
        EXPECT_NEAR(mesh.resolution(), expected, 1e-5);
    }
    EXPECT_EQ(Mesh().resolution(), 0.0);
}

TEST(Mesh, ExtractsPagesAndFaceLists) {
    auto mesh = grid(3, 1);
    auto page = mesh->extractTexturePage(1);
    EXPECT_EQ(page->faces.size(), 2u);
    EXPECT_EQ(page->vertices.size(), 4u);
    EXPECT_EQ(page->texture.faces[1].page, 0);
    EXPECT_TRUE(page->hasVertexColors());
    EXPECT_EQ(page->vertices[0].x, 1);
    auto none = mesh->extractTexturePage(9);
    EXPECT_TRUE(none->vertices.empty());
    EXPECT_EQ(none->colors.channelCount(), 3);

    auto twice = mesh->extractFaces({4, 4});
    EXPECT_EQ(twice->faces.size(), 2u);
    EXPECT_EQ(twice->vertices.size(), 3u);
    EXPECT_TRUE(twice->texture.faces.empty());
    EXPECT_EQ(twice->colors.size(), 3u);
    EXPECT_TRUE(mesh->extractFaces({})->faces.empty());
}

TEST(Mesh, RemovesFacesAndUnusedVertices) {
    auto mesh = grid(2, 1);
    mesh->vertices.push_back({9, 9, 9});  // used by no face
    std::vector<vector3<unsigned char>> rgb;
    for (size_t i = 0; i < mesh->vertices.size(); ++i) rgb.emplace_back(uint8_t(i), 0, 0);
    mesh->setVertexColors(rgb);
    mesh->removeFaces(std::vector<uint8_t>(4, 0));
    EXPECT_EQ(mesh->vertices.size(), 6u);
    EXPECT_EQ(mesh->colors.size(), 6u);

    mesh->removeFaces({1, 1, 0, 0});  // drops the left square and its left column
    ASSERT_EQ(mesh->faces.size(), 2u);
    EXPECT_EQ(mesh->vertices.size(), 4u);
    EXPECT_EQ(mesh->vertices[0].x, 1);
    EXPECT_EQ(mesh->colors.value(0, 0), 1);
    EXPECT_EQ(mesh->texture.faces.size(), 2u);
    EXPECT_EQ(mesh->texture.vertices.size(), 4u);
    for (const MeshFaceP& f : mesh->faces)
        for (uint32_t v : f.v) EXPECT_LT(v, mesh->vertices.size());

    mesh->removeFaces({1, 1});
    EXPECT_TRUE(mesh->faces.empty());
    EXPECT_TRUE(mesh->vertices.empty());
    EXPECT_TRUE(mesh->texture.faces.empty());
    EXPECT_TRUE(mesh->texture.vertices.empty());
}

TEST(Mesh, GrowShrinkAndInvertRespectFilteredFaces) {
    auto mesh = grid(4, 1);  // faces 0..7 left to right, neighbours share vertices
    EXPECT_TRUE(mesh->growSelection(0));
    EXPECT_FALSE(Mesh().growSelection(1));

    mesh->faces[3].flags = Mesh::kSelected | Mesh::kFiltered;
    mesh->faces[5].flags = Mesh::kFiltered;
    mesh->growSelection(1);
    // Face 3 uses vertices 1, 6 and 7: faces 0, 1 and 2 share one; face 4 (2, 3, 8) does not.
    EXPECT_EQ(selected(*mesh), (std::vector<uint32_t>{0, 1, 2, 3}));
    mesh->growSelection(1);
    // Face 4 joins now; the filtered face 5 never does, though it touches the selection.
    EXPECT_EQ(selected(*mesh), (std::vector<uint32_t>{0, 1, 2, 3, 4}));

    const std::vector<uint32_t> before = selected(*mesh);
    mesh->invertSelection();
    mesh->invertSelection();
    EXPECT_EQ(selected(*mesh), before);
    mesh->invertSelection();
    EXPECT_EQ(mesh->faces[3].flags, Mesh::kSelected | Mesh::kFiltered);
    EXPECT_EQ(mesh->faces[5].flags, Mesh::kFiltered);

    auto all = grid(2, 2);
    for (MeshFaceP& f : all->faces) f.flags = Mesh::kSelected;
    all->shrinkSelection(1);
    EXPECT_EQ(all->selectedFaceCount(), all->faces.size());
    all->clearSelection();
    all->faces[0].flags = Mesh::kSelected;
    all->shrinkSelection(1);
    EXPECT_EQ(all->selectedFaceCount(), 0u);
}

TEST(Mesh, PickHitsTheNearestFaceInFront) {
    // Two stacked grids: z = 0 (faces 0..7) and z = 2 (faces 8..15).
    auto mesh = grid(2, 2, 0, false);
    auto upper = grid(2, 2, 2, false);
    const uint32_t offset = uint32_t(mesh->vertices.size());
    mesh->vertices.insert(mesh->vertices.end(), upper->vertices.begin(), upper->vertices.end());
    for (MeshFaceP f : upper->faces) {
        for (uint32_t& v : f.v) v += offset;
        mesh->faces.push_back(f);
    }
    const struct {
        const char* name;
        vector3<float> origin, target;
        int face;
        float z;
    } cases[] = {
        {"from above", {1.7f, 0.2f, 5}, {1.7f, 0.2f, 4}, 10, 2},
        {"from between, looking down", {1.7f, 0.2f, 1}, {1.7f, 0.2f, -3}, 2, 0},
        {"from below", {0.2f, 1.7f, -1}, {0.2f, 1.7f, 0}, 5, 0},
        {"away from the mesh", {0.5f, 0.5f, 5}, {0.5f, 0.5f, 9}, -1, 0},
        {"zero direction", {0.5f, 0.5f, 5}, {0.5f, 0.5f, 5}, -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vector3<float> hit(-7, -7, -7);
        EXPECT_EQ(mesh->pickFace(c.origin, c.target, hit), c.face);
        if (c.face >= 0)
            EXPECT_FLOAT_EQ(hit[2], c.z);
        else
            EXPECT_EQ(hit[0], -7);
    }
    // A filtered face and a face with an out-of-range index are never picked.
    mesh->faces[10].flags = Mesh::kFiltered;
    vector3<float> hit;
    EXPECT_EQ(mesh->pickFace({1.7f, 0.2f, 5}, {1.7f, 0.2f, 4}, hit), 2);
    mesh->faces[2].v[0] = uint32_t(mesh->vertices.size());
    EXPECT_EQ(mesh->pickFace({1.7f, 0.2f, 5}, {1.7f, 0.2f, 4}, hit), -1);
}

}  // namespace
}  // namespace quarvel
