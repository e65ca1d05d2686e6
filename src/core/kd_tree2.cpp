#include "core/kd_tree2.h"

#include <limits>
#include <stdexcept>
#include <utility>

namespace quarvel {
namespace geom {

namespace {

template <typename Node, typename Index>
void computeBounds(Node& node,
                   const std::vector<vector2<float>>& points,
                   const std::vector<Index>& indices) {
    const float big = std::numeric_limits<float>::max();
    node.bounds[0] = node.bounds[1] = big;
    node.bounds[2] = node.bounds[3] = -big;
    for (uint64_t k = node.first; k < node.first + node.count; ++k) {
        const vector2<float>& p = points[indices[k]];
        if (p.x() < node.bounds[0]) node.bounds[0] = p.x();
        if (p.y() < node.bounds[1]) node.bounds[1] = p.y();
        if (p.x() > node.bounds[2]) node.bounds[2] = p.x();
        if (p.y() > node.bounds[3]) node.bounds[3] = p.y();
    }
}

}  // namespace

template <typename UserData, typename Index>
void KdTree2<UserData, Index>::build(const std::vector<vector2<float>>& points,
                                     size_t maxLeafSize,
                                     size_t maxDepth) {
    const size_t n = points.size();
    if (static_cast<uint64_t>(n) > static_cast<uint64_t>(std::numeric_limits<Index>::max())) {
        throw std::length_error("Cannot build k-d tree: too many points for its index type");
    }
    indices.resize(n);
    for (size_t k = 0; k < n; ++k) indices[k] = static_cast<Index>(k);
    root.first = 0;
    root.count = n;
    root.children.clear();
    computeBounds(root, points, indices);

    // Children are created two at a time and never resized, so pointers to them stay valid.
    std::vector<std::pair<Node*, size_t>> stack = {{&root, 0}};
    while (!stack.empty()) {
        auto [node, depth] = stack.back();
        stack.pop_back();
        if (depth >= maxDepth || node->count <= maxLeafSize) continue;

        const float* b = node->bounds;
        const int axis = (b[3] - b[1]) > (b[2] - b[0]) ? 1 : 0;
        const float t = (b[axis] + b[axis + 2]) * 0.5f;
        auto coord = [&](Index i) { return points[i][axis]; };

        // Points below t go to the front of the run, the rest (ties included) after them.
        uint64_t lo = node->first;
        uint64_t hi = node->first + node->count;  // one past the last unexamined position
        while (lo < hi) {
            if (coord(indices[lo]) < t) {
                ++lo;
            } else if (!(coord(indices[hi - 1]) < t)) {
                --hi;
            } else {
                std::swap(indices[lo], indices[hi - 1]);
                ++lo;
                --hi;
            }
        }
        const uint64_t split = lo;
        if (split == node->first || split == node->first + node->count) continue;

        node->children.resize(2);
        Node& left = node->children[0];
        Node& right = node->children[1];
        left.first = node->first;
        left.count = split - node->first;
        right.first = split;
        right.count = node->first + node->count - split;
        computeBounds(left, points, indices);
        computeBounds(right, points, indices);
        if (depth + 1 < maxDepth) {
            // The second child is pushed last, so it is worked off first; the result does
            // not depend on the order.
            if (left.count > maxLeafSize) stack.push_back({&left, depth + 1});
            if (right.count > maxLeafSize) stack.push_back({&right, depth + 1});
        }
    }
}

template class KdTree2<KdTree2NodeUserData, unsigned int>;

}  // namespace geom
}  // namespace quarvel
