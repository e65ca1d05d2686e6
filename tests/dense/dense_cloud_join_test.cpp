#include "dense/dense_cloud_join.h"

#include "core/progress.h"
#include "crs/coordinate_system.h"
#include "dense/dense_cloud_builder_points.h"
#include "dense_test_lists.h"
#include "document/dense/dense_octree_file.h"
#include "document/dense/dense_points.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace quarvel {
namespace {

void writeBlock(const DensePoints& block, const std::string& path) {
    DenseTree::NodeData attributes;
    attributes.colors.copyFormat(block.data.colors);
    attributes.hasNormals = block.data.hasNormals;
    DenseOctreeWriter writer(path, attributes);
    for (size_t node = 0; node < block.index.nodes.size(); ++node) {
        DenseTree::NodeData data;
        block.readNode(TreeIndex::NodeInfo{static_cast<int>(node), 0, TreeIndex::Box()}, data);
        writer.writeNode(static_cast<int>(node), data);
    }
    writer.finish(block.index, matrix4x4<double>::identityMatrix(), CoordinateSystem());
}

// Colour tags of the points of every node of a file, by node path.
std::map<TreePath, std::vector<uint64_t>> tagsByPath(const std::string& path) {
    DenseOctreeReader reader(path);
    std::map<TreePath, std::vector<uint64_t>> out;
    for (int node = 0; node < reader.nodeCount(); ++node) {
        DenseTree::NodeData data;
        reader.readNode(node, data);
        std::vector<uint64_t>& tags = out[reader.tree().index.nodePathBytes(node)];
        for (uint64_t i = 0; i < data.points.size(); ++i)
            tags.push_back(test::colorTag(data.colors, i));
    }
    return out;
}

TEST(DenseCloudJoin, UnionOfTreesWithEachSourcesPointsInOrder) {
    installDensePointsBuilder();
    test::TempDir dir;
    // Two partial clouds on one grid, the left and the right half of the cube: their deep
    // nodes are disjoint, the root and the upper levels of detail are held by both.
    const vector3<double> origin(0, 0, 0);
    DensePoints left = test::makeGrid(4, origin, 64);
    left.build(test::makePointList(3000, {0, 0, 0}, 32, origin, 1), true);
    DensePoints right = test::makeGrid(4, origin, 64);
    DensePointsList right_list = test::makePointList(3000, {32, 0, 0}, 32, origin, 2);
    right.build(right_list, true);
    writeBlock(left, dir.file("a.oc3"));
    writeBlock(right, dir.file("b.oc3"));

    const std::string joined = dir.file("dense_cloud.oc3");
    ASSERT_TRUE(joinDenseOctrees(joined,
                                 {dir.file("a.oc3"), dir.file("b.oc3")},
                                 matrix4x4<double>::identityMatrix(),
                                 CoordinateSystem(),
                                 ProgressCallback()));
    const auto a = tagsByPath(dir.file("a.oc3"));
    const auto b = tagsByPath(dir.file("b.oc3"));
    const auto j = tagsByPath(joined);
    for (const auto& entry : j) {
        std::vector<uint64_t> expected;
        if (a.count(entry.first)) expected = a.at(entry.first);
        if (b.count(entry.first))
            expected.insert(expected.end(), b.at(entry.first).begin(), b.at(entry.first).end());
        EXPECT_EQ(entry.second, expected);
    }
    for (const auto& entry : a) EXPECT_TRUE(j.count(entry.first));
    for (const auto& entry : b) EXPECT_TRUE(j.count(entry.first));
    DenseOctreeReader reader(joined);
    EXPECT_LE(reader.tree().index.dataMax[0], 64);
    EXPECT_GT(reader.tree().index.dataMax[0], 60);
    EXPECT_LT(reader.tree().index.dataMin[0], 4);

    // One source reproduces itself.
    ASSERT_TRUE(joinDenseOctrees(dir.file("one.oc3"),
                                 {dir.file("a.oc3")},
                                 matrix4x4<double>::identityMatrix(),
                                 CoordinateSystem(),
                                 ProgressCallback()));
    EXPECT_EQ(tagsByPath(dir.file("one.oc3")), a);
}

TEST(DenseCloudJoin, RefusesNoSourcesAndMismatchedGrids) {
    installDensePointsBuilder();
    test::TempDir dir;
    EXPECT_FALSE(joinDenseOctrees(dir.file("x.oc3"),
                                  {},
                                  matrix4x4<double>::identityMatrix(),
                                  CoordinateSystem(),
                                  ProgressCallback()));
    DensePoints coarse = test::makeGrid(3, vector3<double>(0, 0, 0), 64);
    coarse.build(test::makePointList(100, {0, 0, 0}, 64, {0, 0, 0}, 3), true);
    DensePoints fine = test::makeGrid(4, vector3<double>(0, 0, 0), 64);
    fine.build(test::makePointList(100, {0, 0, 0}, 64, {0, 0, 0}, 4), true);
    writeBlock(coarse, dir.file("coarse.oc3"));
    writeBlock(fine, dir.file("fine.oc3"));
    try {
        joinDenseOctrees(dir.file("x.oc3"),
                         {dir.file("coarse.oc3"), dir.file("fine.oc3")},
                         matrix4x4<double>::identityMatrix(),
                         CoordinateSystem(),
                         ProgressCallback());
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("grid mismatch"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace quarvel
