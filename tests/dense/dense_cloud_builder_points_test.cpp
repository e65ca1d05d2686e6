#include "dense/dense_cloud_builder_points.h"

#include "core/parallel.h"
#include "dense_test_lists.h"
#include "document/dense/tree_cursor.h"
#include "image/data_type.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace quarvel {
namespace {

DensePointsList listOf(const std::vector<std::array<float, 3>>& positions) {
    DensePointsList list;
    list.colors.resize(0, ChannelLayout(ChannelLayout::RGB), kDataTypeUInt8);
    for (const auto& p : positions) {
        DensePointsList::VertexType v;
        v.x = p[0];
        v.y = p[1];
        v.z = p[2];
        v.nz = 1.0f;
        v.cls = 3;
        const unsigned char rgb[3] = {1, 2, 3};
        list.pushBack(v, rgb);
    }
    return list;
}

uint64_t totalCount(const DensePoints& block) {
    uint64_t total = 0;
    for (uint64_t c : block.counts) total += c;
    return total;
}

bool isLeaf(const TreeIndex::Node& node) {
    for (int child : node.children)
        if (child >= 0) return false;
    return true;
}

TEST(DenseCloudBuilderPoints, KnownPointsLandInTheDeepestNodes) {
    const int levels = 5;
    DensePoints block = test::makeGrid(levels, vector3<double>(100, 200, 300), 16.0);
    // The list's own origin differs from the root corner, so the offset handling shows.
    const DensePointsList list = test::makePointList(
        3000, vector3<double>(100, 200, 300), 16.0, vector3<double>(97, 205, 290), 7);
    DenseCloudBuilderPoints::build(block, list);

    ASSERT_EQ(block.pointCount(), list.size());
    ASSERT_EQ(block.offsets.size(), block.index.nodes.size());
    ASSERT_EQ(block.data.colors.size(), list.size());
    EXPECT_EQ(totalCount(block), list.size());

    std::vector<int> seen(list.size(), 0);
    for (size_t node = 0; node < block.index.nodes.size(); ++node) {
        const int depth = treeNodeDepth(block.index, static_cast<int>(node));
        if (depth < levels - 1) {
            EXPECT_EQ(block.counts[node], 0u) << "inner node " << node;
            EXPECT_EQ(block.offsets[node], 0u) << "inner node " << node;
            continue;
        }
        EXPECT_TRUE(isLeaf(block.index.nodes[node]));
        const TreeIndex::Box box = block.index.nodeBounds(static_cast<int>(node));
        for (uint64_t i = block.offsets[node]; i < block.offsets[node] + block.counts[node]; ++i) {
            const uint64_t tag = test::colorTag(block.data.colors, i);
            ASSERT_LT(tag, list.size());
            ++seen[tag];
            const DensePointsList::VertexType& v = list.vertices[tag];
            const DenseTree::Point& p = block.data.points[i];
            const double original[3] = {
                v.x + list.origin[0], v.y + list.origin[1], v.z + list.origin[2]};
            const uint8_t cells[3] = {p.x, p.y, p.z};
            for (int axis = 0; axis < 3; ++axis) {
                const double step = (box.max[axis] - box.min[axis]) / 256.0;
                EXPECT_NEAR(DenseTree::decode(box.min[axis], box.max[axis], cells[axis]),
                            original[axis],
                            step * 0.5 + 1e-5);
            }
            EXPECT_EQ(p.cls, v.cls);
            EXPECT_EQ(p.nx, static_cast<int>(v.nx * 127.0f));
            EXPECT_EQ(p.ny, static_cast<int>(v.ny * 127.0f));
            EXPECT_EQ(p.nz, static_cast<int>(v.nz * 127.0f));
        }
    }
    for (size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], 1) << "vertex " << i;
}

