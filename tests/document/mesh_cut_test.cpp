#include "document/mesh/mesh.h"
#include "image/data_type.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace quarvel {
namespace {

// Cutting keeps x >= 0 (normal +x, offset 0).
const vector3<double> kPlusX(1, 0, 0);

Mesh triangle(MeshVertexP a, MeshVertexP b, MeshVertexP c) {
    Mesh mesh;
    mesh.vertices = {a, b, c};
    mesh.faces = {{{0, 1, 2}, 5}};
    mesh.colors.bytes().clear();
    return mesh;
}

TEST(MeshCut, SplitsCrossingTrianglesKeepingWinding) {
    const struct {
        const char* name;
        MeshVertexP a, b, c;
        double tolerance;
        size_t faces;
        size_t vertices;
    } cases[] = {
        {"one vertex kept", {1, 0, 0}, {-1, 1, 0}, {-1, -1, 0}, 0, 1, 3},
        {"two vertices kept", {1, 0, 0}, {1, 1, 0}, {-1, 0, 0}, 0, 2, 4},
        {"one kept, one in the band", {1, 0, 0}, {0.05f, 1, 0}, {-1, 0, 0}, 0.1, 1, 3},
        {"all in the band", {0.01f, 0, 0}, {0, 1, 0}, {-0.01f, 0, 0}, 0.1, 0, 0},
        {"kept and band only", {1, 0, 0}, {0.05f, 1, 0}, {0.02f, -1, 0}, 0.1, 1, 3},
        {"all cut away", {-1, 0, 0}, {-1, 1, 0}, {-2, 0, 0}, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Mesh mesh = triangle(c.a, c.b, c.c);
        std::vector<vector3<float>> before;
        mesh.computeVertexNormals(before);
        mesh.cutByPlane(kPlusX, 0, c.tolerance);
        EXPECT_EQ(mesh.faces.size(), c.faces);
        EXPECT_EQ(mesh.vertices.size(), c.vertices);
        for (const MeshVertexP& v : mesh.vertices) {
            EXPECT_GE(v.x, -c.tolerance - 1e-6);
        }
        if (c.faces > 0) {
            EXPECT_EQ(mesh.faces[0].flags, 5u);
            std::vector<vector3<float>> after;
            mesh.computeVertexNormals(after);
            EXPECT_GT(after[mesh.faces[0].v[0]][2] * before[0][2], 0) << "winding flipped";
        }
        if (c.faces == 2) {
            EXPECT_EQ(mesh.faces[1].flags, 0u);
        }
    }
}

TEST(MeshCut, SharedEdgeIsSplitOnceAndColoursInterpolateInTheirType) {
    // Two triangles sharing the edge (0, 1), which crosses x = 0.
    Mesh mesh;
    mesh.vertices = {{-1, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, -1, 0}};
    mesh.faces = {{{0, 1, 2}, 0}, {{1, 0, 3}, 0}};
    ChannelLayout rgb(ChannelLayout::RGB);
    mesh.colors.resize(4, rgb, kDataTypeUInt16);
    mesh.colors.setValue(0, 0, 1000);
    mesh.colors.setValue(1, 0, 3001);
    mesh.cutByPlane(kPlusX, 0, 0);
    // Vertex 0 is gone; three crossed edges give three new vertices, and the one on the shared
    // edge at (0, 0, 0) serves both faces.
    EXPECT_EQ(mesh.vertices.size(), 6u);
    int at_origin = 0;
    for (size_t i = 0; i < mesh.vertices.size(); ++i) {
        if (mesh.vertices[i].x == 0 && mesh.vertices[i].y == 0) {
            ++at_origin;
            EXPECT_EQ(mesh.colors.value(i, 0), 2000);  // 2000.5 truncated in uint16
        }
    }
    EXPECT_EQ(at_origin, 1);
    EXPECT_EQ(mesh.colors.size(), mesh.vertices.size());
    EXPECT_EQ(mesh.colors.dataType(), kDataTypeUInt16);
}

TEST(MeshCut, TextureSeamGetsOneTextureVertexPerSide) {
    // The shared edge (0, 1) is a seam: each face has its own texture vertices for it.
    Mesh mesh;
    mesh.vertices = {{-1, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, -1, 0}};
    mesh.faces = {{{0, 1, 2}, 0}, {{1, 0, 3}, 0}};
    mesh.texture.vertices = {
        {0.0f, 0.0f}, {0.2f, 0.0f}, {0.2f, 0.2f}, {0.6f, 0.5f}, {1.0f, 0.5f}, {1.0f, 0.9f}};
    mesh.texture.faces = {{{0, 1, 2}, 0}, {{4, 3, 5}, 1}};
    mesh.colors.bytes().clear();
    mesh.cutByPlane(kPlusX, 0, 0);
    ASSERT_EQ(mesh.texture.faces.size(), mesh.faces.size());
    // Each face's corner on the cut takes the midpoint of its own texture edge.
    std::vector<std::pair<float, float>> seam_uv;
    for (size_t f = 0; f < mesh.faces.size(); ++f) {
        for (int k = 0; k < 3; ++k) {
            const MeshVertexP& p = mesh.vertices[mesh.faces[f].v[k]];
            if (p.x != 0 || p.y != 0) continue;
            const MeshVertexT& uv = mesh.texture.vertices[mesh.texture.faces[f].v[k]];
            seam_uv.emplace_back(uv.u, uv.v);
        }
    }
    // Both faces become quads split in two, so the corner appears twice per side.
    std::sort(seam_uv.begin(), seam_uv.end());
    seam_uv.erase(std::unique(seam_uv.begin(), seam_uv.end()), seam_uv.end());
    ASSERT_EQ(seam_uv.size(), 2u);
    EXPECT_FLOAT_EQ(seam_uv[0].first, 0.1f);
    EXPECT_FLOAT_EQ(seam_uv[0].second, 0.0f);
    EXPECT_FLOAT_EQ(seam_uv[1].first, 0.8f);
    EXPECT_FLOAT_EQ(seam_uv[1].second, 0.5f);
    for (const MeshFaceT& t : mesh.texture.faces)
        for (uint32_t v : t.v) EXPECT_LT(v, mesh.texture.vertices.size());
}

TEST(MeshCut, RegionCropsKeepInsideFaces) {
    Mesh mesh;
    for (int x = 0; x <= 4; ++x) {
        mesh.vertices.push_back({float(x), 0, 0});
        mesh.vertices.push_back({float(x), 1, 0});
    }
    for (uint32_t x = 0; x < 4; ++x) {
        mesh.faces.push_back({{2 * x, 2 * x + 2, 2 * x + 3}, x});
        mesh.faces.push_back({{2 * x, 2 * x + 3, 2 * x + 1}, x});
    }
    mesh.vertices.push_back({9, 9, 9});  // unused
    mesh.colors.bytes().clear();

    OrientedBox whole;
    whole.center = vector3<double>(2, 0.5, 0);
    whole.size = vector3<double>(4, 1, 1);
    Mesh all = mesh;
    all.cropToRegion(whole, 0);
    ASSERT_EQ(all.faces.size(), mesh.faces.size());
    for (size_t i = 0; i < all.faces.size(); ++i)
        EXPECT_EQ(all.faces[i].flags, mesh.faces[i].flags);
    EXPECT_EQ(all.vertices.size(), 10u);

    OrientedBox half;  // x from 0.5 to 2.5, rotated a quarter turn about z
    half.rotation[0] = 0, half.rotation[1] = -1, half.rotation[3] = 1, half.rotation[4] = 0;
    half.center = vector3<double>(1.5, 0.5, 0);
    half.size = vector3<double>(2, 2, 1);  // axis 0 is +y, axis 1 is -x
    mesh.texture.vertices.assign(mesh.vertices.size(), MeshVertexT());
    mesh.texture.faces.clear();
    for (const MeshFaceP& f : mesh.faces)
        mesh.texture.faces.push_back({{f.v[0], f.v[1], f.v[2]}, 0});
    auto copy = mesh.croppedCopy(half, 1e-6);
    EXPECT_TRUE(copy->texture.faces.empty());
    const bbox3<float> box = copy->boundingBox();
    EXPECT_NEAR(box.min[0], 0.5, 1e-5);
    EXPECT_NEAR(box.max[0], 2.5, 1e-5);
    EXPECT_FALSE(copy->faces.empty());
}

}  // namespace
}  // namespace quarvel
