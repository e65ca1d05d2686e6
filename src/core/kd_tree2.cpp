#include "core/kd_tree2.h"

#include <algorithm>
#include <cmath>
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

// Squared distance from q to the node's box; 0 inside it.
template <typename Node>
float boxDistance(const Node& node, const vector2<float>& q) {
    float d = 0.0f;
    const float* b = node.bounds;
    if (q.x() < b[0]) {
        d += (b[0] - q.x()) * (b[0] - q.x());
    } else if (q.x() > b[2]) {
        d += (q.x() - b[2]) * (q.x() - b[2]);
    }
    if (q.y() < b[1]) {
        d += (b[1] - q.y()) * (b[1] - q.y());
    } else if (q.y() > b[3]) {
        d += (q.y() - b[3]) * (q.y() - b[3]);
    }
    return d;
}

// Nearest entry on top.
struct FartherFirst {
    template <typename Entry>
    bool operator()(const Entry& a, const Entry& b) const {
        return a.first > b.first;
    }
};

// The best-first walk shared by both queries. visitLeaf(node) scans a leaf; bound() is the
// current search bound, which only ever shrinks.
template <typename Node, typename Bound, typename Visit>
void bestFirst(const Node& root,
               const vector2<float>& q,
               std::vector<std::pair<float, const Node*>>& queue,
               Bound bound,
               Visit visitLeaf) {
    queue.clear();
    queue.emplace_back(boxDistance(root, q), &root);
    while (!queue.empty()) {
        std::pop_heap(queue.begin(), queue.end(), FartherFirst());
        const auto [distance, start] = queue.back();
        queue.pop_back();
        if (!(bound() > distance)) break;
        const Node* node = start;
        float node_distance = distance;
        while (!node->children.empty()) {
            const Node& lower = node->children[0];
            const Node& upper = node->children[1];
            const float dl = boxDistance(lower, q);
            const float du = boxDistance(upper, q);
            const bool go_lower = dl < du;
            const Node* other = go_lower ? &upper : &lower;
            const float other_distance = go_lower ? du : dl;
            if (other_distance < bound()) {
                queue.emplace_back(other_distance, other);
                std::push_heap(queue.begin(), queue.end(), FartherFirst());
            }
            node = go_lower ? &lower : &upper;
            node_distance = go_lower ? dl : du;
        }
        if (bound() > node_distance) visitLeaf(*node);
    }
}

}  // namespace

template <typename UserData, typename Index>
void KdTree2<UserData, Index>::nearest(const std::vector<vector2<float>>& points,
                                       const vector2<float>& query,
                                       std::vector<Neighbour>& result,
                                       size_t k,
                                       Queue& queue) const {
    result.clear();
    if (k == 0) return;
    float d = std::numeric_limits<float>::max();
    bestFirst(
        root,
        query,
        queue,
        [&d] { return d; },
        [&](const Node& leaf) {
            for (uint64_t s = leaf.first; s < leaf.first + leaf.count; ++s) {
                const Index index = indices[s];
                const float dx = points[index].x() - query.x();
                const float dy = points[index].y() - query.y();
                const float w = dx * dx + dy * dy;
                if (!(w < d)) continue;
                result.emplace_back(w, index);
                std::push_heap(result.begin(), result.end());
                if (result.size() > k) {
                    std::pop_heap(result.begin(), result.end());
                    result.pop_back();
                }
                if (result.size() == k) d = result.front().first;
            }
        });
}

template <typename UserData, typename Index>
void KdTree2<UserData, Index>::withinRadius(const std::vector<vector2<float>>& points,
                                            const vector2<float>& query,
                                            float radius,
                                            std::vector<Index>& result,
                                            Queue& queue) const {
    result.clear();
    const float d = radius * radius;
    // A leaf touching the circle's edge is scanned too: the bound test of the walk is strict,
    // so it is widened by one step to admit box distances equal to d.
    const float visit_bound = std::nextafter(d, std::numeric_limits<float>::max());
    bestFirst(
        root,
        query,
        queue,
        [visit_bound] { return visit_bound; },
        [&](const Node& leaf) {
            for (uint64_t s = leaf.first; s < leaf.first + leaf.count; ++s) {
                const Index index = indices[s];
                const float dx = points[index].x() - query.x();
                const float dy = points[index].y() - query.y();
                if (dx * dx + dy * dy < d) result.push_back(index);
            }
        });
}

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
