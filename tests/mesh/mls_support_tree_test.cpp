#include "mesh/generation/mls_support_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace quarvel {
namespace {

std::vector<int> indicesOf(const std::vector<MlsNeighbour>& list) {
    std::vector<int> out;
    for (const MlsNeighbour& n : list) out.push_back(n.index);
    return out;
}

// Every point whose support ball strictly holds x, in index order.
std::vector<int> bruteForce(const std::vector<MlsPoint>& points,
                            float scale,
                            const vector3<float>& x) {
    std::vector<int> out;
    for (size_t i = 0; i < points.size(); ++i) {
        const float s = points[i].radius * scale;
        if (s * s > (x - points[i].position).squaredNorm()) out.push_back(int(i));
    }
    return out;
}

// Points on a wavy sheet with radii between 0.5 and 1.5 spacings, plus a far cluster.
std::vector<MlsPoint> sheet(int n, std::mt19937& rng) {
    std::uniform_real_distribution<float> jitter(-0.3f, 0.3f), size(0.5f, 1.5f);
    std::vector<MlsPoint> points;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            MlsPoint p;
            p.position = vector3<float>(i + jitter(rng), j + jitter(rng), std::sin(0.3f * i) * 3);
            p.normal = vector3<float>(0, 0, 1);
            p.radius = size(rng);
            points.push_back(p);
        }
    for (int i = 0; i < 30; ++i) {
        MlsPoint p;
        p.position = vector3<float>(200 + jitter(rng), 200 + jitter(rng), jitter(rng));
        p.radius = 1;
        points.push_back(p);
    }
    return points;
}

TEST(MlsSupportTree, FindsExactlyThePointsWhoseSupportHoldsTheQuery) {
    std::mt19937 rng(3);
    const std::vector<MlsPoint> points = sheet(60, rng);
    for (float scale : {1.0f, 3.0f}) {
        SCOPED_TRACE(scale);
        MlsSupportTree tree(points);
        tree.radiusScale = scale;
        tree.build();
        ASSERT_FALSE(tree.root()->isLeaf());
        std::uniform_real_distribution<float> u(-5.0f, 65.0f), h(-6.0f, 6.0f);
        std::vector<MlsNeighbour> out;
        size_t found = 0;
        for (int q = 0; q < 2000; ++q) {
            const vector3<float> x(u(rng), u(rng), h(rng));
            tree.neighbours(x, out);
            ASSERT_EQ(indicesOf(out), bruteForce(points, scale, x));
            for (const MlsNeighbour& n : out) {
                const MlsPoint& p = points[size_t(n.index)];
                EXPECT_EQ(n.position, p.position);
                EXPECT_EQ(n.radius, p.radius);
                EXPECT_FLOAT_EQ(n.squared_distance, (x - p.position).squaredNorm());
            }
            found += out.size();
        }
        EXPECT_GT(found, 500u);
        // Queries at the points themselves, which sit on many leaf borders.
        for (size_t i = 0; i < points.size(); i += 7) {
            tree.neighbours(points[i].position, out);
            EXPECT_EQ(indicesOf(out), bruteForce(points, scale, points[i].position));
        }
    }
}

