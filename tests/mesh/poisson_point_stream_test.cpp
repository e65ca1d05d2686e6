#include "mesh/generation/poisson_point_stream.h"

#include "document/mesh/mesh_model.h"
#include "mesh_test_shapes.h"

#include <gtest/gtest.h>

#include <limits>

namespace quarvel {
namespace {

// Identity mapping onto [0, 1]^3: origin 0, scale 1, axes the chunk axes.
void identityCube(PoissonPointStream& stream) {
    const float box[6] = {0, 0, 0, 1, 1, 1};
    const float axes[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    stream.setUnitCubeTransform(oriented_bbox3<double>(), vector3<float>(0, 0, 0), box, 1.0f, axes);
}

std::vector<vector3<float>> drain(PoissonPointStream& stream) {
    std::vector<vector3<float>> out;
    vector3<float> p, n;
    vector3<unsigned char> c;
    while (stream.nextPoint(p, n, c)) out.push_back(p);
    return out;
}

std::shared_ptr<Mesh> twoTriangles(float size) {
    auto mesh = std::make_shared<Mesh>();
    mesh->vertices = {{0, 0, 0.5f},
                      {size, 0, 0.5f},
                      {0, size, 0.5f},
                      {size, size, 0.5f},
                      {0.9f, 0.9f, 0.9f}};  // the last one is in no face
    mesh->faces.resize(2);
    mesh->faces[0].v[1] = 1, mesh->faces[0].v[2] = 2;
    mesh->faces[1].v[0] = 1, mesh->faces[1].v[1] = 3, mesh->faces[1].v[2] = 2;
    return mesh;
}

TEST(PoissonPointStream, NoTransformNoPoints) {
    PoissonPointStream stream({test::modelOf(twoTriangles(0.5f))}, -1.0);
    EXPECT_TRUE(drain(stream).empty());
}

TEST(PoissonPointStream, MeshVerticesWithFacesStreamWithMeanNormals) {
    PoissonPointStream stream({test::modelOf(twoTriangles(0.5f))}, -1.0);
    identityCube(stream);
    vector3<float> p, n;
    vector3<unsigned char> c;
    int count = 0;
    while (stream.nextPoint(p, n, c)) {
        ++count;
        EXPECT_FLOAT_EQ(n[2], 1.0f);
    }
    EXPECT_EQ(count, 4);  // the isolated vertex is left out
    EXPECT_FALSE(stream.nextPoint(p, n, c));
    stream.reset();
    EXPECT_EQ(drain(stream).size(), 4u);
}

TEST(PoissonPointStream, RegionBoundsAreInclusiveAndNonFiniteIsDropped) {
    auto mesh = twoTriangles(1.0f);  // corners on the faces of the unit cube
    mesh->vertices.push_back({std::numeric_limits<float>::quiet_NaN(), 0.5f, 0.5f});
    mesh->vertices.push_back({0.5f, 0.5f, 0.6f});
    MeshFaceP f;
    f.v[0] = 5, f.v[1] = 0, f.v[2] = 6;
    mesh->faces.push_back(f);
    PoissonPointStream stream({test::modelOf(mesh)}, -1.0);
    identityCube(stream);
    const std::vector<vector3<float>> points = drain(stream);
    EXPECT_EQ(points.size(), 4u);  // 4 corners; the NaN vertex and the NaN face's vertices out
}

TEST(PoissonPointStream, LongEdgesAreSplitDownToTheLimit) {
    const struct {
        double max_edge;
        size_t points;
    } cases[] = {{-1.0, 4}, {0.6, 6}, {0.5, 10}, {0.26, 18}};
    // Each triangle splits its own edges (the shared diagonal twice); an edge exactly at the
    // limit is split.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.max_edge);
        PoissonPointStream stream({test::modelOf(twoTriangles(0.5f))}, c.max_edge);
        identityCube(stream);
        EXPECT_EQ(drain(stream).size(), c.points);
    }
}

}  // namespace
}  // namespace quarvel
