#include "crs/coordinate_transform.h"
#include "document/mesh/mesh.h"
#include "document/mesh/mesh_model.h"
#include "document/mesh/shape_boundaries.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace quarvel {
namespace {

// Two triangles covering the square [0, 10] x [0, 10] at z = 0.
std::shared_ptr<Mesh> square() {
    auto mesh = std::make_shared<Mesh>();
    mesh->vertices = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}};
    MeshFaceP a;
    a.v[0] = 0;
    a.v[1] = 1;
    a.v[2] = 2;
    MeshFaceP b;
    b.v[0] = 0;
    b.v[1] = 2;
    b.v[2] = 3;
    mesh->faces = {a, b};
    return mesh;
}

double area(const Mesh& mesh) {
    double total = 0;
    for (const MeshFaceP& f : mesh.faces) {
        const MeshVertexP& p = mesh.vertices[f.v[0]];
        const MeshVertexP& q = mesh.vertices[f.v[1]];
        const MeshVertexP& r = mesh.vertices[f.v[2]];
        total += std::fabs((q.x - p.x) * (r.y - p.y) - (r.x - p.x) * (q.y - p.y)) / 2;
    }
    return total;
}

ShapeBoundaries outer(const BoundaryPolygon& polygon) {
    ShapeBoundaries boundaries;
    boundaries.outer.push_back(polygon);
    return boundaries;
}

TEST(MeshCropToBoundary, KeepsThePartInsideTheOutline) {
    matrix4x4<double> shift = matrix4x4<double>::identityMatrix();
    shift(0, 3) = 100;  // boundary coordinates lie 100 further along x
    struct Case {
        const char* name;
        BoundaryPolygon polygon;
        double area;
        size_t faces_at_least;
    };
    const std::vector<Case> cases = {
        {"box inside the region", {{90, -5}, {115, -5}, {115, 15}, {90, 15}}, 100, 2},
        {"box outside the region", {{130, 0}, {140, 0}, {140, 10}, {130, 10}}, 0, 0},
        {"square crossing", {{102, 2}, {108, 2}, {108, 8}, {102, 8}}, 36, 2},
        // Counter-clockwise triangle: an outline of three points keeps its input order.
        {"triangle crossing", {{102, 2}, {108, 2}, {102, 8}}, 18, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<Mesh> mesh = square();
        mesh->cropToBoundary(outer(c.polygon), CoordinateTransform(shift), 1e-6);
        EXPECT_NEAR(area(*mesh), c.area, 1e-3);
        EXPECT_GE(mesh->faces.size(), c.faces_at_least);
        for (const MeshVertexP& v : mesh->vertices) {
            if (c.area == 100) break;
            EXPECT_GE(v.x, 2 - 1e-4);
            EXPECT_LE(v.x, 8 + 1e-4);
            EXPECT_GE(v.y, 2 - 1e-4);
            EXPECT_LE(v.y, 8 + 1e-4);
        }
    }
}

TEST(MeshCropToBoundary, ModelCropClearsHistory) {
    auto model = std::make_shared<MeshModel>();
    model->setMesh(square());
    model->mesh()->faces[0].flags |= Mesh::kSelected;
    model->deleteSelection(false);
    ASSERT_TRUE(model->canUndo());
    model->cropToBoundary(outer({{2, 2}, {8, 2}, {8, 8}, {2, 8}}),
                          CoordinateTransform(matrix4x4<double>::identityMatrix()),
                          0);
    EXPECT_FALSE(model->canUndo());
    EXPECT_NEAR(area(*model->mesh()), 18, 1e-3);  // the half left after the deletion
}

}  // namespace
}  // namespace quarvel
