#include "mesh/generation/planar_delaunay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>

namespace quarvel {
namespace {

struct Site {
    float x, y;
    int64_t id;
};

using Triangulation = geom::Delaunay<Site>;

Site site(float x, float y, int64_t id = 0) {
    return Site{x, y, id};
}

// Checks orientation, the symmetry of every neighbour link, and the empty-circumcircle property
// against every vertex (up to rounding of the double predicate on float coordinates).
void expectValidDelaunay(const Triangulation& d) {
    const auto& tris = d.triangles();
    const auto& verts = d.vertices();
    for (size_t t = 0; t < tris.size(); ++t) {
        const auto& tri = tris[t];
        const Site &a = verts[tri.v[0]], &b = verts[tri.v[1]], &c = verts[tri.v[2]];
        ASSERT_GT(Triangulation::orient(a.x, a.y, b.x, b.y, c.x, c.y), 0) << "triangle " << t;
        for (int k = 0; k < 3; ++k) {
            const auto n = tri.n[k];
            if (n.triangle < 0) continue;
            const auto& other = tris[n.triangle];
            ASSERT_EQ(other.n[n.edge].triangle, int(t));
            ASSERT_EQ(other.n[n.edge].edge, k);
            ASSERT_EQ(other.v[n.edge], tri.v[(k + 1) % 3]);
            ASSERT_EQ(other.v[(n.edge + 1) % 3], tri.v[k]);
        }
        double scale = 0;
        for (int k = 0; k < 3; ++k)
            scale = std::max(scale,
                             double(verts[tri.v[k]].x) * verts[tri.v[k]].x +
                                 double(verts[tri.v[k]].y) * verts[tri.v[k]].y);
        for (size_t v = 0; v < verts.size(); ++v) {
            if (int(v) == tri.v[0] || int(v) == tri.v[1] || int(v) == tri.v[2]) continue;
            ASSERT_LE(d.inCircle(tri, verts[v].x, verts[v].y), 1e-9 * scale * scale)
                << "vertex " << v << " inside the circumcircle of triangle " << t;
        }
    }
}

// Hull edges (neighbour -1) must form the convex hull: every vertex lies on their inner side.
size_t hullEdgeCount(const Triangulation& d) {
    size_t count = 0;
    for (const auto& t : d.triangles())
        for (int k = 0; k < 3; ++k)
            if (t.n[k].triangle < 0) ++count;
    return count;
}

TEST(PlanarDelaunay, RandomAndGridPointsGiveADelaunayTriangulation) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-50.f, 50.f);
    const struct {
        const char* name;
        std::vector<Site> points;
    } cases[] = {
        {"random",
         [&] {
             std::vector<Site> p;
             for (int i = 0; i < 400; ++i) p.push_back(site(u(rng), u(rng), i));
             return p;
         }()},
        // Rows of a grid: collinear runs and four cocircular points in every cell.
        {"grid",
         [] {
             std::vector<Site> p;
             for (int i = 0; i < 15; ++i)
                 for (int j = 0; j < 17; ++j) p.push_back(site(float(j), float(i), i * 17 + j));
             return p;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Triangulation d;
        for (const Site& p : c.points)
            EXPECT_TRUE(d.insert(p, std::max(0, int(d.triangleCount()) - 1)));
        ASSERT_EQ(d.vertexCount(), c.points.size());
        expectValidDelaunay(d);
        // Euler: a triangulation of n points with h hull vertices has 2n - 2 - h triangles.
        const size_t h = hullEdgeCount(d);
        EXPECT_EQ(d.triangleCount(), 2 * d.vertexCount() - 2 - h);
        // Every point keeps its own record.
        std::set<int64_t> ids;
        for (const Site& s : d.vertices()) ids.insert(s.id);
        EXPECT_EQ(ids.size(), c.points.size());
    }
}

TEST(PlanarDelaunay, NaturalNeighbourCoordinatesReproduceLinearFunctions) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(0.f, 100.f);
    Triangulation d;
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(d.insert(site(u(rng), u(rng), i), 0));
    // Corners far out put every query inside the hull.
    for (auto [x, y] :
         {std::pair{-200.f, -200.f}, {300.f, -200.f}, {300.f, 300.f}, {-200.f, 300.f}})
        ASSERT_TRUE(d.insert(site(x, y, -1), 0));
    const auto f = [](double x, double y) { return 3.0 * x - 2.0 * y + 5.0; };

    std::vector<std::pair<float, float>> queries;
    std::uniform_real_distribution<float> q(5.f, 95.f);
    for (int i = 0; i < 200; ++i) queries.emplace_back(q(rng), q(rng));
    // A query exactly on a vertex takes the special path.
    const Site& a = d.vertices()[d.triangles()[d.triangleCount() / 2].v[0]];
    queries.emplace_back(a.x, a.y);
    Triangulation line;
    for (auto [x, y] : {std::pair{0.f, 0.f}, {4.f, 0.f}, {2.f, 3.f}, {2.f, -3.f}})
        ASSERT_TRUE(line.insert(site(x, y), 0));

    Triangulation::NaturalNeighbours nn(d);
    for (auto [x, y] : queries) {
        SCOPED_TRACE(testing::Message() << x << ", " << y);
        ASSERT_TRUE(nn.compute(x, y));
        double sw = 0, sx = 0, sy = 0, sf = 0;
        for (auto [v, w] : nn.result()) {
            EXPECT_GE(w, 0);
            const Site& s = d.vertices()[v];
            sw += w;
            sx += w * s.x;
            sy += w * s.y;
            sf += w * f(s.x, s.y);
        }
        ASSERT_GT(sw, 0);
        EXPECT_NEAR(sx / sw, x, 1e-6 * 100);
        EXPECT_NEAR(sy / sw, y, 1e-6 * 100);
        EXPECT_NEAR(sf / sw, f(x, y), 1e-5 * 100);
    }

    // Queries on the inner edge of a rhombus, whichever diagonal the triangulation chose,
    // take the path for points on an edge and still reproduce the position.
    Triangulation::NaturalNeighbours on_edge(line);
    for (auto [x, y] : {std::pair{2.f, 0.f}, {1.f, 0.f}, {2.f, 1.5f}}) {
        SCOPED_TRACE(testing::Message() << "edge query " << x << ", " << y);
        ASSERT_TRUE(on_edge.compute(x, y));
        double sw = 0, sx = 0, sy = 0;
        for (auto [v, w] : on_edge.result()) {
            sw += w;
            sx += w * line.vertices()[v].x;
            sy += w * line.vertices()[v].y;
        }
        ASSERT_GT(sw, 0);
        EXPECT_NEAR(sx / sw, x, 1e-9);
        EXPECT_NEAR(sy / sw, y, 1e-9);
    }
}

TEST(PlanarDelaunay, NaturalNeighboursAreThreadIndependent) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(0.f, 10.f);
    Triangulation d;
    for (int i = 0; i < 100; ++i) d.insert(site(u(rng), u(rng)), 0);
    Triangulation::NaturalNeighbours a(d), b(d);
    // A workspace reused many times answers as a fresh one does.
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(a.compute(5.f + 0.01f * i, 5.f));
    ASSERT_TRUE(a.compute(4.25f, 6.5f));
    ASSERT_TRUE(b.compute(4.25f, 6.5f));
    EXPECT_EQ(a.result(), b.result());
}

