#include "crs/coordinate_system.h"
#include "dense/dense_cloud_builder_points.h"
#include "dense_test_lists.h"
#include "document/dense/dense_octree_file.h"
#include "document/dense/tree_cursor.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace quarvel {
namespace {

class DensePointsBuild : public ::testing::Test {
protected:
    void SetUp() override { installDensePointsBuilder(); }
};

// A point with the vertex index its colour carries, comparable as a whole.
using Stored = std::tuple<uint64_t, int, int, int, int, int, int, int>;

// The points of every node that holds any, by path, each node's points sorted.
std::map<TreePath, std::vector<Stored>> pointsByPath(const DensePoints& block, int depth) {
    std::map<TreePath, std::vector<Stored>> result;
    for (TreeCursor cursor(block.index); !cursor.ended(); cursor.advance()) {
        if (depth >= 0 && cursor.depth() != depth) continue;
        const size_t node = static_cast<size_t>(cursor.current().index);
        std::vector<Stored>& points = result[cursor.path()];
        for (uint64_t i = block.offsets[node]; i < block.offsets[node] + block.counts[node]; ++i) {
            const DenseTree::Point& p = block.data.points[i];
            points.emplace_back(
                test::colorTag(block.data.colors, i), p.x, p.y, p.z, p.nx, p.ny, p.nz, p.cls);
        }
        std::sort(points.begin(), points.end());
    }
    return result;
}

TEST_F(DensePointsBuild, BuildWithFinishFillsEveryLevel) {
    DensePoints block = test::makeGrid(4, vector3<double>(0, 0, 0), 4.0);
    block.build(
        test::makePointList(5000, vector3<double>(0, 0, 0), 4.0, vector3<double>(2, 2, 2), 1),
        true);
    for (size_t node = 0; node < block.counts.size(); ++node)
        EXPECT_GT(block.counts[node], 0u) << "node " << node;

    DensePoints plain = test::makeGrid(4, vector3<double>(0, 0, 0), 4.0);
    plain.build(
        test::makePointList(5000, vector3<double>(0, 0, 0), 4.0, vector3<double>(2, 2, 2), 1),
        false);
    EXPECT_EQ(plain.counts[0], 0u);
    EXPECT_EQ(plain.pointCount(), 5000u);
    plain.finish();
    EXPECT_EQ(plain.counts, block.counts);
    EXPECT_EQ(plain.data.colors.bytes(), block.data.colors.bytes());
}

TEST_F(DensePointsBuild, AppendingTwoListsMatchesBuildingTheirUnion) {
    const vector3<double> origin(-8, 0, 8);
    const DensePointsList first =
        test::makePointList(3000, origin, 16.0, vector3<double>(0, 0, 0), 21);
    // The second list only covers one corner of the cube and carries other colour tags.
    DensePointsList second =
        test::makePointList(2000, vector3<double>(-8, 0, 8), 6.0, vector3<double>(1, 1, 1), 22);
    for (uint64_t i = 0; i < second.size(); ++i) second.colors.at(i)[2] = 7;

    DensePoints appended = test::makeGrid(5, origin, 16.0);
    appended.append(first);  // an empty block is built directly
    appended.append(second);

    DensePointsList both = first;
    for (uint64_t i = 0; i < second.size(); ++i) {
        DensePointsList::VertexType v = second.vertices[i];
        v.x = static_cast<float>(v.x + second.origin[0] - first.origin[0]);
        v.y = static_cast<float>(v.y + second.origin[1] - first.origin[1]);
        v.z = static_cast<float>(v.z + second.origin[2] - first.origin[2]);
        both.pushBack(v, second.colors.at(i));
    }
    DensePoints united = test::makeGrid(5, origin, 16.0);
    united.build(both, true);

    EXPECT_EQ(appended.pointCount() > 5000u, true);
    EXPECT_EQ(appended.index.nodes.size(), united.index.nodes.size());
    const auto deepest_appended = pointsByPath(appended, 4);
    const auto deepest_united = pointsByPath(united, 4);
    EXPECT_EQ(deepest_appended, deepest_united);
    // Inner levels hold both lists' subsampled points in the same nodes.
    const auto all_appended = pointsByPath(appended, -1);
    const auto all_united = pointsByPath(united, -1);
    ASSERT_EQ(all_appended.size(), all_united.size());
    for (const auto& [path, points] : all_united) {
        ASSERT_EQ(all_appended.count(path), 1u);
        EXPECT_EQ(points.empty(), all_appended.at(path).empty());
    }
}

TEST_F(DensePointsBuild, AppendOnAnotherGridFailsBeforeAnythingMoves) {
    DensePoints block = test::makeGrid(3, vector3<double>(0, 0, 0), 4.0);
    block.build(
        test::makePointList(100, vector3<double>(0, 0, 0), 4.0, vector3<double>(0, 0, 0), 5), true);
    const DensePoints before = block;
    block.index.levels = 40;
    EXPECT_THROW(block.append(test::makePointList(
                     10, vector3<double>(0, 0, 0), 4.0, vector3<double>(0, 0, 0), 6)),
                 std::runtime_error);
    block.index.levels = 3;
    EXPECT_EQ(block.counts, before.counts);
    EXPECT_EQ(block.pointCount(), before.pointCount());
}

TEST_F(DensePointsBuild, BuiltBlocksRoundTripThroughTheOctreeFile) {
    test::TempDir dir;
    const std::string path = dir.file("tile.oc3");
    DensePoints block = test::makeGrid(5, vector3<double>(10, 20, 30), 32.0);
    block.build(test::makePointList(
                    8000, vector3<double>(10, 20, 30), 32.0, vector3<double>(10, 20, 30), 9),
                true);
    {
        DenseTree::NodeData attributes;
        attributes.colors.copyFormat(block.data.colors);
        attributes.hasNormals = block.data.hasNormals;
        DenseOctreeWriter writer(path, attributes);
        for (size_t node = 0; node < block.index.nodes.size(); ++node) {
            DenseTree::NodeData data;
            block.readNode(block.index.nodes.empty()
                               ? TreeIndex::NodeInfo()
                               : TreeIndex::NodeInfo{static_cast<int>(node), 0, TreeIndex::Box()},
                           data);
            writer.writeNode(static_cast<int>(node), data);
        }
        writer.finish(block.index, matrix4x4<double>::identityMatrix(), CoordinateSystem());
    }
    DenseOctreeReader reader(path);
    ASSERT_EQ(reader.nodeCount(), static_cast<int>(block.index.nodes.size()));
    // The file indexes nodes in pre-order; walk both trees in step.
    TreeCursor ours(block.index);
    TreeCursor theirs(reader.tree().index);
    int visited = 0;
    for (; !ours.ended() && !theirs.ended(); ours.advance(), theirs.advance(), ++visited) {
        ASSERT_EQ(ours.path(), theirs.path());
        DenseTree::NodeData expected, read;
        block.readNode(ours.current(), expected);
        reader.readNode(theirs.current(), read);
        ASSERT_EQ(read.points.size(), expected.points.size());
        EXPECT_EQ(0,
                  std::memcmp(read.points.data(),
                              expected.points.data(),
                              read.points.size() * sizeof(DenseTree::Point)));
        EXPECT_EQ(read.colors.bytes(), expected.colors.bytes());
    }
    EXPECT_TRUE(ours.ended());
    EXPECT_TRUE(theirs.ended());
    EXPECT_EQ(visited, reader.nodeCount());
}

TEST_F(DensePointsBuild, WithoutAnInstalledBuilderTheBuildFails) {
    DensePoints::setBuilder(DensePointsBuilder());
    DensePoints block = test::makeGrid(3, vector3<double>(0, 0, 0), 4.0);
    try {
        block.build(
            test::makePointList(10, vector3<double>(0, 0, 0), 4.0, vector3<double>(0, 0, 0), 2),
            true);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Can't build dense points: no octree builder installed");
    }
    installDensePointsBuilder();
    block.finish();
    EXPECT_TRUE(block.index.nodes.empty());
}

}  // namespace
}  // namespace quarvel
