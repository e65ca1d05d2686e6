#include "document/dense/tree_cursor.h"

#include "document/dense/dense_tree.h"

#include <gtest/gtest.h>

#include <vector>

namespace quarvel {
namespace {

int addChild(TreeIndex& tree, int parent, int octant) {
    const int index = static_cast<int>(tree.nodes.size());
    tree.nodes.emplace_back();
    tree.nodes[index].parent = parent;
    tree.nodes[parent].children[octant] = index;
    return index;
}

TreeIndex rootTree(int levels) {
    TreeIndex tree;
    tree.levels = levels;
    tree.origin = {10, 20, 30};
    tree.size = {8, 16, 32};
    tree.nodes.emplace_back();
    return tree;
}

TEST(TreeCursor, DeepNodeHasPathDepthAndBox) {
    TreeIndex tree = rootTree(4);
    const int a = addChild(tree, 0, 5);
    const int b = addChild(tree, a, 0);
    const int c = addChild(tree, b, 3);
    EXPECT_EQ(tree.nodePathBytes(c), (TreePath{5, 0, 3}));
    EXPECT_EQ(treeNodeDepth(tree, c), 3);
    EXPECT_EQ(treeNodeDepth(tree, -1), 0);
    const TreeIndex::Box box = tree.nodeBounds(c);
    EXPECT_DOUBLE_EQ(box.min[0], 10 + 0.625 * 8);
    EXPECT_DOUBLE_EQ(box.max[0], 10 + 0.75 * 8);

    // The cursor reaches the same node with the same box and path.
    TreeCursor cursor(tree);
    cursor.next(3);
    ASSERT_FALSE(cursor.ended());
    EXPECT_EQ(cursor.current().index, c);
    EXPECT_EQ(cursor.path(), (TreePath{5, 0, 3}));
    for (int axis = 0; axis < 3; ++axis) {
        EXPECT_DOUBLE_EQ(cursor.current().box.min[axis], box.min[axis]);
        EXPECT_DOUBLE_EQ(cursor.current().box.max[axis], box.max[axis]);
    }
}

TEST(TreeCursor, WalksInPreOrderAndByLevel) {
    // Built out of pre-order on purpose: the walk follows octants, not node numbers.
    TreeIndex tree = rootTree(3);
    const int c6 = addChild(tree, 0, 6);
    const int c1 = addChild(tree, 0, 1);
    const int c6_2 = addChild(tree, c6, 2);
    const int c1_7 = addChild(tree, c1, 7);
    const int c1_0 = addChild(tree, c1, 0);

    std::vector<int> order;
    for (TreeCursor cursor(tree); !cursor.ended(); cursor.advance())
        order.push_back(cursor.current().index);
    EXPECT_EQ(order, (std::vector<int>{0, c1, c1_0, c1_7, c6, c6_2}));

    std::vector<int> level2;
    TreeCursor cursor(tree);
    for (cursor.next(2); !cursor.ended(); cursor.next(2)) level2.push_back(cursor.current().index);
    EXPECT_EQ(level2, (std::vector<int>{c1_0, c1_7, c6_2}));

    std::vector<int> skipped;
    TreeCursor skipper(tree);
    while (!skipper.ended()) {
        skipped.push_back(skipper.current().index);
        if (skipper.current().index == c1) skipper.skipChildren();
        skipper.advance();
    }
    EXPECT_EQ(skipped, (std::vector<int>{0, c1, c6, c6_2}));
}

TEST(TreeCursor, SmallTreesEndAtOnce) {
    TreeIndex empty;
    EXPECT_TRUE(TreeCursor(empty).ended());

    TreeIndex root = rootTree(1);
    TreeCursor cursor(root);
    EXPECT_EQ(cursor.current().index, 0);
    cursor.advance();
    EXPECT_TRUE(cursor.ended());

    TreeIndex shallow = rootTree(3);
    addChild(shallow, 0, 4);
    TreeCursor deep(shallow);
    deep.next(2);
    EXPECT_TRUE(deep.ended());
}

TEST(DenseTree, CellsDecodeToTheirCentres) {
    EXPECT_DOUBLE_EQ(DenseTree::decode(0, 256, 0), 0.5);
    EXPECT_DOUBLE_EQ(DenseTree::decode(0, 256, 255), 255.5);
    DenseTree::Point point;
    point.cls = 0x80 | 0x40 | 17;
    EXPECT_EQ(point.pointClass(), 17);
    EXPECT_TRUE(point.removed());
}

}  // namespace
}  // namespace quarvel
