#include "core/tree_index.h"

#include "core/exceptions.h"

#include <gtest/gtest.h>

namespace quarvel {
namespace {

// Root with children in slots 0 and 3; the slot-0 child has leaves in slots 1 and 7.
// Pre-order node numbers: 0 root, 1 child 0, 2 leaf 0/1, 3 leaf 0/7, 4 leaf 3.
PackedTreeIndex sampleTree() {
    return PackedTreeIndex{{0x09, 0x82, 0x00, 0x00, 0x00}};
}

TreeIndex unitTree(const PackedTreeIndex& packed) {
    TreeIndex index;
    index.levels = 3;
    index.size = {1.0, 1.0, 1.0};
    index.dataMax = {1.0, 1.0, 1.0};
    EXPECT_TRUE(index.fromPacked(packed));
    return index;
}

TEST(TreeIndex, FromPackedAcceptsOnlyCompleteEncodings) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool complete;
    };
    const Case cases[] = {
        {"empty tree", {}, true},
        {"single leaf", {0x00}, true},
        {"missing child", {0x03, 0x00}, false},
        {"orphan node", {0x00, 0x00}, false},
        {"sample", sampleTree().bytes, true},
        {"truncated sample", {0x09, 0x82, 0x00}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TreeIndex index;
        EXPECT_EQ(index.fromPacked(PackedTreeIndex{c.bytes}), c.complete);
        EXPECT_EQ(index.nodes.size(), c.bytes.size());
    }
}

TEST(TreeIndex, FromPackedLinksChildrenAndParents) {
    const TreeIndex index = unitTree(sampleTree());
    EXPECT_EQ(index.nodes[0].children[0], 1);
    EXPECT_EQ(index.nodes[0].children[3], 4);
    EXPECT_EQ(index.nodes[1].children[1], 2);
    EXPECT_EQ(index.nodes[1].children[7], 3);
    EXPECT_EQ(index.nodes[0].parent, -1);
    EXPECT_EQ(index.nodes[3].parent, 1);
    EXPECT_EQ(index.nodes[4].parent, 0);
}

TEST(TreeIndex, FindsNodesByPathAndBack) {
    const TreeIndex index = unitTree(sampleTree());
    EXPECT_EQ(index.findNode({}), 0);
    EXPECT_EQ(index.findNode({0, 7}), 3);
    EXPECT_EQ(index.findNode({3}), 4);
    EXPECT_EQ(index.findNode({0, 2}), -1);
    EXPECT_EQ(index.findNode({9}), -1);
    EXPECT_EQ(TreeIndex().findNode({}), -1);
    for (int node = 0; node < 5; ++node) {
        EXPECT_EQ(index.findNode(index.nodePathBytes(node)), node);
    }
    EXPECT_EQ(index.nodePathBytes(3), (TreePath{0, 7}));
    EXPECT_TRUE(index.nodePathBytes(-1).empty());
}

TEST(TreeIndex, NodeBoundsHalveTowardsTheSlot) {
    TreeIndex index = unitTree(PackedTreeIndex{{0x80, 0x00}});
    index.dataMax = {0.75, 0.75, 0.75};
    const TreeIndex::Box box = index.nodeBounds(1);
    const TreeIndex::Box clipped = index.nodeClippedBounds(1);
    for (int axis = 0; axis < 3; ++axis) {
        EXPECT_DOUBLE_EQ(box.min[axis], 0.5);
        EXPECT_DOUBLE_EQ(box.max[axis], 1.0);
        EXPECT_DOUBLE_EQ(clipped.max[axis], 0.75);
    }

    // Slot 6 of slot 1 in a shifted, stretched cube: x lower-upper, y and z upper-lower.
    TreeIndex shifted = unitTree(PackedTreeIndex{{0x02, 0x40, 0x00}});
    shifted.origin = {10.0, 20.0, 30.0};
    shifted.size = {4.0, 8.0, 16.0};
    const TreeIndex::Box deep = shifted.nodeBounds(2);
    EXPECT_DOUBLE_EQ(deep.min[0], 12.0);
    EXPECT_DOUBLE_EQ(deep.min[1], 22.0);
    EXPECT_DOUBLE_EQ(deep.min[2], 34.0);
    EXPECT_DOUBLE_EQ(deep.max[0], 13.0);
    EXPECT_DOUBLE_EQ(deep.max[1], 24.0);
    EXPECT_DOUBLE_EQ(deep.max[2], 38.0);

    const TreeIndex::Box root = shifted.nodeBounds(-1);
    EXPECT_DOUBLE_EQ(root.max[2], 46.0);
    EXPECT_THROW(shifted.nodeBounds(3), memory_error);
}

TEST(TreeIndex, WalkOrders) {
    const TreeIndex index = unitTree(sampleTree());
    EXPECT_EQ(index.levelOrder(), (std::vector<int>{0, 1, 4, 2, 3}));
    EXPECT_EQ(index.breadthFirstOrder(), (std::vector<int>{0, 1, 4, 2, 3}));
    EXPECT_TRUE(TreeIndex().levelOrder().empty());
}

TEST(TreeIndex, LinkCycleIsReportedNotFollowedForever) {
    TreeIndex index = unitTree(PackedTreeIndex{{0x01, 0x00}});
    index.nodes[1].children[0] = 0;
    EXPECT_THROW(index.levelOrder(), memory_error);
}

TEST(TreeIndex, PruneUnlinksChildlessUnflaggedNodesBottomUp) {
    TreeIndex chain = unitTree(PackedTreeIndex{{0x01, 0x01, 0x00}});
    chain.prune({0, 0, 0});
    EXPECT_EQ(chain.nodes[1].children[0], -1);
    EXPECT_EQ(chain.nodes[0].children[0], -1);
    EXPECT_EQ(chain.levelOrder(), (std::vector<int>{0}));

    TreeIndex sample = unitTree(sampleTree());
    sample.prune({0, 0, 0, 1, 0});
    EXPECT_EQ(sample.levelOrder(), (std::vector<int>{0, 1, 3}));

    EXPECT_THROW(sample.prune({0, 0}), memory_error);
}

TEST(PackedTreeIndexIterator, WalksInPreOrder) {
    const PackedTreeIndex packed = sampleTree();
    PackedTreeIndex::Iterator it(packed);
    std::vector<std::pair<size_t, TreePath>> seen;
    while (it.valid()) {
        seen.emplace_back(it.position(), it.path());
        it.next();
    }
    const std::vector<std::pair<size_t, TreePath>> expected = {
        {0, {}}, {1, {0}}, {2, {0, 1}}, {3, {0, 7}}, {4, {3}}};
    EXPECT_EQ(seen, expected);
}

TEST(PackedTreeIndexIterator, SkipSubtreeMovesToTheNextSibling) {
    const PackedTreeIndex packed = sampleTree();
    PackedTreeIndex::Iterator it(packed);
    it.next();  // child 0
    it.skipSubtree();
    ASSERT_TRUE(it.valid());
    EXPECT_EQ(it.position(), 4u);
    EXPECT_EQ(it.path(), (TreePath{3}));
    it.skipSubtree();
    EXPECT_FALSE(it.valid());
}

TEST(PackedTreeIndexIterator, Seek) {
    const PackedTreeIndex packed = sampleTree();
    struct Case {
        const char* name;
        std::vector<TreePath> before;  // seeks made first, each expected to succeed
        TreePath target;
        bool found;
        size_t position;
    };
    const Case cases[] = {
        {"root", {}, {}, true, 0},
        {"inner node", {}, {0}, true, 1},
        {"deep leaf", {}, {0, 7}, true, 3},
        {"later branch", {}, {3}, true, 4},
        {"below a leaf stops on it", {}, {3, 5, 2}, true, 4},
        {"missing sibling", {}, {0, 2}, false, 0},
        {"forward again", {{0, 1}}, {0, 7}, true, 3},
        {"passed node", {{0, 7}}, {0, 1}, false, 0},
        {"passed ancestor", {{0, 7}}, {0}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PackedTreeIndex::Iterator it(packed);
        for (const TreePath& step : c.before) ASSERT_TRUE(it.seek(step));
        EXPECT_EQ(it.seek(c.target), c.found);
        if (c.found) {
            EXPECT_EQ(it.position(), c.position);
        }
    }
}

TEST(PackedTreeIndexIterator, TruncatedDataEndsTheWalkAtItsEnd) {
    const PackedTreeIndex truncated{{0x09, 0x82, 0x00}};
    PackedTreeIndex::Iterator walk(truncated);
    int steps = 0;
    while (walk.valid()) {
        walk.next();
        ++steps;
    }
    EXPECT_EQ(steps, 3);

    PackedTreeIndex::Iterator skip(truncated);
    skip.skipSubtree();
    EXPECT_FALSE(skip.valid());

    PackedTreeIndex::Iterator seek(truncated);
    EXPECT_FALSE(seek.seek({3}));
    EXPECT_FALSE(seek.valid());

    // A mask announcing children that never come.
    const PackedTreeIndex cut{{0xff}};
    PackedTreeIndex::Iterator lone(cut);
    EXPECT_FALSE(lone.seek({4}));

    EXPECT_FALSE(PackedTreeIndex::Iterator(PackedTreeIndex{}).valid());
}

TEST(TileNodeName, GroupsPathDigits) {
    struct Case {
        TreePath path;
        int levels;
        int group;
        const char* name;
    };
    const Case cases[] = {
        {{}, 7, 3, "a"},
        {{0, 1, 2, 3}, 7, 3, "d012/b3"},
        {{0, 1, 2, 3, 4, 5}, 7, 3, "d012/d345"},
        {{0, 1, 2}, 7, 3, "d012"},
        {{5}, 8, 3, "b5"},
        {{5, 6, 7}, 8, 3, "b5/c67"},
        {{}, 1, 3, "a"},
        {{1}, 0, 3, ""},
        {{1}, 7, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tileNodeName(c.path, c.levels, c.group), c.name);
    }
    EXPECT_EQ(tileNodeName(std::string("\x01\x02", 2), 7, 3), "c12");
}

TEST(TileNodeName, RejectsBytesThatAreNoSlot) {
    EXPECT_THROW(tileNodeName(TreePath{0, 8}, 7, 3), std::runtime_error);
    EXPECT_THROW(tileNodeName(TreePath{0}, 40, 30), std::runtime_error);
}

}  // namespace
}  // namespace quarvel
