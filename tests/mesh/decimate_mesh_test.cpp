#include "mesh/generation/decimate_mesh.h"

#include "core/exceptions.h"
#include "core/progress.h"
#include "document/mesh/mesh_model.h"
#include "image/data_type.h"
#include "mesh_test_shapes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace quarvel {
namespace {

class RecordingProgress : public ProgressCallback {
public:
    mutable std::vector<double> values;
    void progress(double p) const override { values.push_back(p); }
};

double radialError(const Mesh& mesh) {
    double worst = 0;
    for (const MeshVertexP& v : mesh.vertices)
        worst = std::max(
            worst,
            std::fabs(std::sqrt(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z) - 1.0));
    return worst;
}

TEST(DecimateMesh, SphereKeepsFaceCountErrorAndManifold) {
    const struct {
        int levels;
        uint64_t target;
    } cases[] = {{5, 2000}, {5, 10000}, {4, 501}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        auto source = test::modelOf(test::icosphere(c.levels));
        MeshModel destination;
        RecordingProgress progress;
        decimateMesh(*source, destination, progress, c.target);
        const Mesh& mesh = *destination.mesh();
        EXPECT_LE(mesh.faces.size(), c.target);
        EXPECT_GE(double(mesh.faces.size()), 0.99 * double(c.target));
        EXPECT_TRUE(test::isClosedManifold(mesh));
        // Quadric placement keeps vertices on the sphere to within a small share of the radius;
        // the coverage direction is bounded by the coarser edge length.
        EXPECT_LT(radialError(mesh), 0.01);
        EXPECT_LT(test::oneSidedVertexDistance(*source->mesh(), mesh), 0.2);
        for (size_t i = 1; i < progress.values.size(); ++i)
            EXPECT_GT(progress.values[i], progress.values[i - 1]);
        EXPECT_EQ(destination.faceCount(), mesh.faces.size());
    }
}

TEST(DecimateMesh, BoxKeepsItsSharpEdges) {
    auto source = test::modelOf(test::gridCube(20, 1.0));  // 4800 faces
    MeshModel destination;
    decimateMesh(*source, destination, ProgressCallback(), 200);
    const Mesh& mesh = *destination.mesh();
    EXPECT_LE(mesh.faces.size(), 200u);
    EXPECT_GE(mesh.faces.size(), 198u);
    EXPECT_TRUE(test::isClosedManifold(mesh));
    for (const MeshVertexP& v : mesh.vertices) {
        const double m = std::max({std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)});
        EXPECT_NEAR(m, 1.0, 1e-4);
    }
    // All eight corners survive.
    int corners = 0;
    for (const MeshVertexP& v : mesh.vertices)
        if (std::fabs(std::fabs(v.x) - 1) < 1e-4 && std::fabs(std::fabs(v.y) - 1) < 1e-4 &&
            std::fabs(std::fabs(v.z) - 1) < 1e-4)
            ++corners;
    EXPECT_EQ(corners, 8);
}

TEST(DecimateMesh, ColoursFollowTheVertices) {
    auto mesh = test::icosphere(4);
    mesh->colors.resize(mesh->vertices.size(), ChannelLayout(ChannelLayout::RGB), kDataTypeUInt8);
    for (size_t i = 0; i < mesh->vertices.size(); ++i) {
        mesh->colors.setValue(i, 0, 127.5 + 127 * mesh->vertices[i].x);
        mesh->colors.setValue(i, 1, 10);
        mesh->colors.setValue(i, 2, 200);
    }
    auto source = test::modelOf(mesh);
    MeshModel destination;
    decimateMesh(*source, destination, ProgressCallback(), 800);
    const Mesh& out = *destination.mesh();
    ASSERT_TRUE(out.hasVertexColors());
    for (size_t i = 0; i < out.vertices.size(); ++i) {
        EXPECT_NEAR(out.colors.value(i, 0), 127.5 + 127 * out.vertices[i].x, 25.0);
        EXPECT_EQ(out.colors.value(i, 1), 10);
        EXPECT_EQ(out.colors.value(i, 2), 200);
    }
}

TEST(DecimateMesh, InPlaceEqualsIntoNewModel) {
    auto a = test::modelOf(test::icosphere(4));
    auto b = test::modelOf(test::icosphere(4));
    MeshModel fresh;
    decimateMesh(*a, fresh, ProgressCallback(), 1000);
    decimateMesh(*b, *b, ProgressCallback(), 1000);
    ASSERT_EQ(fresh.mesh()->vertices.size(), b->mesh()->vertices.size());
    ASSERT_EQ(fresh.mesh()->faces.size(), b->mesh()->faces.size());
    for (size_t i = 0; i < b->mesh()->faces.size(); ++i)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(fresh.mesh()->faces[i].v[k], b->mesh()->faces[i].v[k]);
}

TEST(DecimateMesh, CopyCaseKeepsEverythingButTextures) {
    auto mesh = test::icosphere(1);
    mesh->vertices.push_back({5, 5, 5});  // used by no face, still copied
    mesh->faces[3].flags = Mesh::kSelected;
    auto source = test::modelOf(mesh);
    MeshModel destination;
    destination.mesh()->texture.vertices.resize(3);
    decimateMesh(*source, destination, ProgressCallback(), 1000);
    const Mesh& out = *destination.mesh();
    EXPECT_EQ(out.vertices.size(), mesh->vertices.size());
    EXPECT_EQ(out.faces.size(), 80u);
    EXPECT_EQ(out.faces[3].flags, Mesh::kSelected);
    EXPECT_TRUE(out.texture.vertices.empty());
}

TEST(DecimateMesh, DegenerateAndNonFiniteInputNeverReachTheResult) {
    auto mesh = test::icosphere(4);
    mesh->faces[0].v[1] = mesh->faces[0].v[0];  // repeats a vertex
    mesh->faces[1].v[2] = 1u << 30;             // names no vertex
    mesh->vertices[100].y = std::numeric_limits<float>::quiet_NaN();
    mesh->faces[5].flags = Mesh::kSelected;
    auto source = test::modelOf(mesh);
    MeshModel destination;
    decimateMesh(*source, destination, ProgressCallback(), 1000);
    const Mesh& out = *destination.mesh();
    EXPECT_LE(out.faces.size(), 1000u);
    for (const MeshVertexP& v : out.vertices) EXPECT_TRUE(std::isfinite(v.y));
    for (const MeshFaceP& f : out.faces) {
        EXPECT_EQ(f.flags, 0u);
        EXPECT_NE(f.v[0], f.v[1]);
        for (uint32_t v : f.v) EXPECT_LT(v, out.vertices.size());
    }
}

TEST(DecimateMesh, ZeroFaceCountChangesNothing) {
    auto source = test::modelOf(test::icosphere(2));
    try {
        decimateMesh(*source, *source, ProgressCallback(), 0);
        FAIL();
    } catch (const permanent_error& e) {
        EXPECT_STREQ(e.what(), "Invalid face count: 0");
    }
    EXPECT_EQ(source->mesh()->faces.size(), 320u);
}

}  // namespace
}  // namespace quarvel
