#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quarvel {

// A node path: the octant slot (0 to 7) taken at each level below the root, root first.
using TreePath = std::vector<uint8_t>;

// The octree as stored in files: one child-mask byte per node in depth-first pre-order (a node,
// then the subtrees of its children in slot order). Bit k of a mask is set when the node has a
// child in slot k; 0 marks a leaf. Bytes come from files, so every reader stops at their end.
struct PackedTreeIndex {
    std::vector<uint8_t> bytes;

    // A forward-only depth-first walk over packed bytes. The bytes are borrowed: they must stay
    // alive and unchanged while the iterator is used. Not thread-safe; one walker per thread.
    class Iterator {
    public:
        struct NodeInfo {
            uint8_t siblings = 0;  // mask of the siblings not yet visited
            uint8_t slot = 0;      // octant slot of the node on the current path
        };

        Iterator(const uint8_t* data, size_t count);
        explicit Iterator(const PackedTreeIndex& index);

        bool valid() const { return valid_; }
        // Index of the current node's byte.
        size_t position() const { return position_; }
        // The current node's mask byte; only meaningful while valid.
        uint8_t mask() const { return data_[position_]; }
        // One entry per level from the root's children down to the current node.
        const std::vector<NodeInfo>& stack() const { return stack_; }
        TreePath path() const;

        // One step of the pre-order walk.
        void next();
        // Moves past the current node's subtree to the next node in pre-order outside it.
        void skipSubtree();
        // Moves forward to the node with the given path. True when the iterator stands on that
        // node, or on the leaf whose cube contains it (mask() then is 0); false when the node
        // does not exist or lies behind the current position.
        bool seek(const TreePath& path);

    private:
        void advanceToSibling();

        const uint8_t* data_;
        size_t count_;
        size_t position_ = 0;
        bool valid_;
        std::vector<NodeInfo> stack_;
    };
};

// The octree in memory: a root cube, the box its data occupies, and linked nodes (node 0 is the
// root). Used by dense clouds and tiled models. A plain value; not thread-safe for writing.
struct TreeIndex {
    struct Node {
        std::array<int, 8> children;  // node index per octant slot, -1 where there is none
        int parent = -1;              // -1 for the root and for unlinked nodes
        Node() { children.fill(-1); }
    };

    struct Box {
        std::array<double, 3> min{};
        std::array<double, 3> max{};
    };

    // The record of a depth-first walk: a node, the slot through which it was reached, its box.
    struct NodeInfo {
        int index = -1;
        int slot = -1;
        Box box;
    };

    // Number of levels; paths have at most levels - 1 steps.
    int levels = 0;
    std::array<double, 3> origin{};
    std::array<double, 3> size{};
    std::array<double, 3> dataMin{};
    std::array<double, 3> dataMax{};
    std::vector<Node> nodes;

    // The cube of a node; a negative index or the root gives the root cube.
    // Throws memory_error for an index past the node array.
    Box nodeBounds(int index) const;
    // nodeBounds clipped to the data box.
    Box nodeClippedBounds(int index) const;
    // The node reached by following the path; 0 for the empty path, -1 when a step is missing.
    int findNode(const TreePath& path) const;
    // The path of a node, root first; empty for the root or a negative index.
    TreePath nodePathBytes(int index) const;
    // Rebuilds the nodes from packed bytes; true when the bytes are a complete encoding.
    bool fromPacked(PackedTreeIndex packed);
    // The reachable nodes level by level, each level in path order.
    std::vector<int> levelOrder() const;
    // Unlinks every node that is neither flagged in keep nor has children, deepest first, so a
    // parent left childless is unlinked in turn. keep holds one byte per node.
    void prune(const std::vector<uint8_t>& keep);
    // Node 0 followed by the children of each node of levelOrder in slot order.
    std::vector<int> breadthFirstOrder() const;

private:
    void checkIndex(int index) const;
};

// The name under which tiled models store a node: the path's digits cut into groups of groupSize,
// each group prefixed by 'a' plus its digit count, joined with '/'; the first group is shorter so
// that the deepest level fills the last group. Example: 7 levels, groups of 3, path 0 1 2 3 gives
// "d012/b3"; the root gives "a". Throws for a slot above 7.
std::string tileNodeName(const TreePath& path, int levels, int groupSize);
// The same with the path as a string of slot bytes.
std::string tileNodeName(const std::string& path, int levels, int groupSize);

}  // namespace quarvel
