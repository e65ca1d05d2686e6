#include "mesh/generation/mls_surface.h"

#include "mesh/generation/mls_support_tree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace quarvel {
namespace {

// A surface with the settings of the block mesher: support tree radius scale 3, kernel scale 3,
// domain radius scale 0.75, at least 4 neighbours.
struct Surface {
    std::vector<MlsPoint> points;
    std::unique_ptr<MlsSupportTree> tree;
    std::unique_ptr<SPSS> spss;

    explicit Surface(std::vector<MlsPoint> p, float spacing = 1.0f) : points(std::move(p)) {
        tree = std::make_unique<MlsSupportTree>(points);
        tree->radiusScale = 3.0f;
        tree->build();
        spss = std::make_unique<SPSS>(points, *tree);
        spss->filterScale = 3.0f;
        spss->maxProjectionIterations = 15;
        spss->domainRadiusScale = 0.75f;
        spss->averagePointSpacing = spacing;
    }
};

MlsPoint point(float x, float y, float z, const vector3<float>& n, float radius = 1.0f) {
    MlsPoint p;
    p.position = vector3<float>(x, y, z);
    p.normal = n;
    p.radius = radius;
    return p;
}

std::vector<MlsPoint> plane() {
    std::vector<MlsPoint> points;
    for (int j = -6; j <= 6; ++j)
        for (int i = -6; i <= 6; ++i)
            points.push_back(point(float(i), float(j), 0, vector3<float>(0, 0, 1)));
    return points;
}

TEST(SPSS, PlaneGivesHeightInsideTheDomainAndNothingOutside) {
    const Surface s(plane());
    const struct {
        const char* name;
        vector3<float> x;
        bool defined;
    } cases[] = {{"on the plane", {0.3f, -0.2f, 0}, true},
                 {"above", {0.3f, -0.2f, 0.7f}, true},
                 {"below, near the domain edge", {1.0f, 2.0f, -2.2f}, true},
                 {"near enough to 4 points, to none within 2.25", {0.5f, 0.5f, 2.4f}, false},
                 {"beyond every support", {0, 0, 3.1f}, false},
                 {"far away", {100, 0, 0}, false}};
    std::vector<MlsNeighbour> neighbours;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        float value = 42;
        vector3<float> normal(7, 7, 7);
        ASSERT_EQ(s.spss->signedDistance(c.x, neighbours, value, normal), c.defined);
        if (c.defined) {
            EXPECT_NEAR(value, c.x[2], 1e-5f);
            EXPECT_EQ(normal, vector3<float>(0, 0, 1));
        } else {
            EXPECT_EQ(value, 42.0f);
            EXPECT_EQ(normal, vector3<float>(7, 7, 7));
        }
        float alone = 42;
        EXPECT_EQ(s.spss->signedDistance(c.x, neighbours, alone), c.defined);
        if (c.defined) {
            EXPECT_EQ(alone, value);
        }
    }
}

TEST(SPSS, ProjectionLandsOnThePlane) {
    const Surface s(plane());
    std::vector<MlsNeighbour> neighbours;
    vector3<float> q, n;
    ASSERT_TRUE(s.spss->project(vector3<float>(0.3f, -0.2f, 1.5f), neighbours, q, &n));
    EXPECT_NEAR(q[0], 0.3f, 1e-6f);
    EXPECT_NEAR(q[1], -0.2f, 1e-6f);
    EXPECT_NEAR(q[2], 0.0f, 1e-6f);
    EXPECT_EQ(n, vector3<float>(0, 0, 1));
    ASSERT_TRUE(s.spss->project(vector3<float>(0.3f, -0.2f, 0.5f), neighbours, q, nullptr));
    EXPECT_NEAR(q[2], 0.0f, 1e-6f);
    EXPECT_FALSE(s.spss->project(vector3<float>(0, 0, 5), neighbours, q, &n));
}

// Points spread evenly over the unit sphere (a Fibonacci lattice), outward normals.
std::vector<MlsPoint> sphere(int count, float radius) {
    std::vector<MlsPoint> points;
    const double golden = std::acos(-1.0) * (3 - std::sqrt(5.0));
    for (int i = 0; i < count; ++i) {
        const double z = 1 - (2 * i + 1.0) / count, r = std::sqrt(1 - z * z);
        const double a = golden * i;
        const vector3<float> p(float(r * std::cos(a)), float(r * std::sin(a)), float(z));
        points.push_back(point(p[0], p[1], p[2], p, radius));
    }
    return points;
}

TEST(SPSS, SphereDistancesNormalsAndProjections) {
    const int count = 5000;
    const float spacing = std::sqrt(4 * float(std::acos(-1.0)) / count);
    const Surface s(sphere(count, spacing), spacing);
    std::mt19937 rng(11);
    std::normal_distribution<float> dir(0, 1);
    std::uniform_real_distribution<float> offset(-1.5f * spacing, 1.5f * spacing);
    std::vector<MlsNeighbour> neighbours;
    for (int k = 0; k < 300; ++k) {
        vector3<float> u(dir(rng), dir(rng), dir(rng));
        u = u * (1 / u.norm());
        const vector3<float> x = u * (1 + offset(rng));
        float value = 0;
        vector3<float> normal;
        ASSERT_TRUE(s.spss->signedDistance(x, neighbours, value, normal));
        EXPECT_NEAR(value, x.norm() - 1, 0.1f * spacing);
        EXPECT_GT(normal.dot(u), 0.999f);
        vector3<float> n;
        ASSERT_TRUE(s.spss->normalAt(x, neighbours, n));
        EXPECT_EQ(n, normal);
        vector3<float> q;
        ASSERT_TRUE(s.spss->project(x, neighbours, q, &n));
        EXPECT_NEAR(q.norm(), 1.0f, 0.1f * spacing);
        EXPECT_GT(q.dot(u) / q.norm(), 0.9999f);
    }
}

