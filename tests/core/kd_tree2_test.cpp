#include "core/kd_tree2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <vector>

namespace quarvel {
namespace {

using Tree = geom::KdTree2<geom::KdTree2NodeUserData, unsigned int>;

// Checks every node: children split the parent's run in two, boxes are tight, leaves obey
// the limits. Returns the depth of the deepest node below `node`.
size_t checkNode(const Tree& tree,
                 const Tree::Node& node,
                 const std::vector<vector2<float>>& pts,
                 size_t depth,
                 size_t max_leaf,
                 size_t max_depth) {
    float box[4] = {std::numeric_limits<float>::max(),
                    std::numeric_limits<float>::max(),
                    -std::numeric_limits<float>::max(),
                    -std::numeric_limits<float>::max()};
    for (uint64_t k = node.first; k < node.first + node.count; ++k) {
        const auto& p = pts[tree.indices[k]];
        box[0] = std::min(box[0], p.x());
        box[1] = std::min(box[1], p.y());
        box[2] = std::max(box[2], p.x());
        box[3] = std::max(box[3], p.y());
    }
    for (int k = 0; k < 4; ++k) EXPECT_EQ(node.bounds[k], box[k]);
    if (node.children.empty()) {
        EXPECT_TRUE(node.count <= max_leaf || depth >= max_depth ||
                    (box[0] == box[2] && box[1] == box[3]));
        return depth;
    }
    EXPECT_EQ(node.children.size(), 2u);
    const auto& a = node.children[0];
    const auto& b = node.children[1];
    EXPECT_EQ(a.first, node.first);
    EXPECT_EQ(a.first + a.count, b.first);
    EXPECT_EQ(b.first + b.count, node.first + node.count);
    EXPECT_GT(a.count, 0u);
    EXPECT_GT(b.count, 0u);
    return std::max(checkNode(tree, a, pts, depth + 1, max_leaf, max_depth),
                    checkNode(tree, b, pts, depth + 1, max_leaf, max_depth));
}

TEST(KdTree2, BuildsValidTreeOverRandomPoints) {
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> u(0.0f, 1000.0f);
    std::vector<vector2<float>> pts(5000);
    for (auto& p : pts) p = {u(rng), u(rng) * 0.3f};
    Tree tree;
    tree.build(pts, 16, 64);
    std::vector<unsigned int> sorted = tree.indices;
    std::sort(sorted.begin(), sorted.end());
    for (unsigned k = 0; k < sorted.size(); ++k) ASSERT_EQ(sorted[k], k);
    EXPECT_EQ(tree.root.count, 5000u);
    checkNode(tree, tree.root, pts, 0, 16, 64);
    // The box is wider than tall, so the first split is on x at the middle of the box.
    const float t = (tree.root.bounds[0] + tree.root.bounds[2]) * 0.5f;
    for (uint64_t k = 0; k < tree.root.children[0].count; ++k) {
        EXPECT_LT(pts[tree.indices[k]].x(), t);
    }
}

TEST(KdTree2, EdgeCases) {
    {
        SCOPED_TRACE("no points");
        Tree tree;
        tree.build({}, 16, 64);
        EXPECT_EQ(tree.root.count, 0u);
        EXPECT_TRUE(tree.root.children.empty());
        EXPECT_EQ(tree.root.bounds[0], std::numeric_limits<float>::max());
        EXPECT_EQ(tree.root.bounds[2], -std::numeric_limits<float>::max());
    }
    {
        SCOPED_TRACE("one leaf");
        Tree tree;
        std::vector<vector2<float>> pts = {{1, 2}, {3, -1}, {0, 0}};
        tree.build(pts, 16, 64);
        EXPECT_TRUE(tree.root.children.empty());
        EXPECT_EQ(tree.root.bounds[0], 0.0f);
        EXPECT_EQ(tree.root.bounds[1], -1.0f);
        EXPECT_EQ(tree.root.bounds[2], 3.0f);
        EXPECT_EQ(tree.root.bounds[3], 2.0f);
    }
    {
        SCOPED_TRACE("identical points stay one leaf");
        Tree tree;
        std::vector<vector2<float>> pts(100, vector2<float>(5, 5));
        tree.build(pts, 16, 64);
        EXPECT_TRUE(tree.root.children.empty());
    }
    {
        SCOPED_TRACE("square box splits on x");
        Tree tree;
        std::vector<vector2<float>> pts = {{0, 0}, {1, 1}, {0, 1}, {1, 0}};
        tree.build(pts, 1, 64);
        ASSERT_EQ(tree.root.children.size(), 2u);
        EXPECT_EQ(tree.root.children[0].bounds[2], 0.0f);
        EXPECT_EQ(tree.root.children[1].bounds[0], 1.0f);
    }
    {
        SCOPED_TRACE("depth limit 1");
        Tree tree;
        std::vector<vector2<float>> pts;
        for (int k = 0; k < 100; ++k) pts.push_back({float(k), float(k % 7)});
        tree.build(pts, 4, 1);
        ASSERT_EQ(tree.root.children.size(), 2u);
        EXPECT_TRUE(tree.root.children[0].children.empty());
        EXPECT_TRUE(tree.root.children[1].children.empty());
    }
}

// The k smallest (squared distance, index) pairs by brute force, nearest first.
std::vector<std::pair<float, unsigned>> bruteNearest(const std::vector<vector2<float>>& pts,
                                                     const vector2<float>& q,
                                                     size_t k) {
    std::vector<std::pair<float, unsigned>> all;
    for (unsigned i = 0; i < pts.size(); ++i) {
        const float dx = pts[i].x() - q.x();
        const float dy = pts[i].y() - q.y();
        all.emplace_back(dx * dx + dy * dy, i);
    }
    std::sort(all.begin(), all.end());
    all.resize(std::min(k, all.size()));
    return all;
}

TEST(KdTree2, NearestAgreesWithBruteForce) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> coord(0.0f, 1000.0f);
    std::vector<vector2<float>> pts;
    for (int i = 0; i < 3000; ++i) pts.emplace_back(coord(rng), coord(rng));
    Tree tree;
    tree.build(pts, 16, 64);
    Tree::Queue queue;
    std::vector<Tree::Neighbour> result;
    for (size_t k : {1u, 5u, 40u}) {
        for (int trial = 0; trial < 200; ++trial) {
            const vector2<float> q(coord(rng), coord(rng));
            tree.nearest(pts, q, result, k, queue);
            ASSERT_EQ(result.size(), k);
            // Max-heap: the farthest found comes first.
            EXPECT_TRUE(std::is_heap(result.begin(), result.end()));
            auto expected = bruteNearest(pts, q, k);
            EXPECT_EQ(result.front().first, expected.back().first);
            std::sort(result.begin(), result.end());
            for (size_t i = 0; i < k; ++i) EXPECT_EQ(result[i].first, expected[i].first);
        }
    }
}

TEST(KdTree2, NearestEdgeCases) {
    Tree tree;
    std::vector<Tree::Neighbour> result;
    struct Case {
        const char* name;
        std::vector<vector2<float>> pts;
        size_t k;
        size_t expected;
    };
    std::vector<vector2<float>> equal(40, vector2<float>(3.0f, 4.0f));
    std::vector<Case> cases = {
        {"empty tree", {}, 5, 0},
        {"k larger than the tree", {{0, 0}, {1, 0}, {2, 0}}, 10, 3},
        {"k zero", {{0, 0}, {1, 0}}, 0, 0},
        {"all points equal", equal, 5, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tree.build(c.pts, 16, 64);
        tree.nearest(c.pts, vector2<float>(0.5f, 0.0f), result, c.k);
        EXPECT_EQ(result.size(), c.expected);
    }
}

TEST(KdTree2, NearestKeepsFirstMetOfEqualDistances) {
    // Points 1 and 2 lie at the same distance from the query; with k = 2 only one of them can
    // join the query's own point, and the one scanned first (slice order of the leaf) stays.
    std::vector<vector2<float>> pts = {{0, 0}, {1, 0}, {-1, 0}};
    Tree tree;
    tree.build(pts, 16, 64);
    std::vector<Tree::Neighbour> result;
    tree.nearest(pts, vector2<float>(0, 0), result, 2);
    ASSERT_EQ(result.size(), 2u);
    std::sort(result.begin(), result.end());
    EXPECT_EQ(result[0].second, 0u);
    EXPECT_EQ(result[1].second, tree.indices[1] == 0 ? tree.indices[0] : tree.indices[1]);
}

TEST(KdTree2, WithinRadiusAgreesWithBruteForce) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> coord(0.0f, 100.0f);
    std::vector<vector2<float>> pts;
    for (int i = 0; i < 2000; ++i) pts.emplace_back(coord(rng), coord(rng));
    // Duplicates and a point exactly on the radius of the first query.
    pts.emplace_back(50.0f, 50.0f);
    pts.emplace_back(50.0f, 50.0f);
    pts.emplace_back(53.0f, 50.0f);
    Tree tree;
    tree.build(pts, 16, 64);
    std::vector<unsigned> result;
    Tree::Queue queue;
    std::vector<vector2<float>> queries = {{50.0f, 50.0f}};
    for (int trial = 0; trial < 100; ++trial) queries.emplace_back(coord(rng), coord(rng));
    for (const auto& q : queries) {
        for (float radius : {0.0f, 0.5f, 3.0f, 12.0f}) {
            tree.withinRadius(pts, q, radius, result, queue);
            std::vector<unsigned> expected;
            for (unsigned i = 0; i < pts.size(); ++i) {
                const float dx = pts[i].x() - q.x();
                const float dy = pts[i].y() - q.y();
                if (dx * dx + dy * dy < radius * radius) expected.push_back(i);
            }
            std::sort(result.begin(), result.end());
            EXPECT_EQ(result, expected);
        }
    }
}

}  // namespace
}  // namespace quarvel