TEST(MlsSupportTree, RootStaysLeafForFewPointsOrWideSupport) {
    const struct {
        const char* name;
        int count;
        float radius;
    } cases[] = {{"fewer than the cell size", 23, 0.1f}, {"balls cover the box", 500, 20.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<MlsPoint> points(size_t(c.count));
        for (int i = 0; i < c.count; ++i) {
            points[size_t(i)].position = vector3<float>(float(i % 10), float(i / 10), 0);
            points[size_t(i)].radius = c.radius;
        }
        MlsSupportTree tree(points);
        tree.build();
        ASSERT_TRUE(tree.root()->isLeaf());
        EXPECT_EQ(tree.root()->count, uint32_t(c.count));
    }
}

TEST(MlsSupportTree, SupportBoundaryIsExclusive) {
    std::vector<MlsPoint> points(1);
    points[0].radius = 0.5f;
    MlsSupportTree tree(points);
    tree.radiusScale = 2.0f;
    tree.build();
    std::vector<MlsNeighbour> out;
    tree.neighbours(vector3<float>(1.0f, 0, 0), out);
    EXPECT_TRUE(out.empty());
    tree.neighbours(vector3<float>(0.999f, 0, 0), out);
    EXPECT_EQ(out.size(), 1u);
}

// A split sends points to a child only when their ball reaches into it; a ball that only
// touches the child's box stays out.
TEST(MlsSupportTree, SplitListsOnlyBallsReachingIntoTheChild) {
    std::vector<MlsPoint> points;
    // Two rows of 24 points at x = 0 and x = 10, radius 1: the root box spans x in [-1, 11] and
    // splits at x = 5. One more point at x = 4 with radius 1 touches the plane only from below.
    for (float x : {0.0f, 10.0f})
        for (int i = 0; i < 24; ++i) {
            MlsPoint p;
            p.position = vector3<float>(x, 0.1f * float(i), 0);
            p.radius = 1;
            points.push_back(p);
        }
    MlsPoint touching;
    touching.position = vector3<float>(4.0f, 1.0f, 0);
    touching.radius = 1;
    points.push_back(touching);
    MlsSupportTree tree(points);
    tree.targetCellSize = 30;
    tree.build();
    const MlsSupportTree::Node* root = tree.root();
    ASSERT_FALSE(root->isLeaf());
    EXPECT_EQ(root->axis(), 0);
    EXPECT_EQ(root->split, 5.0f);
    const MlsSupportTree::Node& lower = root->children[0];
    const MlsSupportTree::Node& upper = root->children[1];
    ASSERT_TRUE(lower.isLeaf());
    ASSERT_TRUE(upper.isLeaf());
    EXPECT_EQ(lower.count, 25u);
    EXPECT_EQ(upper.count, 24u);

    std::vector<MlsNeighbour> out;
    tree.neighbours(vector3<float>(4.5f, 1.0f, 0), out);
    EXPECT_EQ(indicesOf(out), std::vector<int>{48});
}

TEST(MlsSupportTree, PointNeighboursListThePointFirstAndOnce) {
    std::mt19937 rng(5);
    const std::vector<MlsPoint> points = sheet(20, rng);
    MlsSupportTree tree(points);
    tree.radiusScale = 2.0f;
    tree.build();
    std::vector<MlsNeighbour> out;
    for (int i : {0, 57, 211, 399}) {
        SCOPED_TRACE(i);
        tree.pointNeighbours(i, out);
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out[0].index, i);
        EXPECT_EQ(out[0].squared_distance, 0.0f);
        std::vector<int> rest = indicesOf(out);
        rest.erase(rest.begin());
        std::vector<int> expected = bruteForce(points, 2.0f, points[size_t(i)].position);
        expected.erase(std::find(expected.begin(), expected.end(), i));
        EXPECT_EQ(rest, expected);
    }
    tree.pointNeighbours(int(points.size()), out);
    EXPECT_TRUE(out.empty());
    tree.pointNeighbours(-1, out);
    EXPECT_TRUE(out.empty());
}

TEST(MlsSupportTree, EmptyOrBrokenPointsGiveEmptyAnswers) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<MlsPoint> none;
    MlsSupportTree empty(none);
    std::vector<MlsNeighbour> out(3);
    empty.neighbours(vector3<float>(0, 0, 0), out);
    EXPECT_TRUE(out.empty());
    empty.build();
    empty.neighbours(vector3<float>(0, 0, 0), out);
    EXPECT_TRUE(out.empty());

    // Points that cannot be placed or have no proper support stay out of the tree instead of
    // spreading the root box to infinity; the others are still found.
    std::vector<MlsPoint> points(100);
    for (int i = 0; i < 100; ++i) {
        points[size_t(i)].position = vector3<float>(float(i % 10), float(i / 10), 0);
        points[size_t(i)].radius = 1;
    }
    points[3].position[0] = nan;
    points[4].position[1] = inf;
    points[5].radius = inf;
    points[6].radius = -1;
    points[7].radius = nan;
    MlsSupportTree tree(points);
    tree.build();
    tree.neighbours(vector3<float>(5.2f, 0.1f, 0), out);
    EXPECT_EQ(indicesOf(out), (std::vector<int>{15}));
    tree.neighbours(vector3<float>(nan, 0, 0), out);
    EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace quarvel
