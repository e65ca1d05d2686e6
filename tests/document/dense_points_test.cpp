#include "document/dense/dense_points.h"

#include "core/progress.h"
#include "image/data_type.h"
#include "support/recording_progress.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace quarvel {
namespace {

DenseTree::Point pointWithX(uint8_t x) {
    DenseTree::Point p;
    p.x = x;
    return p;
}

// A block whose nodes (given by path) each hold points tagged with the given x values; colours
// are uint8 RGB with red equal to x.
std::shared_ptr<DensePoints> makeBlock(
    const std::vector<std::pair<TreePath, std::vector<uint8_t>>>& nodes) {
    auto block = std::make_shared<DensePoints>();
    block->index.levels = 4;
    block->index.origin = {1, 2, 3};
    block->index.size = {8, 8, 8};
    block->data.colors.resize(0, ChannelLayout(ChannelLayout::RGB), kDataTypeUInt8);
    for (const auto& node : nodes) {
        const uint64_t start = block->data.points.size();
        for (uint8_t x : node.second) {
            block->data.points.push_back(pointWithX(x));
            const unsigned char rgb[3] = {x, 0, 0};
            block->data.colors.append(rgb, 1);
        }
        block->addNode(node.first, start, node.second.size());
    }
    return block;
}

std::vector<uint8_t> nodeXs(const DensePoints& block, int node) {
    DenseTree::NodeData data;
    TreeIndex::NodeInfo info;
    info.index = node;
    info.slot = 0;
    block.readNode(info, data);
    std::vector<uint8_t> xs;
    for (size_t i = 0; i < data.points.size(); ++i) {
        xs.push_back(data.points[i].x);
        EXPECT_EQ(data.colors.value(i, 0), data.points[i].x);
    }
    return xs;
}

TEST(DensePoints, MergesSharedNodesOtherFirst) {
    auto mine = makeBlock({{{}, {1, 2}}, {{3}, {3}}});
    auto other = makeBlock({{{}, {10}}, {{3}, {30, 31}}});
    mine->append(*other);
    ASSERT_EQ(mine->index.nodes.size(), 2u);
    EXPECT_EQ(nodeXs(*mine, 0), (std::vector<uint8_t>{10, 1, 2}));
    EXPECT_EQ(nodeXs(*mine, 1), (std::vector<uint8_t>{30, 31, 3}));
    EXPECT_EQ(mine->index.nodes[0].children[3], 1);
    EXPECT_EQ(mine->pointCount(), 6u);
}

TEST(DensePoints, MergesDisjointChildrenInOctantOrder) {
    auto mine = makeBlock({{{}, {1}}, {{1}, {11}}});
    auto other = makeBlock({{{}, {2}}, {{6}, {66}}});
    mine->append(*other);
    ASSERT_EQ(mine->index.nodes.size(), 3u);
    EXPECT_EQ(mine->index.nodes[0].children[1], 1);
    EXPECT_EQ(mine->index.nodes[0].children[6], 2);
    EXPECT_EQ(nodeXs(*mine, 1), (std::vector<uint8_t>{11}));
    EXPECT_EQ(nodeXs(*mine, 2), (std::vector<uint8_t>{66}));
}

TEST(DensePoints, MismatchedBlocksFailBeforeAnythingMoves) {
    const struct {
        const char* name;
        void (*change)(DensePoints&);
        const char* message;
    } cases[] = {
        {"origin",
         [](DensePoints& b) { b.index.origin[1] += 0.001; },
         "Can't append dense points: offset mismatch"},
        {"size",
         [](DensePoints& b) { b.index.size[2] = 16; },
         "Can't append dense points: size mismatch"},
        {"levels",
         [](DensePoints& b) { b.index.levels = 5; },
         "Can't append dense points: level count mismatch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto mine = makeBlock({{{}, {1, 2}}});
        auto other = makeBlock({{{}, {9}}});
        c.change(*other);
        try {
            mine->append(*other);
            FAIL();
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_EQ(nodeXs(*mine, 0), (std::vector<uint8_t>{1, 2}));
    }
    // A block without points changes nothing, whatever its cube.
    auto mine = makeBlock({{{}, {1}}});
    auto empty = makeBlock({});
    empty->index.origin = {99, 99, 99};
    mine->append(*empty);
    EXPECT_EQ(mine->pointCount(), 1u);
}

TEST(DensePoints, ReadNodeChecksTheReference) {
    auto block = makeBlock({{{}, {}}, {{2}, {5}}});
    EXPECT_TRUE(nodeXs(*block, 0).empty());
    DenseTree::NodeData out;
    TreeIndex::NodeInfo info;
    info.index = 2;
    info.slot = 0;
    EXPECT_THROW(block->readNode(info, out), std::runtime_error);
    info.slot = -1;
    out.points.resize(4);
    EXPECT_THROW(block->readNode(info, out), std::runtime_error);
    EXPECT_TRUE(out.points.empty());
}

TEST(DensePoints, MergeAllRunsLogarithmicPasses) {
    std::vector<std::shared_ptr<DensePoints>> blocks;
    for (uint8_t i = 0; i < 5; ++i)
        blocks.push_back(makeBlock({{{}, {i}}, {{i}, {uint8_t(10 + i)}}}));
    test::RecordingProgress progress;
    auto merged = DensePoints::mergeAll(blocks, progress);
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->pointCount(), 10u);
    EXPECT_EQ(merged->index.nodes.size(), 6u);
    // Three passes, 5 -> 3 -> 2 -> 1, each ending at its share of 100.
    const std::vector<double> expected = {
        0, 50.0 / 3, 100.0 / 3, 100.0 / 3, 200.0 / 3, 200.0 / 3, 100};
    ASSERT_EQ(progress.values.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(progress.values[i], expected[i], 1e-9);
    EXPECT_DOUBLE_EQ(progress.values.back(), 100);

    std::vector<std::shared_ptr<DensePoints>> one = {makeBlock({{{}, {1}}})};
    test::RecordingProgress quiet;
    EXPECT_EQ(DensePoints::mergeAll(one, quiet)->pointCount(), 1u);
    EXPECT_TRUE(quiet.values.empty());
    std::vector<std::shared_ptr<DensePoints>> none;
    EXPECT_FALSE(DensePoints::mergeAll(none, quiet));
}

TEST(DensePointsList, TransformMovesOriginAndTurnsNormals) {
    DensePointsList list;
    list.colors.resize(0, ChannelLayout(ChannelLayout::RGB), kDataTypeUInt8);
    DensePointsList::VertexType v;
    v.x = 1;
    v.nx = 0;
    v.ny = 2;
    const unsigned char rgb[3] = {1, 2, 3};
    list.pushBack(v, rgb);
    DensePointsList::VertexType zero;
    list.pushBack(zero, rgb);

    matrix4x4<double> shift = matrix4x4<double>::identityMatrix();
    shift(0, 3) = 5;
    list.transform(shift);
    EXPECT_DOUBLE_EQ(list.origin[0], 5);
    EXPECT_FLOAT_EQ(list.vertices[0].x, 1);
    EXPECT_FLOAT_EQ(list.vertices[0].ny, 1);  // renormalised
    EXPECT_FLOAT_EQ(list.vertices[1].nx + list.vertices[1].ny + list.vertices[1].nz, 0);

    matrix4x4<double> turn;  // 90 degrees about z
    turn(0, 1) = -1;
    turn(1, 0) = 1;
    turn(2, 2) = 1;
    turn(3, 3) = 1;
    list.transform(turn);
    EXPECT_DOUBLE_EQ(list.origin[1], 5);
    EXPECT_FLOAT_EQ(list.vertices[0].y, 1);
    EXPECT_FLOAT_EQ(list.vertices[0].nx, -1);
    const bbox3<double> box = list.boundingBox();
    EXPECT_DOUBLE_EQ(box.max[1], 6);

    list.resize(5);
    EXPECT_EQ(list.colors.size(), 5u);
}

}  // namespace
}  // namespace quarvel