TEST(SPSS, DomainNeedsFourNeighboursAndOneClose) {
    const vector3<float> up(0, 0, 1);
    const struct {
        const char* name;
        std::vector<float> distances;  // of points around the origin, radius 1 each
        bool defined;
    } cases[] = {{"four at 2.5", {2.5f, 2.5f, 2.5f, 2.5f}, false},
                 {"one of four at 2.2", {2.2f, 2.5f, 2.5f, 2.5f}, true},
                 {"three close ones", {0.5f, 0.5f, 0.5f}, false},
                 {"four close ones", {0.5f, 0.5f, 0.5f, 0.5f}, true},
                 {"one of them beyond the support", {0.5f, 0.5f, 0.5f, 3.0f}, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<MlsPoint> points;
        for (size_t i = 0; i < c.distances.size(); ++i) {
            const float a = float(i) * 1.3f;
            points.push_back(
                point(c.distances[i] * std::cos(a), c.distances[i] * std::sin(a), 0, up));
        }
        const Surface s(points);
        std::vector<MlsNeighbour> neighbours;
        float value = 0;
        EXPECT_EQ(s.spss->signedDistance(vector3<float>(0, 0, 0), neighbours, value), c.defined);
    }
}

TEST(SPSS, EllipticDomainShrinksAlongTheNormals) {
    Surface s(plane());
    std::vector<MlsNeighbour> neighbours;
    float value = 0;
    const vector3<float> x(0, 0, 1.5f);
    EXPECT_TRUE(s.spss->signedDistance(x, neighbours, value));
    // Half the reach along the normal: 2.25 / 2 < 1.5.
    s.spss->domainNormalScale = 0.5f;
    EXPECT_FALSE(s.spss->signedDistance(x, neighbours, value));
    EXPECT_TRUE(s.spss->signedDistance(vector3<float>(0, 0, 1.0f), neighbours, value));
}

TEST(SPSS, CancellingNormalsGiveZeroNormal) {
    std::vector<MlsPoint> points;
    for (int i = 0; i < 4; ++i) {
        const float a = float(i) * float(std::acos(-1.0)) / 2;
        points.push_back(point(std::cos(a), std::sin(a), 0, vector3<float>(0, 0, i % 2 ? 1 : -1)));
    }
    const Surface s(points);
    std::vector<MlsNeighbour> neighbours;
    float value = 1;
    vector3<float> normal(1, 1, 1);
    ASSERT_TRUE(s.spss->signedDistance(vector3<float>(0, 0, 0.5f), neighbours, value, normal));
    EXPECT_EQ(value, 0.0f);
    EXPECT_EQ(normal, vector3<float>(0, 0, 0));
}

TEST(SPSS, WeightGradientMatchesDifferences) {
    const Surface s(plane());
    const vector3<float> x(0.31f, 0.17f, 0.4f);
    std::vector<MlsNeighbour> neighbours;
    s.tree->neighbours(x, neighbours);
    ASSERT_GT(neighbours.size(), 10u);
    s.spss->computeWeights(x, neighbours, true);
    const float h = 1e-3f;
    for (const MlsNeighbour& n : neighbours) {
        EXPECT_GE(n.weight, 0.0f);
        EXPECT_LE(n.weight, 1.0f);
        for (size_t a = 0; a < 3; ++a) {
            vector3<float> lo = x, hi = x;
            lo[a] -= h;
            hi[a] += h;
            std::vector<MlsNeighbour> one{n, n};
            one[0].squared_distance = (lo - n.position).squaredNorm();
            one[1].squared_distance = (hi - n.position).squaredNorm();
            s.spss->computeWeights(x, one, false);
            EXPECT_NEAR(n.weight_gradient[a], (one[1].weight - one[0].weight) / (2 * h), 2e-3f);
        }
    }
    // The kernel vanishes at the edge of its support, radius x filterScale.
    std::vector<MlsNeighbour> edge(1);
    edge[0].radius = 1;
    edge[0].squared_distance = 9.0f;
    s.spss->computeWeights(x, edge, true);
    EXPECT_EQ(edge[0].weight, 0.0f);
    EXPECT_EQ(edge[0].weight_derivative, 0.0f);
}

TEST(MlsSurface, BoundsAndAverageRadius) {
    std::vector<MlsPoint> points = {point(1, -2, 3, {}, 1), point(-4, 5, 0, {}, 3)};
    vector3<float> lo, hi;
    MlsSurface::boundingBox(points, lo, hi);
    EXPECT_EQ(lo, vector3<float>(-4, -2, 0));
    EXPECT_EQ(hi, vector3<float>(1, 5, 3));
    EXPECT_EQ(MlsSurface::averageRadius(points), 2.0f);
    EXPECT_EQ(MlsSurface::averageRadius({}), 0.0f);
}

}  // namespace
}  // namespace quarvel
