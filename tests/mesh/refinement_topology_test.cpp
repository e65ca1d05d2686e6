#include "core/parallel.h"
#include "document/mesh/mesh.h"
#include "mesh/refinement/face_adjacency.h"
#include "mesh/refinement/mesh_subdivision.h"
#include "mesh/refinement/vertex_update.h"
#include "mesh_test_shapes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>

namespace quarvel {
namespace {

using refinement::AdjacencyMesh;
using refinement::MeshFaceFF;

AdjacencyMesh topologyOf(const std::vector<std::array<uint32_t, 3>>& faces) {
    AdjacencyMesh mesh;
    uint32_t top = 0;
    for (const auto& f : faces) {
        MeshFaceFF record;
        for (int k = 0; k < 3; ++k) {
            record.v[k] = f[size_t(k)];
            top = std::max(top, f[size_t(k)] + 1);
        }
        mesh.faces.push_back(record);
    }
    mesh.vertices.resize(top);
    refinement::buildAdjacency(mesh);
    return mesh;
}

// A flat n x n grid of unit quads in the z = 0 plane, two triangles each, counter-clockwise.
std::shared_ptr<Mesh> flatGrid(int n) {
    auto mesh = std::make_shared<Mesh>();
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x) mesh->vertices.push_back(MeshVertexP{float(x), float(y), 0});
    const auto at = [n](int x, int y) { return uint32_t(y * (n + 1) + x); };
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            MeshFaceP a, b;
            a.v[0] = at(x, y), a.v[1] = at(x + 1, y), a.v[2] = at(x + 1, y + 1);
            b.v[0] = at(x, y), b.v[1] = at(x + 1, y + 1), b.v[2] = at(x, y + 1);
            mesh->faces.push_back(a);
            mesh->faces.push_back(b);
        }
    }
    return mesh;
}

// A mesh without T-junctions: every directed edge appears once, and every edge whose reverse is
// missing (a border edge) lies on the given outer border test. A hanging vertex would leave a
// long edge with no reverse inside the surface.
template <class OnBorder>
::testing::AssertionResult conforming(const Mesh& mesh, OnBorder&& on_border) {
    std::map<std::pair<uint32_t, uint32_t>, int> directed;
    for (const MeshFaceP& f : mesh.faces) {
        if (f.v[0] == f.v[1] || f.v[1] == f.v[2] || f.v[0] == f.v[2])
            return ::testing::AssertionFailure() << "degenerate face";
        for (int k = 0; k < 3; ++k) ++directed[{f.v[k], f.v[(k + 1) % 3]}];
    }
    for (const auto& e : directed) {
        if (e.second != 1)
            return ::testing::AssertionFailure()
                   << "edge " << e.first.first << "-" << e.first.second << " used " << e.second
                   << " times in one direction";
        if (directed.count({e.first.second, e.first.first}) == 0 &&
            !on_border(mesh.vertices[e.first.first], mesh.vertices[e.first.second]))
            return ::testing::AssertionFailure()
                   << "open edge " << e.first.first << "-" << e.first.second << " inside";
    }
    return ::testing::AssertionSuccess();
}

double signedVolume(const Mesh& mesh) {
    double v = 0;
    for (const MeshFaceP& f : mesh.faces) {
        const MeshVertexP& a = mesh.vertices[f.v[0]];
        const MeshVertexP& b = mesh.vertices[f.v[1]];
        const MeshVertexP& c = mesh.vertices[f.v[2]];
        v += (double(a.x) * (double(b.y) * c.z - double(b.z) * c.y) -
              double(a.y) * (double(b.x) * c.z - double(b.z) * c.x) +
              double(a.z) * (double(b.x) * c.y - double(b.y) * c.x)) /
             6.0;
    }
    return v;
}

double signedArea(const Mesh& mesh) {
    double area = 0;
    for (const MeshFaceP& f : mesh.faces) {
        const MeshVertexP& a = mesh.vertices[f.v[0]];
        const MeshVertexP& b = mesh.vertices[f.v[1]];
        const MeshVertexP& c = mesh.vertices[f.v[2]];
        area += 0.5 * ((double(b.x) - a.x) * (double(c.y) - a.y) -
                       (double(c.x) - a.x) * (double(b.y) - a.y));
    }
    return area;
}

