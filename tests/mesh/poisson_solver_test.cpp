#include "mesh/generation/poisson_solver.h"

#include <gtest/gtest.h>

#include <set>

namespace quarvel {
namespace {

// A strip of n x 1 quads along x with the given per-column values.
PoissonSolver strip(const std::vector<float>& values) {
    PoissonSolver solver;
    const int n = int(values.size());
    for (int row = 0; row < 2; ++row)
        for (int i = 0; i < n; ++i)
            solver.vertices.push_back(
                PoissonMesh::Vertex{float(i), float(row), 0, values[size_t(i)]});
    for (int i = 0; i + 1 < n; ++i) {
        solver.faces.emplace_back(i, i + 1, n + i + 1);
        solver.faces.emplace_back(i, n + i + 1, n + i);
    }
    return solver;
}

TEST(PoissonSolverTrim, AllAboveKeepsEverythingAllBelowKeepsNothing) {
    PoissonSolver above = strip({5, 5, 5, 5});
    above.vertices.push_back(PoissonMesh::Vertex{9, 9, 9, 9});  // in no triangle
    ASSERT_TRUE(above.trim(4.0f));
    EXPECT_EQ(above.faces.size(), 6u);
    EXPECT_EQ(above.vertices.size(), 8u);

    PoissonSolver below = strip({4, 4, 4, 4});  // equal to the trim value counts as below
    below.trim(4.0f);
    EXPECT_TRUE(below.faces.empty());
    EXPECT_TRUE(below.vertices.empty());
}

TEST(PoissonSolverTrim, CutSharesVerticesAlongTheEdge) {
    // Long strip: the low end is cut away along a line of shared cut vertices.
    std::vector<float> values(200, 10.0f);
    values[0] = values[1] = 0.0f;
    PoissonSolver solver = strip(values);
    solver.trim(5.0f);
    // Each cut edge gives one vertex: no two vertices coincide.
    std::set<std::tuple<float, float, float>> seen;
    for (const PoissonMesh::Vertex& v : solver.vertices)
        EXPECT_TRUE(seen.insert(std::make_tuple(v.x, v.y, v.z)).second);
    for (const PoissonMesh::Vertex& v : solver.vertices) EXPECT_GT(v.x, 0.5f);
    EXPECT_GT(solver.faces.size(), 390u);
}

TEST(PoissonSolverTrim, SmallHoleIsFilledLargeOneIsNot) {
    // A long strip with a dip: a narrow dip cuts out less than a thousandth of the area and is
    // put back; a wide one is removed.
    const struct {
        int dip_columns;
        bool filled;
    } cases[] = {{1, true}, {4000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dip_columns);
        std::vector<float> values(20000, 10.0f);
        for (int i = 0; i < c.dip_columns; ++i) values[size_t(10000 + i)] = -200.0f;
        PoissonSolver solver = strip(values);
        const size_t vertices = solver.vertices.size();
        solver.trim(5.0f);
        double area = 0;
        for (const vector3<int>& t : solver.faces) area += solver.triangleArea(t);
        if (c.filled) {
            EXPECT_GT(solver.vertices.size(), vertices);  // the cut happened: cut vertices exist
            EXPECT_NEAR(area, 19999.0, 1e-2);
        } else {
            EXPECT_LT(area, 19999.0 - 3900);
        }
    }
}

TEST(PoissonSolverTrim, QuadTakesTheSmallerDiagonalSplit) {
    std::vector<PoissonMesh::Vertex> v = {{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 1, 1, 0}, {0, 1, 0, 0}};
    std::vector<vector3<int>> out;
    EXPECT_EQ(triangulatePolygon(v, {0, 1, 2, 3}, out), 2);
    // Splitting along 1-3 keeps both triangles flatter than along 0-2.
    EXPECT_EQ(out[0], vector3<int>(0, 1, 3));
    EXPECT_EQ(out[1], vector3<int>(3, 1, 2));
}

TEST(PoissonSolverTrim, ComponentsByEdges) {
    const std::vector<vector3<int>> tris = {
        {0, 1, 2}, {5, 6, 7}, {2, 1, 3}, {7, 6, 8}, {9, 10, 11}};
    const auto components = connectedComponents(tris);
    ASSERT_EQ(components.size(), 3u);
    EXPECT_EQ(components[0], (std::vector<int>{0, 2}));
    EXPECT_EQ(components[1], (std::vector<int>{1, 3}));
    EXPECT_EQ(components[2], (std::vector<int>{4}));
}

TEST(PoissonSolverTrim, IsoVertexInterpolatesAndHandlesEqualValues) {
    const PoissonMesh::Vertex a{0, 0, 0, 2}, b{4, 0, 0, 6};
    const PoissonMesh::Vertex m = interpolateIsoVertex(a, b, 3);
    EXPECT_FLOAT_EQ(m.x, 1.0f);
    EXPECT_FLOAT_EQ(m.value, 3.0f);
    const PoissonMesh::Vertex e = interpolateIsoVertex(a, PoissonMesh::Vertex{4, 2, 0, 2}, 3);
    EXPECT_FLOAT_EQ(e.x, 2.0f);
    EXPECT_FLOAT_EQ(e.y, 1.0f);
}

}  // namespace
}  // namespace quarvel
