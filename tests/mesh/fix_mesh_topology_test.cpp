#include "mesh/generation/fix_mesh_topology.h"

#include "document/mesh/mesh.h"
#include "document/mesh/mesh_model.h"
#include "image/data_type.h"
#include "mesh/generation/filter_mesh_faces.h"
#include "mesh/geometry/disjoint_sets.h"
#include "mesh_test_shapes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace quarvel {
namespace {

std::shared_ptr<MeshModel> meshOf(const std::vector<std::vector<float>>& vertices,
                                  const std::vector<std::vector<uint32_t>>& faces) {
    auto mesh = std::make_shared<Mesh>();
    for (const auto& v : vertices) mesh->vertices.push_back({v[0], v[1], v[2]});
    for (const auto& f : faces) {
        MeshFaceP face;
        face.v[0] = f[0];
        face.v[1] = f[1];
        face.v[2] = f[2];
        face.flags = f.size() > 3 ? f[3] : 0;
        mesh->faces.push_back(face);
    }
    return test::modelOf(mesh);
}

// A fan of four faces around vertex 0 at the origin (vertices 1..4 on a square), open.
const std::vector<std::vector<float>> kFan = {
    {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}};

TEST(FixMeshTopology, NonManifoldVerticesGoWithTheirFaces) {
    const struct {
        const char* name;
        std::vector<std::vector<float>> vertices;
        std::vector<std::vector<uint32_t>> faces;
        size_t vertices_left, faces_left;
    } cases[] = {
        // Two fans meeting only at vertex 0: it goes, its neighbours stay without faces.
        {"bow-tie",
         {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {-1, 0, 0}, {-1, -1, 0}},
         {{0, 1, 2}, {0, 3, 4}},
         4,
         0},
        // Three faces on edge 0-1: both ends go.
        {"three faces on an edge",
         {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, -1, 0}},
         {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}},
         3,
         0},
        // One open fan, one lone face and a vertex without faces all stay.
        {"open fan", kFan, {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}}, 5, 3},
        {"lone face and loose vertex",
         {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}},
         {{0, 1, 2}},
         4,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto model = meshOf(c.vertices, c.faces);
        fixMeshTopology(*model, 0, 0);
        EXPECT_EQ(model->mesh()->vertices.size(), c.vertices_left);
        EXPECT_EQ(model->mesh()->faces.size(), c.faces_left);
    }
}

TEST(FixMeshTopology, NonFiniteVerticesAreRemovedAndCounted) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    auto model = meshOf({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {nan, 0, 0}, {0, inf, 0}},
                        {{0, 1, 2}, {0, 2, 3}, {1, 4, 2}});
    testing::internal::CaptureStdout();
    fixMeshTopology(*model, 0, 0.5f);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "2 not finite vertices removed!\n");
    EXPECT_EQ(model->mesh()->vertices.size(), 3u);
    ASSERT_EQ(model->mesh()->faces.size(), 1u);
    for (const MeshVertexP& v : model->mesh()->vertices)
        EXPECT_TRUE(std::isfinite(v.x + v.y + v.z));
}

TEST(FixMeshTopology, SmoothingMovesInteriorVerticesOnly) {
    // A closed manifold with weight 0 stays exactly as it was.
    auto sphere = test::modelOf(test::icosphere(2));
    const std::vector<MeshVertexP> before = sphere->mesh()->vertices;
    fixMeshTopology(*sphere, 0, 0);
    ASSERT_EQ(sphere->mesh()->vertices.size(), before.size());
    EXPECT_EQ(
        0,
        std::memcmp(
            before.data(), sphere->mesh()->vertices.data(), before.size() * sizeof(MeshVertexP)));

    // A closed fan: the centre moves to (p + sum of its k neighbours) / (1 + k) with w = 0.5;
    // the rim of an open fan is boundary and stays unless boundary smoothing is on.
    auto closed = meshOf({{0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}},
                         {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 1}});
    fixMeshTopology(*closed, 0, 0.5f);
    const MeshVertexP& centre = closed->mesh()->vertices[0];
    EXPECT_FLOAT_EQ(centre.z, 1.0f / 5.0f);
    EXPECT_FLOAT_EQ(centre.x, 0.0f);
    EXPECT_EQ(closed->mesh()->vertices[1].x, 1.0f);

    auto rim = meshOf(kFan, {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}});
    fixMeshTopology(*rim, 1, 0.5f);
    EXPECT_NE(rim->mesh()->vertices[1].x, 1.0f);
}

TEST(CompactMesh, RemovesFlaggedElementsAndKeepsFlagsAndColours) {
    auto model = meshOf({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 2, 0}},
                        {{0, 1, 2, 7}, {1, 3, 2, 5}, {2, 3, 4, 9}});
    Mesh& mesh = *model->mesh();
    mesh.colors.resize(5, ChannelLayout(ChannelLayout::Gray), kDataTypeUInt16);
    for (int i = 0; i < 5; ++i) mesh.colors.setValue(uint64_t(i), 0, 100 * i);
    // Vertex 0 goes (and face 0 with it); face 2 is flagged; faces past the vector stay.
    compactMesh(*model, {true}, {false, false, true});
    ASSERT_EQ(mesh.vertices.size(), 4u);
    ASSERT_EQ(mesh.faces.size(), 1u);
    EXPECT_EQ(mesh.faces[0].v[0], 0u);
    EXPECT_EQ(mesh.faces[0].v[1], 2u);
    EXPECT_EQ(mesh.faces[0].v[2], 1u);
    EXPECT_EQ(mesh.faces[0].flags, 5u);
    ASSERT_EQ(mesh.colors.size(), 4u);
    EXPECT_EQ(mesh.colors.value(0, 0), 100);
    EXPECT_EQ(mesh.colors.value(3, 0), 400);
}

TEST(DisjointSets, UnitesByRankAndCountsSets) {
    DisjointSets sets(6);
    EXPECT_EQ(sets.setCount(), 6);
    sets.unite(0, 1);
    EXPECT_EQ(sets.find(1), 0);  // equal ranks: b's root goes under a's
    sets.unite(2, 0);            // lower rank goes under higher
    EXPECT_EQ(sets.find(2), 0);
    sets.unite(3, 4);
    sets.unite(4, 3);
    EXPECT_EQ(sets.setCount(), 3);
    EXPECT_NE(sets.find(3), sets.find(0));
    sets.reset(2);
    EXPECT_EQ(sets.setCount(), 2);
}

}  // namespace
}  // namespace quarvel
