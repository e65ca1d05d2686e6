#include "core/tree_index.h"

#include "core/exceptions.h"

#include <algorithm>
#include <climits>
#include <stdexcept>

namespace quarvel {

namespace {

int lowestBit(unsigned mask) {
    return __builtin_ctz(mask);
}

int bitCount(unsigned mask) {
    return __builtin_popcount(mask);
}

}  // namespace

PackedTreeIndex::Iterator::Iterator(const uint8_t* data, size_t count)
    : data_(data), count_(data ? count : 0), valid_(count_ > 0) {}

PackedTreeIndex::Iterator::Iterator(const PackedTreeIndex& index)
    : Iterator(index.bytes.data(), index.bytes.size()) {}

TreePath PackedTreeIndex::Iterator::path() const {
    TreePath result;
    result.reserve(stack_.size());
    for (const NodeInfo& info : stack_) result.push_back(info.slot);
    return result;
}

// Pops finished levels and moves the deepest level that still has siblings to its next one.
// Leaves position_ alone; the caller has already placed it on the next byte.
void PackedTreeIndex::Iterator::advanceToSibling() {
    while (!stack_.empty() && stack_.back().siblings == 0) stack_.pop_back();
    if (stack_.empty()) {
        valid_ = false;
        return;
    }
    NodeInfo& top = stack_.back();
    const int slot = lowestBit(top.siblings);
    top.siblings = static_cast<uint8_t>(top.siblings & ~(1u << slot));
    top.slot = static_cast<uint8_t>(slot);
}

void PackedTreeIndex::Iterator::next() {
    if (!valid_) return;
    const uint8_t mask = data_[position_];
    if (mask != 0) {
        const int slot = lowestBit(mask);
        stack_.push_back({static_cast<uint8_t>(mask & ~(1u << slot)), static_cast<uint8_t>(slot)});
    } else {
        advanceToSibling();
    }
    ++position_;
    if (position_ >= count_) valid_ = false;
}

void PackedTreeIndex::Iterator::skipSubtree() {
    if (!valid_) return;
    // Each byte adds its children to the pending count and settles itself.
    long pending = 1;
    while (pending > 0 && position_ < count_) {
        pending += bitCount(data_[position_]) - 1;
        ++position_;
    }
    if (pending > 0) {
        // The subtree runs past the end of the data: a truncated index.
        valid_ = false;
        return;
    }
    advanceToSibling();
    if (position_ >= count_) valid_ = false;
}

bool PackedTreeIndex::Iterator::seek(const TreePath& target) {
    if (!valid_) return false;
    const size_t common = std::min(stack_.size(), target.size());
    size_t level = 0;
    while (level < common && stack_[level].slot == target[level]) ++level;
    if (level < common) {
        // The current node lies in another branch at this level: move forward along it.
        while (valid_ && stack_.size() > level && stack_[level].slot < target[level]) {
            skipSubtree();
        }
        if (!valid_ || stack_.size() != level + 1) return false;
        if (stack_[level].slot != target[level]) return false;
    } else if (stack_.size() > target.size()) {
        return false;  // the target is an ancestor, which the walk has passed
    }
    while (stack_.size() < target.size()) {
        if (data_[position_] == 0) return true;  // the leaf whose cube holds the target
        next();
        if (!valid_) return false;
        const size_t depth = stack_.size();
        const uint8_t wanted = target[depth - 1];
        while (stack_.back().slot < wanted) {
            skipSubtree();
            if (!valid_ || stack_.size() != depth) return false;
        }
        if (stack_.back().slot != wanted) return false;
    }
    return true;
}

void TreeIndex::checkIndex(int index) const {
    if (index >= 0 && static_cast<size_t>(index) >= nodes.size()) {
        throw memory_error("Out of range node index");
    }
}

TreeIndex::Box TreeIndex::nodeBounds(int index) const {
    checkIndex(index);
    double scale = 1.0;
    std::array<double, 3> offset{0.0, 0.0, 0.0};
    // The step bound keeps a corrupt parent chain from looping.
    size_t steps = 0;
    int current = index;
    while (current > 0 && steps++ < nodes.size()) {
        const int parent = nodes[current].parent;
        if (parent < 0 || static_cast<size_t>(parent) >= nodes.size()) break;
        const auto& siblings = nodes[parent].children;
        const auto it = std::find(siblings.begin(), siblings.end(), current);
        if (it == siblings.end()) break;
        const int slot = static_cast<int>(it - siblings.begin());
        scale *= 0.5;
        for (int axis = 0; axis < 3; ++axis) {
            offset[axis] = offset[axis] * 0.5 + ((slot >> axis) & 1 ? 0.5 : 0.0);
        }
        current = parent;
    }
    Box box;
    for (int axis = 0; axis < 3; ++axis) {
        box.min[axis] = offset[axis] * size[axis] + origin[axis];
        box.max[axis] = box.min[axis] + scale * size[axis];
    }
    return box;
}

TreeIndex::Box TreeIndex::nodeClippedBounds(int index) const {
    Box box = nodeBounds(index);
    for (int axis = 0; axis < 3; ++axis) {
        box.min[axis] = std::max(box.min[axis], dataMin[axis]);
        box.max[axis] = std::min(box.max[axis], dataMax[axis]);
    }
    return box;
}

int TreeIndex::findNode(const TreePath& path) const {
    if (nodes.empty()) return -1;
    int current = 0;
    for (uint8_t slot : path) {
        if (slot > 7) return -1;
        const int child = nodes[current].children[slot];
        if (child < 0 || static_cast<size_t>(child) >= nodes.size()) return -1;
        current = child;
    }
    return current;
}

TreePath TreeIndex::nodePathBytes(int index) const {
    checkIndex(index);
    TreePath path;
    size_t steps = 0;
    int current = index;
    while (current > 0 && steps++ < nodes.size()) {
        const int parent = nodes[current].parent;
        if (parent < 0 || static_cast<size_t>(parent) >= nodes.size()) break;
        const auto& siblings = nodes[parent].children;
        const auto it = std::find(siblings.begin(), siblings.end(), current);
        if (it == siblings.end()) break;
        path.push_back(static_cast<uint8_t>(it - siblings.begin()));
        current = parent;
    }
    std::reverse(path.begin(), path.end());
    return path;
}

bool TreeIndex::fromPacked(PackedTreeIndex packed) {
    const std::vector<uint8_t>& bytes = packed.bytes;
    nodes.clear();
    // Node indices are ints; a longer list cannot be a valid index.
    if (bytes.size() > static_cast<size_t>(INT_MAX)) return false;
    nodes.resize(bytes.size());
    if (bytes.empty()) return true;

    struct Open {
        int node;
        unsigned freeBits;  // mask bits not yet given a child
    };
    std::vector<Open> stack;
    stack.push_back({0, bytes[0]});
    for (size_t i = 1; i < bytes.size(); ++i) {
        while (!stack.empty() && stack.back().freeBits == 0) stack.pop_back();
        if (stack.empty()) return false;  // more nodes than the masks announce
        Open& top = stack.back();
        const int slot = lowestBit(top.freeBits);
        top.freeBits &= ~(1u << slot);
        const int child = static_cast<int>(i);
        nodes[top.node].children[slot] = child;
        nodes[child].parent = top.node;
        stack.push_back({child, bytes[i]});
    }
    for (const Open& open : stack) {
        if (open.freeBits != 0) return false;  // the data ends before all children came
    }
    return true;
}

std::vector<int> TreeIndex::levelOrder() const {
    std::vector<int> result;
    if (nodes.empty()) return result;
    struct Entry {
        NodeInfo info;
        size_t depth;
    };
    std::vector<std::vector<int>> perDepth;
    std::vector<Entry> stack;
    stack.push_back({{0, -1, nodeBounds(0)}, 0});
    size_t visited = 0;
    while (!stack.empty()) {
        const Entry entry = stack.back();
        stack.pop_back();
        // A tree visits each node once; more visits mean the links form a cycle.
        if (++visited > nodes.size()) throw memory_error("Out of range node index");
        if (perDepth.size() <= entry.depth) perDepth.resize(entry.depth + 1);
        perDepth[entry.depth].push_back(entry.info.index);
        const Node& node = nodes[entry.info.index];
        // Pushed in reverse so that slot 0 is visited first.
        for (int slot = 7; slot >= 0; --slot) {
            const int child = node.children[slot];
            if (child < 0) continue;
            checkIndex(child);
            NodeInfo info{child, slot, {}};
            for (int axis = 0; axis < 3; ++axis) {
                const double half = (entry.info.box.max[axis] - entry.info.box.min[axis]) * 0.5;
                info.box.min[axis] = entry.info.box.min[axis] + ((slot >> axis) & 1 ? half : 0.0);
                info.box.max[axis] = info.box.min[axis] + half;
            }
            stack.push_back({info, entry.depth + 1});
        }
    }
    for (const auto& level : perDepth) result.insert(result.end(), level.begin(), level.end());
    return result;
}

void TreeIndex::prune(const std::vector<uint8_t>& keep) {
    if (keep.size() < nodes.size()) throw memory_error("Out of range node index");
    const std::vector<int> order = levelOrder();
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        const int index = *it;
        const Node& node = nodes[index];
        if (keep[index] != 0) continue;
        if (std::any_of(node.children.begin(), node.children.end(), [](int c) { return c >= 0; })) {
            continue;
        }
        const int parent = node.parent;
        if (parent < 0) continue;  // the root is never unlinked
        checkIndex(parent);
        for (int& child : nodes[parent].children) {
            if (child == index) child = -1;
        }
    }
}