TEST(DenseCloudBuilderPoints, SmallListsGiveTheExpectedShape) {
    struct Case {
        const char* name;
        int levels;
        std::vector<std::array<float, 3>> points;
        size_t nodes;
        std::vector<TreePath> holding;  // paths of the nodes that hold points, in node order
    };
    // Root cube [0, 8) on every axis.
    const std::vector<Case> cases = {
        {"empty list: a chain of octant-0 nodes", 3, {}, 3, {}},
        {"one point: a chain down to its octant", 3, {{7, 1, 5}}, 3, {{5, 1}}},
        {"one level: the root holds everything", 1, {{1, 1, 1}, {7, 7, 7}}, 1, {TreePath()}},
        {"opposite octants split at the root", 2, {{1, 1, 1}, {7, 7, 7}}, 3, {{0}, {7}}},
        {"a point on the centre plane goes low", 2, {{4, 1, 1}, {7, 7, 7}}, 3, {{0}, {7}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DensePoints block = test::makeGrid(c.levels, vector3<double>(0, 0, 0), 8.0);
        DenseCloudBuilderPoints::build(block, listOf(c.points));
        EXPECT_EQ(block.index.nodes.size(), c.nodes);
        std::vector<TreePath> holding;
        for (size_t node = 0; node < block.counts.size(); ++node)
            if (block.counts[node] > 0)
                holding.push_back(block.index.nodePathBytes(static_cast<int>(node)));
        EXPECT_EQ(holding, c.holding);
        EXPECT_EQ(totalCount(block), c.points.size());
        for (const DenseTree::Point& p : block.data.points) EXPECT_FALSE(p.removed());
    }
}

TEST(DenseCloudBuilderPoints, OutOfBoxAndNonNumbersAreClampedAndRemoved) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::array<float, 3> position;
        bool removed;
        std::array<uint8_t, 3> cells;
    };
    // Two levels over [0, 8): the point lands in a child of edge 4. A point on the root's upper
    // face lies inside the box and keeps its place in the last cell.
    const std::vector<Case> cases = {
        {"inside", {1, 1, 1}, false, {64, 64, 64}},
        {"on the upper face", {8, 8, 8}, false, {255, 255, 255}},
        {"above the box", {9, 1, 1}, true, {255, 64, 64}},
        {"below the box", {-3, 1, 1}, true, {0, 64, 64}},
        {"not a number", {nan, 1, 1}, true, {0, 64, 64}},
        {"infinite", {1, inf, -inf}, true, {64, 255, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DensePoints block = test::makeGrid(2, vector3<double>(0, 0, 0), 8.0);
        DensePointsList list = listOf({c.position});
        list.vertices[0].nx = nan;  // a broken normal gives a zero byte, never a wrapped one
        DenseCloudBuilderPoints::build(block, list);
        ASSERT_EQ(block.pointCount(), 1u);
        const DenseTree::Point& p = block.data.points[0];
        EXPECT_EQ(p.removed(), c.removed);
        EXPECT_EQ(p.pointClass(), 3);
        EXPECT_EQ(p.x, c.cells[0]);
        EXPECT_EQ(p.y, c.cells[1]);
        EXPECT_EQ(p.z, c.cells[2]);
        EXPECT_EQ(p.nx, 0);
        EXPECT_EQ(p.nz, 127);
    }
}

TEST(DenseCloudBuilderPoints, NormalsScaleToSignedBytes) {
    const std::vector<std::pair<float, int>> cases = {
        {1.0f, 127}, {-1.0f, -127}, {0.999f, 126}, {0.0f, 0}, {3.0f, 127}, {-3.0f, -127}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        DensePoints block = test::makeGrid(1, vector3<double>(0, 0, 0), 1.0);
        DensePointsList list = listOf({{0.5f, 0.5f, 0.5f}});
        list.vertices[0].ny = c.first;
        DenseCloudBuilderPoints::build(block, list);
        EXPECT_EQ(block.data.points[0].ny, c.second);
    }
}

TEST(DenseCloudBuilderPoints, RejectsGridsAndListsItCannotHold) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        int levels;
        double origin;
        double size;
        bool short_colors;
        std::string message;
    };
    const std::string prefix = "Can't build dense points: ";
    const std::vector<Case> cases = {
        {"no levels", 0, 0, 1, false, prefix + "level count 0 is outside 1 to 32"},
        {"negative levels", -2, 0, 1, false, prefix + "level count -2 is outside 1 to 32"},
        {"too many levels", 33, 0, 1, false, prefix + "level count 33 is outside 1 to 32"},
        {"zero size", 3, 0, 0, false, prefix + "root size must be a positive finite number"},
        {"negative size", 3, 0, -1, false, prefix + "root size must be a positive finite number"},
        {"NaN size", 3, 0, nan, false, prefix + "root size must be a positive finite number"},
        {"infinite size", 3, 0, inf, false, prefix + "root size must be a positive finite number"},
        {"NaN origin", 3, nan, 1, false, prefix + "root origin is not a finite number"},
        {"colours short", 3, 0, 1, true, prefix + "the list holds 1 colours for 2 points"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DensePoints block = test::makeGrid(c.levels, vector3<double>(c.origin, 0, 0), 1.0);
        block.index.size = {1.0, c.size, 1.0};
        DensePointsList list = listOf({{0.1f, 0.1f, 0.1f}, {0.9f, 0.9f, 0.9f}});
        if (c.short_colors) list.colors.bytes().resize(3);
        try {
            DenseCloudBuilderPoints::build(block, list);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_TRUE(block.index.nodes.empty());
        EXPECT_EQ(block.pointCount(), 0u);
    }
}

TEST(DenseCloudBuilderPoints, ListWithoutColourElementsGetsZeroColours) {
    DensePoints block = test::makeGrid(3, vector3<double>(0, 0, 0), 8.0);
    DensePointsList list = listOf({{1, 1, 1}, {7, 7, 7}});
    list.colors.bytes().clear();
    DenseCloudBuilderPoints::build(block, list);
    ASSERT_EQ(block.data.colors.size(), 2u);
    for (char byte : block.data.colors.bytes()) EXPECT_EQ(byte, 0);
}

TEST(DenseCloudBuilderPoints, LargeListsGiveTheSameBlockWhateverTheThreadCount) {
    // Over the chunk size, so the root is split by several tasks at once.
    const DensePointsList list =
        test::makePointList(200000, vector3<double>(0, 0, 0), 4.0, vector3<double>(1, 1, 1), 3);
    DensePoints one = test::makeGrid(6, vector3<double>(0, 0, 0), 4.0);
    DensePoints many = one;
    {
        ThreadCountScope threads(1);
        DenseCloudBuilderPoints::build(one, list);
    }
    {
        ThreadCountScope threads(4);
        DenseCloudBuilderPoints::build(many, list);
    }
    ASSERT_EQ(one.index.nodes.size(), many.index.nodes.size());
    EXPECT_EQ(one.offsets, many.offsets);
    EXPECT_EQ(one.counts, many.counts);
    EXPECT_EQ(one.data.colors.bytes(), many.data.colors.bytes());
    ASSERT_EQ(one.pointCount(), many.pointCount());
    EXPECT_EQ(0,
              std::memcmp(one.data.points.data(),
                          many.data.points.data(),
                          one.pointCount() * sizeof(DenseTree::Point)));
    EXPECT_EQ(totalCount(one), list.size());
}

}  // namespace
}  // namespace quarvel
