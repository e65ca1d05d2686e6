#include "document/dense/tree_cursor.h"

namespace quarvel {

TreeCursor::TreeCursor(const TreeIndex& tree) : tree_(&tree) {
    if (!tree.nodes.empty()) {
        current_.index = 0;
        current_.slot = 0;
        current_.box = tree.nodeBounds(0);
    }
}

TreePath TreeCursor::path() const {
    TreePath result;
    if (ended() || stack_.empty()) return result;
    result.reserve(stack_.size());
    for (size_t i = 1; i < stack_.size(); ++i)
        result.push_back(static_cast<uint8_t>(stack_[i].slot));
    result.push_back(static_cast<uint8_t>(current_.slot));
    return result;
}

TreeIndex::NodeInfo TreeCursor::child(const TreeIndex::NodeInfo& parent, int octant) const {
    TreeIndex::NodeInfo info;
    info.index = tree_->nodes[parent.index].children[octant];
    info.slot = octant;
    for (int axis = 0; axis < 3; ++axis) {
        const double lo = parent.box.min[axis];
        const double hi = parent.box.max[axis];
        const double mid = (lo + hi) * 0.5;
        const bool upper = (octant >> axis) & 1;
        info.box.min[axis] = upper ? mid : lo;
        info.box.max[axis] = upper ? hi : mid;
    }
    return info;
}

void TreeCursor::advance() {
    if (ended()) return;
    const bool skip = skip_;
    skip_ = false;
    if (!skip) {
        const TreeIndex::Node& node = tree_->nodes[current_.index];
        for (int o = 0; o < 8; ++o) {
            if (node.children[o] >= 0) {
                stack_.push_back(current_);
                current_ = child(stack_.back(), o);
                return;
            }
        }
    }
    TreeIndex::NodeInfo from = current_;
    while (!stack_.empty()) {
        const TreeIndex::NodeInfo& parent = stack_.back();
        const TreeIndex::Node& node = tree_->nodes[parent.index];
        for (int o = from.slot + 1; o < 8; ++o) {
            if (node.children[o] >= 0) {
                current_ = child(parent, o);
                return;
            }
        }
        from = parent;
        stack_.pop_back();
    }
    current_ = TreeIndex::NodeInfo();
}

void TreeCursor::next(int depth) {
    if (ended()) return;
    if (depth < 0) depth = tree_->levels - 1;
    do {
        advance();
    } while (!ended() && this->depth() != depth);
}

int treeNodeDepth(const TreeIndex& tree, int index) {
    int depth = 0;
    // The walk is bounded by the node count so that a damaged parent cycle cannot hang it.
    for (size_t steps = 0;
         index >= 0 && static_cast<size_t>(index) < tree.nodes.size() && steps <= tree.nodes.size();
         ++steps) {
        const int parent = tree.nodes[index].parent;
        if (parent < 0) break;
        ++depth;
        index = parent;
    }
    return depth;
}

}  // namespace quarvel
