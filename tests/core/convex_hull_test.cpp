#include "core/convex_hull.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace quarvel {
namespace {

using P2 = vector2<double>;
using P3 = vector3<double>;

std::vector<P3> box(double x0, double y0, double z0, double x1, double y1, double z1) {
    std::vector<P3> c;
    for (double z : {z0, z1}) {
        for (double y : {y0, y1}) {
            for (double x : {x0, x1}) c.push_back({x, y, z});
        }
    }
    return c;
}

TEST(ConvexHull2D, WorkedExamples) {
    struct Case {
        const char* name;
        std::vector<P2> input, expected;
    };
    const std::vector<Case> cases = {
        {"square and centre",
         {{0.5, 0.5}, {1, 1}, {0, 1}, {1, 0}, {0, 0}},
         {{0, 1}, {1, 1}, {1, 0}, {0, 0}}},
        {"three points unchanged", {{2, 2}, {0, 0}, {1, 5}}, {{2, 2}, {0, 0}, {1, 5}}},
        {"points on a line", {{0, 0}, {1, 0}, {2, 0}, {3, 0}}, {{3, 0}, {0, 0}}},
        {"midpoint of a side dropped",
         {{0, 0}, {2, 0}, {2, 2}, {0, 2}, {1, 0}},
         {{0, 2}, {2, 2}, {2, 0}, {0, 0}}},
        {"four copies of a point", {{1, 1}, {1, 1}, {1, 1}, {1, 1}}, {{1, 1}, {1, 1}}},
        {"not finite points take no part",
         {{0, 0}, {std::nan(""), 1}, {1, 0}, {0, 1}, {1, std::numeric_limits<double>::infinity()}},
         {{0, 1}, {1, 0}, {0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<P2> out;
        convexHull2D(c.input, out);
        ASSERT_EQ(out.size(), c.expected.size());
        for (size_t k = 0; k < out.size(); ++k) {
            if (std::isnan(c.expected[k].x())) continue;
            EXPECT_EQ(out[k], c.expected[k]) << "vertex " << k;
        }
    }
}

TEST(ConvexHull2D, RandomCloudHullIsConvexAndContainsAllPoints) {
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> u(-10.0f, 10.0f);
    std::vector<vector2<float>> pts(500);
    for (auto& p : pts) p = {u(rng), u(rng)};
    std::vector<vector2<float>> hull;
    convexHull2D(pts, hull);
    ASSERT_GE(hull.size(), 3u);
    // Clockwise with y up: every point lies on the right of (or on) each directed edge.
    for (size_t k = 0; k < hull.size(); ++k) {
        const auto& a = hull[k];
        const auto& b = hull[(k + 1) % hull.size()];
        for (const auto& p : pts) {
            const float cross =
                (b.x() - a.x()) * (p.y() - a.y()) - (b.y() - a.y()) * (p.x() - a.x());
            EXPECT_LE(cross, 1e-3f);
        }
    }
    // The pivot, the lowest point, comes last.
    const auto lowest = *std::min_element(
        pts.begin(), pts.end(), [](const auto& a, const auto& b) { return a.y() < b.y(); });
    EXPECT_EQ(hull.back(), lowest);
}

TEST(ConvexHull, BoxGivesFourPlanesPerSide) {
    ConvexHull hull;
    const auto corners = box(0, 0, 0, 1, 2, 3);
    ConvexHull::build(hull, corners);
    ASSERT_EQ(hull.faces.size(), 24u);
    EXPECT_EQ(hull.points.size(), 8u);
    for (const auto& f : hull.faces) {
        int on = 0, inside = 0;
        for (const auto& p : corners) {
            const double v = f.nx * p.x() + f.ny * p.y() + f.nz * p.z() + f.offset;
            if (std::abs(v) < 1e-9) ++on;
            if (v < -1e-9) ++inside;
        }
        EXPECT_EQ(on, 4);
        EXPECT_EQ(inside, 4);
        EXPECT_NEAR(f.nx * f.nx + f.ny * f.ny + f.nz * f.nz, 1.0, 1e-12);
    }
}

TEST(ConvexHull, PlanarPointsGiveNoFaces) {
    ConvexHull hull;
    ConvexHull::build(hull, {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}});
    EXPECT_TRUE(hull.faces.empty());
    EXPECT_EQ(hull.points.size(), 4u);
}

TEST(ConvexHull, IntersectionOfBoxes) {
    struct Case {
        const char* name;
        std::vector<P3> a, b;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"overlapping", box(0, 0, 0, 1, 1, 1), box(0.5, 0.5, 0.5, 2, 2, 2), true},
        {"touching along a side", box(0, 0, 0, 1, 1, 1), box(1, 0, 0, 2, 1, 1), false},
        {"apart", box(0, 0, 0, 1, 1, 1), box(3, 3, 3, 4, 4, 4), false},
        {"one inside the other", box(0, 0, 0, 4, 4, 4), box(1, 1, 1, 2, 2, 2), true},
        {"flat hull inside a box",
         box(0, 0, 0, 4, 4, 4),
         {{1, 1, 1}, {2, 1, 1}, {1, 2, 1}, {2, 2, 1}},
         true},
        {"flat hull outside a box",
         box(0, 0, 0, 1, 1, 1),
         {{5, 5, 5}, {6, 5, 5}, {5, 6, 5}, {6, 6, 5}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConvexHull a, b;
        ConvexHull::build(a, c.a);
        ConvexHull::build(b, c.b);
        EXPECT_EQ(ConvexHull::intersects(a, b), c.expected);
        EXPECT_EQ(ConvexHull::intersects(b, a), c.expected);
    }
}

TEST(ConvexHulls, IntersectionOfPointSets) {
    const std::vector<vector3<double>> cube = {
        {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};
    struct Case {
        const char* name;
        std::vector<vector3<double>> other;
        bool meets;
    };
    const Case cases[] = {
        {"point inside", {{0.5, 0.5, 0.5}}, true},
        {"point outside", {{1.5, 0.5, 0.5}}, false},
        {"segment through", {{-1, 0.5, 0.5}, {2, 0.5, 0.5}}, true},
        {"segment beside", {{-1, 1.5, 0.5}, {2, 1.5, 0.5}}, false},
        {"touching face", {{1, 0.2, 0.2}, {2, 0.2, 0.2}, {2, 0.8, 0.8}}, true},
        {"pyramid over a corner",
         {{2, 2, 2}, {0.9, 0.9, 0.9}, {0.9, 3, 0.9}, {3, 0.9, 0.9}, {3, 3, 3}},
         true},
        {"pyramid apart", {{3, 3, 3}, {2, 2, 2}, {2, 4, 2}, {4, 2, 2}, {4, 4, 4}}, false},
        {"empty", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(convexHullsIntersect(cube, c.other), c.meets);
        EXPECT_EQ(convexHullsIntersect(c.other, cube), c.meets);
    }
}

}  // namespace
}  // namespace quarvel
