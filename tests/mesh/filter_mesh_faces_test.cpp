#include "mesh/generation/filter_mesh_faces.h"

#include "document/mesh/mesh.h"
#include "document/mesh/mesh_model.h"
#include "mesh_test_shapes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace quarvel {
namespace {

oriented_bbox3<double> box(double size) {
    oriented_bbox3<double> b;
    b.size = vector3<double>(size, size, size);
    return b;
}

// An n x n grid of quads in the plane z = 0 over [-1, 1]^2 (open, 2 n^2 faces), plus `extra`
// appended as given.
std::shared_ptr<MeshModel> plane(int n) {
    auto mesh = std::make_shared<Mesh>();
    for (int i = 0; i <= n; ++i)
        for (int j = 0; j <= n; ++j)
            mesh->vertices.push_back({float(-1 + 2.0 * j / n), float(-1 + 2.0 * i / n), 0.0f});
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const uint32_t a = uint32_t(i * (n + 1) + j), b = a + 1, c = a + uint32_t(n + 1),
                           d = c + 1;
            MeshFaceP f1, f2;
            f1.v[0] = a, f1.v[1] = b, f1.v[2] = d;
            f2.v[0] = a, f2.v[1] = d, f2.v[2] = c;
            mesh->faces.push_back(f1);
            mesh->faces.push_back(f2);
        }
    return test::modelOf(mesh);
}

TEST(FilterMeshFaces, ComponentsSeenFromBehindGoOnlyFromTheBorder) {
    const struct {
        const char* name;
        bool closed;
        size_t facing;  // faces seen from the front, the first ones in face order
        size_t faces_left;
    } cases[] = {
        // A closed piece has no border to start from.
        {"closed, never seen from the front", true, 0, 320},
        // plane(9) has 162 faces: 54 facing against 108 is exactly a third.
        {"open, a third seen from the front", false, 54, 162},
        {"open, fewer than a third", false, 53, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto model = c.closed ? test::modelOf(test::icosphere(2)) : plane(9);
        const size_t faces = model->mesh()->faces.size();
        std::vector<bool> facing(faces, false);
        for (size_t f = 0; f < c.facing; ++f) facing[f] = true;
        filterMeshFaces(*model, facing, box(10));
        EXPECT_EQ(model->mesh()->faces.size(), c.faces_left);
    }
}

TEST(FilterMeshFaces, RegionBorderIsolatedFacesAndUnusedVertices) {
    // A sphere of radius 1 in a region of 2.2: 95 % of it is 2.09, so nothing is outside; an
    // isolated face and a loose vertex beside it go.
    auto model = test::modelOf(test::icosphere(2));
    Mesh& mesh = *model->mesh();
    const uint32_t base = uint32_t(mesh.vertices.size());
    mesh.vertices.push_back({0, 0, 0});
    mesh.vertices.push_back({0.1f, 0, 0});
    mesh.vertices.push_back({0, 0.1f, 0});
    mesh.vertices.push_back({0.2f, 0.2f, 0});
    MeshFaceP lone;
    lone.v[0] = base, lone.v[1] = base + 1, lone.v[2] = base + 2;
    mesh.faces.push_back(lone);
    const std::vector<bool> facing(mesh.faces.size(), true);
    filterMeshFaces(*model, facing, box(2.2));
    EXPECT_EQ(mesh.faces.size(), 320u);
    EXPECT_EQ(mesh.vertices.size(), 162u);

    // A region of 2.0 shrinks to 1.9: the faces with a vertex beyond 0.95 on an axis go, and
    // with them every vertex no face uses any more.
    auto cut = test::modelOf(test::icosphere(2));
    filterMeshFaces(*cut, std::vector<bool>(320, true), box(2.0));
    const Mesh& rest = *cut->mesh();
    EXPECT_LT(rest.faces.size(), 320u);
    EXPECT_GT(rest.faces.size(), 100u);
    for (const MeshFaceP& f : rest.faces)
        for (const uint32_t v : f.v) {
            const MeshVertexP& p = rest.vertices[v];
            EXPECT_LE(std::max({std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)}), 0.95f);
        }
}

TEST(FilterMeshFaces, NeedleFacesGoOnlyWhenReachedFromTheBorder) {
    // A plane whose border row of faces, and one face in the middle, are squashed into
    // needles by moving one vertex close to its neighbour.
    for (const bool on_border : {true, false}) {
        SCOPED_TRACE(on_border);
        auto model = plane(8);
        Mesh& mesh = *model->mesh();
        const size_t faces = mesh.faces.size();
        // Vertex 1 (on the border) or vertex 40 (middle) moves almost onto its right neighbour.
        const uint32_t v = on_border ? 1 : 40;
        mesh.vertices[v].x = mesh.vertices[v + 1].x - 0.005f;
        filterMeshFaces(*model, std::vector<bool>(faces, true), box(10));
        if (on_border) {
            EXPECT_LT(mesh.faces.size(), faces);
        } else {
            EXPECT_EQ(mesh.faces.size(), faces);
        }
    }
}

}  // namespace
}  // namespace quarvel