TEST(FaceAdjacency, SharedEdgeLinksBothWaysAndBordersLinkToThemselves) {
    const AdjacencyMesh mesh = topologyOf({{0, 1, 2}, {2, 1, 3}});
    EXPECT_EQ(mesh.faces[0].adjacentFace[1], 1);
    EXPECT_EQ(mesh.faces[0].adjacentEdge[1], 0);
    EXPECT_EQ(mesh.faces[1].adjacentFace[0], 0);
    EXPECT_EQ(mesh.faces[1].adjacentEdge[0], 1);
    for (const auto& [face, slot] :
         std::vector<std::pair<int, int>>{{0, 0}, {0, 2}, {1, 1}, {1, 2}}) {
        SCOPED_TRACE("face " + std::to_string(face) + " slot " + std::to_string(slot));
        EXPECT_EQ(mesh.faces[size_t(face)].adjacentFace[slot], face);
        EXPECT_EQ(mesh.faces[size_t(face)].adjacentEdge[slot], slot);
    }
    const AdjacencyMesh single = topologyOf({{4, 5, 6}});
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(single.faces[0].adjacentFace[k], 0);
        EXPECT_EQ(single.faces[0].adjacentEdge[k], k);
    }
    EXPECT_TRUE(topologyOf({}).faces.empty());
}

TEST(FaceAdjacency, FacesAroundANonManifoldEdgeFormACycle) {
    // Edge 0-1 is used by three faces; the degenerate face's edge 0-0 forms a run of its own.
    const AdjacencyMesh mesh = topologyOf({{0, 1, 2}, {1, 0, 3}, {0, 1, 4}, {0, 0, 5}});
    std::set<uint32_t> seen;
    refinement::forEachFaceAcrossEdge(mesh, 0, 0, [&](uint32_t f, int slot) {
        seen.insert(f);
        EXPECT_EQ(mesh.faces[f].v[slot] + mesh.faces[f].v[(slot + 1) % 3], 1u);
    });
    EXPECT_EQ(seen, (std::set<uint32_t>{1, 2}));
    // Following the links from any face of the edge comes back to it after the other two.
    for (int start = 0; start < 3; ++start) {
        int face = start,
            slot = mesh.faces[size_t(start)].v[0] + mesh.faces[size_t(start)].v[1] == 1 ? 0 : 2;
        for (int step = 0; step < 3; ++step) {
            const MeshFaceFF& r = mesh.faces[size_t(face)];
            const int next = r.adjacentFace[slot];
            slot = r.adjacentEdge[slot];
            face = next;
        }
        EXPECT_EQ(face, start);
    }
    EXPECT_EQ(mesh.faces[3].adjacentFace[0], 3);
    EXPECT_EQ(mesh.faces[3].adjacentEdge[0], 0);
}

TEST(FaceAdjacency, ClosedMeshLinksEveryEdgeToItsReverse) {
    const auto sphere = test::icosphere(2);
    const AdjacencyMesh mesh = refinement::makeAdjacencyMesh(*sphere);
    ASSERT_EQ(mesh.faces.size(), sphere->faces.size());
    for (size_t f = 0; f < mesh.faces.size(); ++f) {
        for (int k = 0; k < 3; ++k) {
            const int g = mesh.faces[f].adjacentFace[k];
            const int j = mesh.faces[f].adjacentEdge[k];
            ASSERT_NE(g, int(f));
            EXPECT_EQ(mesh.faces[size_t(g)].adjacentFace[j], int(f));
            EXPECT_EQ(mesh.faces[size_t(g)].v[j], mesh.faces[f].v[(k + 1) % 3]);
        }
    }
}

TEST(MeshSubdivision, SmallFacesStayAsTheyAre) {
    auto mesh = test::icosphere(1);
    const size_t faces = mesh->faces.size();
    std::vector<float> sizes(faces, 11.9f);
    EXPECT_EQ(refinement::subdivideBySize(*mesh, sizes), 0);
    EXPECT_EQ(mesh->faces.size(), faces);
}

