#pragma once

#include "core/tree_index.h"

#include <vector>

namespace quarvel {

// A pre-order walk over a TreeIndex: a node, then the subtrees of its children in increasing
// octant order. Borrows the tree, which must not change during the walk. One thread per cursor.
class TreeCursor {
public:
    // Stands on the root with the root cube, or has ended when the tree has no nodes.
    explicit TreeCursor(const TreeIndex& tree);

    bool ended() const { return current_.index < 0; }
    const TreeIndex::NodeInfo& current() const { return current_; }
    // Ancestors of the current node, root first; its length is the current depth.
    const std::vector<TreeIndex::NodeInfo>& stack() const { return stack_; }
    int depth() const { return static_cast<int>(stack_.size()); }
    // The octants from the root down to the current node; empty for the root.
    TreePath path() const;

    // When set, the next step passes over the current node's children.
    void skipChildren() { skip_ = true; }
    // One pre-order step.
    void advance();
    // Steps (at least once) until the current node lies at the given depth or the walk ends;
    // -1 means the deepest level. Does nothing on an ended walk.
    void next(int depth);

private:
    TreeIndex::NodeInfo child(const TreeIndex::NodeInfo& parent, int octant) const;

    const TreeIndex* tree_;
    TreeIndex::NodeInfo current_;
    std::vector<TreeIndex::NodeInfo> stack_;
    bool skip_ = false;
};

// Number of parent links from the node to the root; 0 for the root and negative indices.
int treeNodeDepth(const TreeIndex& tree, int index);

}  // namespace quarvel