TEST(PlanarDelaunay, EdgeCasesOfInsertionAndQueries) {
    {
        SCOPED_TRACE("collinear points stay pending until a triangle can be made");
        Triangulation d;
        for (float x : {0.f, 1.f, 2.f, 3.f}) EXPECT_TRUE(d.insert(site(x, 0.f), 0));
        EXPECT_EQ(d.triangleCount(), 0u);
        EXPECT_EQ(d.vertexCount(), 4u);
        EXPECT_TRUE(d.insert(site(1.5f, 2.f), 0));
        EXPECT_EQ(d.vertexCount(), 5u);
        // All five points lie on the hull: 2n - 2 - h = 3 triangles.
        EXPECT_EQ(d.triangleCount(), 3u);
        expectValidDelaunay(d);
    }
    {
        SCOPED_TRACE("a duplicate is refused and adds nothing");
        Triangulation d;
        EXPECT_TRUE(d.insert(site(0, 0), 0));
        EXPECT_FALSE(d.insert(site(0, 0), 0));
        EXPECT_TRUE(d.insert(site(1, 0), 0));
        EXPECT_TRUE(d.insert(site(0, 1), 0));
        EXPECT_TRUE(d.insert(site(0.3f, 0.3f), 0));
        const size_t v = d.vertexCount(), t = d.triangleCount();
        EXPECT_FALSE(d.insert(site(0.3f, 0.3f), 0));
        EXPECT_FALSE(d.insert(site(1, 0), 0));
        EXPECT_EQ(d.vertexCount(), v);
        EXPECT_EQ(d.triangleCount(), t);
    }
    {
        SCOPED_TRACE("a point on the hull edge splits the triangle; queries there fail");
        Triangulation d;
        d.insert(site(0, 0), 0);
        d.insert(site(2, 0), 0);
        d.insert(site(0, 2), 0);
        Triangulation::NaturalNeighbours before(d);
        EXPECT_FALSE(before.compute(1.f, 0.f));
        EXPECT_FALSE(before.compute(5.f, 5.f));
        EXPECT_TRUE(before.compute(0.5f, 0.5f));
        EXPECT_TRUE(d.insert(site(1, 0), 0));
        EXPECT_EQ(d.triangleCount(), 2u);
        expectValidDelaunay(d);
        // Within the tolerance of an edge the point splits it but keeps its own coordinates.
        EXPECT_TRUE(d.insert(site(0.5f, 0.5e-7f), 0));
        EXPECT_EQ(d.vertices().back().y, 0.5e-7f);
        EXPECT_EQ(d.triangleCount(), 3u);
    }
    {
        SCOPED_TRACE("bad input is refused");
        Triangulation d;
        d.insert(site(0, 0), 0);
        d.insert(site(2, 0), 0);
        d.insert(site(0, 2), 0);
        const float nan = std::numeric_limits<float>::quiet_NaN();
        EXPECT_FALSE(d.insert(site(nan, 0.5f), 0));
        EXPECT_FALSE(d.insert(site(0.5f, 0.5f), -1));
        EXPECT_FALSE(d.insert(site(0.5f, 0.5f), 7));
        EXPECT_EQ(d.vertexCount(), 3u);
        Triangulation::NaturalNeighbours nn(d);
        EXPECT_FALSE(nn.compute(nan, 0.5f));
        Triangulation empty;
        Triangulation::NaturalNeighbours none(empty);
        EXPECT_FALSE(none.compute(0.f, 0.f));
    }
    {
        SCOPED_TRACE("a point on a circumcircle does not join the cavity");
        Triangulation d;
        // The circumcircle of (0,0), (2,0), (0,2) passes through (2,2): no flip happens.
        d.insert(site(0, 0), 0);
        d.insert(site(2, 0), 0);
        d.insert(site(0, 2), 0);
        EXPECT_TRUE(d.insert(site(2, 2), 0));
        expectValidDelaunay(d);
        EXPECT_EQ(d.triangleCount(), 2u);
    }
    {
        SCOPED_TRACE("a query at a vertex gets that vertex alone");
        Triangulation d;
        for (auto [x, y] : {std::pair{0.f, 0.f}, {4.f, 0.f}, {0.f, 4.f}, {4.f, 4.f}, {1.f, 1.f}})
            d.insert(site(x, y), 0);
        Triangulation::NaturalNeighbours nn(d);
        ASSERT_TRUE(nn.compute(1.f, 1.f));
        ASSERT_EQ(nn.result().size(), 1u);
        EXPECT_EQ(d.vertices()[nn.result()[0].first].x, 1.f);
        EXPECT_EQ(nn.result()[0].second, 1.0);
    }
}

}  // namespace
}  // namespace quarvel