TEST(MeshSubdivision, OneLargeFaceSplitsItsNeighboursAlongTheSharedEdges) {
    const auto inside = [](const MeshVertexP& a, const MeshVertexP& b) {
        const auto border = [](const MeshVertexP& p) {
            return p.x == 0 || p.y == 0 || p.x == 3 || p.y == 3;
        };
        return border(a) && border(b) && (a.x == b.x || a.y == b.y);
    };
    struct Case {
        const char* name;
        std::vector<std::pair<size_t, float>> large;
        size_t faces, vertices;
    };
    // Face 8 is the lower triangle of the middle quad, face 0 touches the border with two
    // edges; faces 8 and 9 share the middle diagonal.
    const std::vector<Case> cases = {
        {"interior face", {{8, 12}}, 18 + 6, 16 + 3},
        {"border face", {{0, 40}}, 18 + 5, 16 + 3},
        {"two faces sharing an edge", {{8, 12}, {9, 12}}, 18 + 6 + 4, 16 + 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = flatGrid(3);
        std::vector<float> sizes(m->faces.size(), 1.0f);
        for (const auto& [f, s] : c.large) sizes[f] = s;
        refinement::subdivideBySize(*m, sizes);
        EXPECT_EQ(m->faces.size(), c.faces);
        EXPECT_EQ(m->vertices.size(), c.vertices);
        EXPECT_EQ(sizes.size(), m->faces.size());
        EXPECT_TRUE(conforming(*m, inside));
        EXPECT_NEAR(signedArea(*m), 9.0, 1e-9);
    }
}

TEST(MeshSubdivision, FaceMarkedOnTwoEdgesIsCutAlongTheDiagonalOfItsSmallerAngle) {
    // Face 1 (1, 3, 2) lies between faces 0 and 2, both large; it is split on two edges.
    auto mesh = std::make_shared<Mesh>();
    mesh->vertices = {{0, 0, 0}, {4, 0, 0}, {0, 1, 0}, {4, 1, 0}, {8, 1, 0}, {0, 2, 0}};
    const std::vector<std::array<uint32_t, 3>> faces = {{0, 1, 2}, {1, 3, 2}, {3, 5, 2}};
    for (const auto& f : faces) {
        MeshFaceP face;
        for (int k = 0; k < 3; ++k) face.v[k] = f[size_t(k)];
        face.flags = 5;
        mesh->faces.push_back(face);
    }
    std::vector<float> sizes = {12, 0, 12};
    refinement::subdivideBySize(*mesh, sizes);
    // 4 + 3 + 4 faces; the large faces share no edge, so six midpoints.
    EXPECT_EQ(mesh->faces.size(), 11u);
    EXPECT_EQ(mesh->vertices.size(), 6u + 6u);
    EXPECT_EQ(mesh->faces[1].flags, 5u);
    EXPECT_EQ(mesh->faces.back().flags, 0u);
    EXPECT_NEAR(sizes[1], 0.0f, 0.0f);
    EXPECT_NEAR(signedArea(*mesh), 6.0, 1e-9);
    // Open edges only on the outline of the three faces.
    const auto onOutline = [](const MeshVertexP& p) {
        return p.y == 0 || p.x == 0 || (p.x == 4 && p.y <= 1) || p.x + 4 * p.y == 8;
    };
    const auto outline = [&](const MeshVertexP& a, const MeshVertexP& b) {
        return (a.y == 0 && b.y == 0) || (a.x == 0 && b.x == 0) ||
               (a.x == 4 && b.x == 4 && a.y <= 1 && b.y <= 1) ||
               (a.x + 4 * a.y == 8 && b.x + 4 * b.y == 8 && onOutline(a));
    };
    EXPECT_TRUE(conforming(*mesh, outline));
}

TEST(MeshSubdivision, ClosedMeshStaysClosedWithItsVolumeAndColours) {
    auto mesh = test::icosphere(2);
    mesh->colors.resize(mesh->vertices.size(), ChannelLayout(ChannelLayout::RGB), 2);
    for (size_t v = 0; v < mesh->vertices.size(); ++v)
        mesh->colors.setRgb(v, uint8_t(v % 200), uint8_t(2 * v % 250), 7);
    const double volume = signedVolume(*mesh);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> size(0, 60);
    std::vector<float> sizes(mesh->faces.size());
    for (float& s : sizes) s = size(rng);
    const size_t vertices = mesh->vertices.size();
    const Mesh before = *mesh;
    const int sweeps = refinement::subdivideBySize(*mesh, sizes);
    EXPECT_GE(sweeps, 2);
    EXPECT_TRUE(test::isClosedManifold(*mesh));
    EXPECT_TRUE(conforming(*mesh, [](const MeshVertexP&, const MeshVertexP&) { return false; }));
    EXPECT_NEAR(signedVolume(*mesh), volume, 1e-5);
    for (float s : sizes) EXPECT_LT(s, 12.0f);
    ASSERT_EQ(mesh->colors.size(), mesh->vertices.size());
    // Old colours untouched; every new vertex is a midpoint whose colour is its ends' mean.
    for (size_t v = 0; v < vertices; ++v) EXPECT_EQ(mesh->colors.rgbAt(v), before.colors.rgbAt(v));
    EXPECT_EQ(mesh->colors.value(vertices, 2), 7.0);
}

TEST(MeshSubdivision, EdgeSharedByThreeFacesGetsOneMidpoint) {
    auto mesh = std::make_shared<Mesh>();
    mesh->vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}};
    for (const auto& f : std::vector<std::array<uint32_t, 3>>{{0, 1, 2}, {1, 0, 3}, {0, 1, 4}}) {
        MeshFaceP face;
        for (int k = 0; k < 3; ++k) face.v[k] = f[size_t(k)];
        mesh->faces.push_back(face);
    }
    std::vector<float> sizes = {20, 0, 0};
    refinement::subdivideBySize(*mesh, sizes);
    // Three midpoints of face 0; faces 1 and 2 reuse the one on edge 0-1.
    EXPECT_EQ(mesh->vertices.size(), 8u);
    EXPECT_EQ(mesh->faces.size(), 4u + 2u + 2u);
    EXPECT_TRUE(mesh->colors.size() == 0);
}