std::vector<int> TreeIndex::breadthFirstOrder() const {
    std::vector<int> result;
    if (nodes.empty()) return result;
    result.push_back(0);
    for (int index : levelOrder()) {
        for (int child : nodes[index].children) {
            if (child >= 0) result.push_back(child);
        }
    }
    return result;
}

std::string tileNodeName(const TreePath& path, int levels, int groupSize) {
    if (levels < 1 || groupSize < 1) return std::string();
    // A group's letter counts its digits from 'a'; past 'z' the name would hold other bytes.
    if (groupSize > 25) throw std::runtime_error("Invalid tile group size: more than 25 levels");
    const int depth = levels - 1;
    const int groups = levels == 1 ? 1 : (depth + groupSize - 1) / groupSize;
    std::string name;
    size_t used = 0;
    for (int group = 0; group < groups; ++group) {
        const int groupDigits = group == 0 ? depth - (groups - 1) * groupSize : groupSize;
        const size_t take = std::min(static_cast<size_t>(groupDigits), path.size() - used);
        if (group > 0) name += '/';
        name += static_cast<char>('a' + take);
        for (size_t i = 0; i < take; ++i) {
            const uint8_t slot = path[used + i];
            // Names become file paths: anything but an octant digit could steer them elsewhere.
            if (slot > 7) throw std::runtime_error("Invalid octree node path: slot above 7");
            name += static_cast<char>('0' + slot);
        }
        used += take;
        if (take < static_cast<size_t>(groupDigits) || used == path.size()) break;
    }
    return name;
}

std::string tileNodeName(const std::string& path, int levels, int groupSize) {
    return tileNodeName(TreePath(path.begin(), path.end()), levels, groupSize);
}

}  // namespace quarvel
