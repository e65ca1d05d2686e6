#include "dense/dense_cloud_subsampler.h"

#include "dense/dense_cloud_builder_points.h"
#include "dense_test_lists.h"
#include "document/dense/tree_cursor.h"
#include "image/data_type.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quarvel {
namespace {

DenseTree::Point point(uint8_t x, uint8_t y, uint8_t z, int8_t nx, uint8_t cls) {
    DenseTree::Point p;
    p.x = x;
    p.y = y;
    p.z = z;
    p.nx = nx;
    p.cls = cls;
    return p;
}

// Two levels: a root and one child in the given octant holding the points, each with a one
// channel uint8 colour.
DensePoints blockWithChild(int octant,
                           const std::vector<DenseTree::Point>& points,
                           const std::vector<unsigned char>& colors) {
    DensePoints block = test::makeGrid(2, vector3<double>(0, 0, 0), 2.0);
    block.data.colors.resize(0, ChannelLayout(ChannelLayout::Gray), kDataTypeUInt8);
    block.addNode(TreePath(), 0, 0);
    block.addNode(TreePath{static_cast<uint8_t>(octant)}, 0, points.size());
    block.data.points = points;
    block.data.colors.append(colors.data(), colors.size());
    return block;
}

std::vector<DenseTree::Point> rootPoints(const DensePoints& block) {
    return std::vector<DenseTree::Point>(
        block.data.points.begin() + block.offsets[0],
        block.data.points.begin() + block.offsets[0] + block.counts[0]);
}

TEST(DenseCloudSubsampler, ChildCellsMapIntoTheParentHalf) {
    DensePoints block = blockWithChild(1, {point(255, 0, 17, 0, 4)}, {9});
    buildLevelsOfDetail(block);
    const std::vector<DenseTree::Point> root = rootPoints(block);
    ASSERT_EQ(root.size(), 1u);
    EXPECT_EQ(root[0].x, 255);  // 128 + 255 / 2
    EXPECT_EQ(root[0].y, 0);
    EXPECT_EQ(root[0].z, 8);
    EXPECT_EQ(root[0].cls, 4);
    EXPECT_EQ(static_cast<unsigned char>(block.data.colors.at(block.offsets[0])[0]), 9);
    // The child keeps its own points.
    EXPECT_EQ(block.counts[1], 1u);
    EXPECT_EQ(block.offsets[1], 0u);
}

TEST(DenseCloudSubsampler, OneCellAveragesItsKeptPoints) {
    // Three points of one cell (cells span 8 steps) and one removed point: the removed one
    // never reaches the parent, and the bits above the class are dropped.
    DensePoints block = blockWithChild(0,
                                       {point(0, 0, 0, -3, 5 | 0x40),
                                        point(2, 4, 6, 2, 2),
                                        point(7, 7, 7, 0, 9),
                                        point(1, 1, 1, 100, 1 | 0x80)},
                                       {10, 11, 11, 200});
    buildLevelsOfDetail(block);
    const std::vector<DenseTree::Point> root = rootPoints(block);
    ASSERT_EQ(root.size(), 1u);
    EXPECT_EQ(root[0].cls, 2);                // the smallest class, no flags
    EXPECT_EQ(root[0].nx, (-3 + 2 + 0) / 3);  // truncated toward zero
    EXPECT_EQ(root[0].x, (0 + 2 + 7) / 6);
    EXPECT_EQ(root[0].y, (0 + 4 + 7) / 6);
    EXPECT_EQ(root[0].z, (0 + 6 + 7) / 6);
    EXPECT_EQ(static_cast<unsigned char>(block.data.colors.at(block.offsets[0])[0]), 10);
}

TEST(DenseCloudSubsampler, OnlyRemovedPointsGiveAnEmptyParent) {
    DensePoints block = blockWithChild(3, {point(1, 1, 1, 0, 0x80)}, {1});
    buildLevelsOfDetail(block);
    EXPECT_EQ(block.counts[0], 0u);
    EXPECT_EQ(block.pointCount(), 1u);
}

TEST(DenseCloudSubsampler, ALeafAboveTheDeepestLevelKeepsItsPoints) {
    // Three levels: the root has a leaf child in octant 2 holding points of its own, as a reader
    // may leave it, and a child in octant 5 with a grandchild.
    DensePoints block = test::makeGrid(3, vector3<double>(0, 0, 0), 2.0);
    block.data.colors.resize(0, ChannelLayout(ChannelLayout::Gray), kDataTypeUInt8);
    block.data.points = {point(10, 10, 10, 0, 1), point(20, 20, 20, 0, 1), point(3, 3, 3, 0, 2)};
    const unsigned char values[3] = {1, 2, 3};
    block.data.colors.append(values, 3);
    block.addNode(TreePath(), 0, 0);
    block.addNode(TreePath{2}, 0, 2);
    block.addNode(TreePath{5}, 0, 0);
    block.addNode(TreePath{5, 0}, 2, 1);
    buildLevelsOfDetail(block);
    EXPECT_EQ(block.offsets[1], 0u);
    EXPECT_EQ(block.counts[1], 2u);
    EXPECT_EQ(block.counts[2], 1u);
    EXPECT_GT(block.offsets[2], 2u);
    // The root averages both children: two cells of the leaf's points, one of the other child.
    EXPECT_EQ(block.counts[0], 3u);
}

TEST(DenseCloudSubsampler, FinishFillsEveryInnerLevel) {
    const int levels = 5;
    DensePoints block = test::makeGrid(levels, vector3<double>(-4, -4, -4), 8.0);
    const DensePointsList list =
        test::makePointList(20000, vector3<double>(-4, -4, -4), 8.0, vector3<double>(0, 0, 0), 11);
    DenseCloudBuilderPoints::build(block, list);
    const uint64_t deepest = block.pointCount();
    DenseCloudBuilderPoints::finish(block);

    ASSERT_GT(block.pointCount(), deepest);
    ASSERT_EQ(block.data.colors.size(), block.pointCount());
    std::vector<int> nodes_per_level(levels, 0);
    for (size_t node = 0; node < block.index.nodes.size(); ++node) {
        const int depth = treeNodeDepth(block.index, static_cast<int>(node));
        ++nodes_per_level[depth];
        EXPECT_GT(block.counts[node], 0u) << "node " << node << " at depth " << depth;
        if (depth == levels - 1) continue;
        // A parent's points lie in the halves of its box whose children hold points, and a
        // parent never holds more than a 32-cell grid per child gives.
        const TreeIndex::Node& record = block.index.nodes[node];
        int children = 0;
        for (int child : record.children) children += child >= 0;
        EXPECT_LE(block.counts[node], uint64_t(children) * 32768u);
        for (uint64_t i = block.offsets[node]; i < block.offsets[node] + block.counts[node]; ++i) {
            const DenseTree::Point& p = block.data.points[i];
            const int octant = (p.x >= 128 ? 1 : 0) | (p.y >= 128 ? 2 : 0) | (p.z >= 128 ? 4 : 0);
            EXPECT_GE(record.children[octant], 0) << "node " << node;
            EXPECT_FALSE(p.removed());
        }
    }
    for (int depth = 0; depth < levels; ++depth) EXPECT_GT(nodes_per_level[depth], 0);
    // The root summarises the whole cloud: its points average positions spread over the cube.
    EXPECT_GT(block.counts[0], 100u);
}

TEST(DenseCloudSubsampler, ParentPointsStayNearTheirChildrensPoints) {
    // One child with a tight cluster: the parent's point decodes to the cluster's centre.
    DensePoints block = test::makeGrid(2, vector3<double>(0, 0, 0), 2.0);
    DensePointsList list;
    list.colors.resize(0, ChannelLayout(ChannelLayout::Gray), kDataTypeUInt8);
    for (int i = 0; i < 4; ++i) {
        DensePointsList::VertexType v;
        v.x = 1.5f + 0.001f * i;
        v.y = 0.25f;
        v.z = 1.75f;
        const unsigned char value = 40;
        list.pushBack(v, &value);
    }
    DenseCloudBuilderPoints::build(block, list);
    DenseCloudBuilderPoints::finish(block);
    ASSERT_EQ(block.counts[0], 1u);
    const DenseTree::Point& p = block.data.points[block.offsets[0]];
    const TreeIndex::Box box = block.index.nodeBounds(0);
    // Cells of the parent grid span 16 of the root's 256 steps.
    const double tolerance = 2.0 / 256.0 * 16.0;
    EXPECT_NEAR(DenseTree::decode(box.min[0], box.max[0], p.x), 1.5, tolerance);
    EXPECT_NEAR(DenseTree::decode(box.min[1], box.max[1], p.y), 0.25, tolerance);
    EXPECT_NEAR(DenseTree::decode(box.min[2], box.max[2], p.z), 1.75, tolerance);
}

TEST(DenseCloudSubsampler, ColourTypesAverageInTheirOwnType) {
    struct Case {
        int type;
        double a, b, c;
        double expected;
    };
    const std::vector<Case> cases = {
        {kDataTypeInt8, -10, -11, -11, -10},
        {kDataTypeUInt16, 1000, 1001, 1001, 1000},
        {kDataTypeInt32, -7, -8, -8, -7},
        {kDataTypeFloat32, 0.5, 0.25, 0.75, 0.5},
        {kDataTypeFloat64, 1.5, 2.5, 3.5, 2.5},
        {kDataTypeFloat16, 1.0, 2.0, 3.0, 2.0},
        {kDataTypeUInt64, 4, 5, 5, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        DensePoints block = test::makeGrid(2, vector3<double>(0, 0, 0), 2.0);
        block.data.colors.resize(3, ChannelLayout(ChannelLayout::Gray), c.type);
        block.data.colors.setValue(0, 0, c.a);
        block.data.colors.setValue(1, 0, c.b);
        block.data.colors.setValue(2, 0, c.c);
        block.addNode(TreePath(), 0, 0);
        block.addNode(TreePath{2}, 0, 3);
        block.data.points = {point(1, 1, 1, 0, 0), point(2, 2, 2, 0, 0), point(3, 3, 3, 0, 0)};
        buildLevelsOfDetail(block);
        ASSERT_EQ(block.counts[0], 1u);
        EXPECT_DOUBLE_EQ(block.data.colors.value(block.offsets[0], 0), c.expected);
    }
}

TEST(DenseCloudSubsampler, BadBlocksFailWithAClearError) {
    struct Case {
        const char* name;
        std::function<void(DensePoints&)> damage;
        std::string message;
    };
    const std::string prefix = "Can't build dense points: ";
    const std::vector<Case> cases = {
        {"range past the points",
         [](DensePoints& b) { b.counts[1] = 99; },
         prefix + "a node range lies outside the points"},
        {"ranges missing",
         [](DensePoints& b) { b.offsets.pop_back(); },
         prefix + "the node ranges do not match the node table"},
        {"child out of the table",
         [](DensePoints& b) { b.index.nodes[0].children[5] = 40; },
         prefix + "a child node does not exist"},
        {"node loop",
         [](DensePoints& b) { b.index.nodes[1].children[0] = 0; },
         prefix + "a node lies deeper than the level count"},
        {"too many levels",
         [](DensePoints& b) { b.index.levels = 40; },
         prefix + "level count 40 is outside 1 to 32"},
        {"colours short",
         [](DensePoints& b) { b.data.colors.append("\x01\x02", 2); },
         prefix + "the block holds 3 colours for 1 points"},
        {"unknown colour type",
         [](DensePoints& b) { b.data.colors.resize(0, ChannelLayout(ChannelLayout::Gray), 42); },
         "Unsupported data type"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DensePoints block = blockWithChild(2, {point(1, 1, 1, 0, 0)}, {5});
        c.damage(block);
        try {
            buildLevelsOfDetail(block);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()).substr(0, c.message.size()), c.message);
        }
    }
}

}  // namespace
}  // namespace quarvel