TEST(VertexSmoothing, FlatGridDoesNotMoveAndBordersStay) {
    auto mesh = flatGrid(4);
    mesh->vertices[12].z = 1.0f;  // an interior bump (x = 2, y = 2)
    const auto s = refinement::smoothingVectors(*mesh);
    ASSERT_EQ(s.size(), mesh->vertices.size());
    for (size_t v = 0; v < s.size(); ++v) {
        const MeshVertexP& p = mesh->vertices[v];
        const bool border = p.x == 0 || p.y == 0 || p.x == 4 || p.y == 4;
        if (border) {
            EXPECT_EQ(s[v], (refinement::VertexVector{0, 0, 0})) << v;
        }
        EXPECT_NEAR(s[v][0], 0.0f, 1e-6f);
    }
    // The bump is pulled down.
    EXPECT_LT(s[12][2], 0.0f);
    // Without the bump nothing moves, whatever the smoothness.
    auto flat = flatGrid(4);
    const auto s0 = refinement::smoothingVectors(*flat);
    std::vector<refinement::VertexAccumulator> none(flat->vertices.size(), {0, 0, 0, 0});
    const Mesh before = *flat;
    refinement::moveVertices(*flat, none, s0, 1.0f, 1.0f);
    for (size_t v = 0; v < flat->vertices.size(); ++v) {
        EXPECT_NEAR(flat->vertices[v].x, before.vertices[v].x, 1e-6f);
        EXPECT_NEAR(flat->vertices[v].z, before.vertices[v].z, 1e-6f);
    }
}

TEST(VertexSmoothing, UpdateMovesByTheMeanGradientAndSmoothing) {
    auto mesh = flatGrid(2);
    std::vector<refinement::VertexAccumulator> acc(mesh->vertices.size(), {0, 0, 0, 0});
    acc[4] = {2, 4, 6, 2};       // mean gradient (1, 2, 3)
    acc[0] = {1, 1, 1, 0};       // no weight: ignored
    acc[1] = {1, 1, 1, 1e-45f};  // would overflow: ignored
    std::vector<refinement::VertexVector> s(mesh->vertices.size(), {0, 0, 0});
    s[4] = {0, 0, 1};
    s[0] = {1, 0, 0};
    const Mesh before = *mesh;
    refinement::moveVertices(*mesh, acc, s, 0.5f, 2.0f);
    EXPECT_FLOAT_EQ(mesh->vertices[4].x, before.vertices[4].x + 2.0f * 2.5f);
    EXPECT_FLOAT_EQ(mesh->vertices[4].z, (0.5f + 7.5f) * 2.0f);
    EXPECT_FLOAT_EQ(mesh->vertices[0].x, 1.0f);
    EXPECT_EQ(mesh->vertices[1].x, before.vertices[1].x);
    // Smoothness 0 and no weight: the vertex stays.
    auto still = flatGrid(2);
    refinement::moveVertices(*still, acc, s, 0.0f, 1.0f);
    EXPECT_EQ(still->vertices[0].x, 0.0f);
}

TEST(VertexSmoothing, ResultDoesNotDependOnTheThreadCount) {
    auto mesh = test::icosphere(3);
    std::mt19937 rng(3);
    std::normal_distribution<float> noise(0, 0.01f);
    for (MeshVertexP& v : mesh->vertices) v.x += noise(rng), v.y += noise(rng), v.z += noise(rng);
    std::vector<refinement::VertexVector> one, many;
    {
        ThreadCountScope threads(1);
        one = refinement::smoothingVectors(*mesh);
    }
    {
        ThreadCountScope threads(4);
        many = refinement::smoothingVectors(*mesh);
    }
    ASSERT_EQ(one.size(), many.size());
    EXPECT_EQ(std::memcmp(one.data(), many.data(), one.size() * sizeof(one[0])), 0);
}

}  // namespace
}  // namespace quarvel
