#pragma once

#include "core/vector.h"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace quarvel {
namespace geom {

// Per-node data that searches may attach; the build leaves it alone.
struct KdTree2NodeUserData {};

// A k-d tree over 2-D points for nearest-neighbour queries among image points. The tree
// refers to the points by index, so the point vector must outlive it unchanged. Each node
// covers a contiguous run of `indices` and carries the tight box of its points. Built by
// one thread; afterwards read-only queries may share it.
template <typename UserData, typename Index>
class KdTree2 {
public:
    struct Node {
        // min x, min y, max x, max y of the node's points; the empty box is
        // (FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX).
        float bounds[4];
        uint64_t first = 0;
        uint64_t count = 0;
        UserData userData{};
        std::vector<Node> children;  // none for a leaf, exactly two for an inner node
    };

    Node root{};
    std::vector<Index> indices;

    // Rebuilds the tree: a node splits at the middle of the longer side of its box (x on a
    // tie) unless it holds at most maxLeafSize points, sits at depth maxDepth, or all its
    // points fall on one side. Each level only partitions runs in place.
    void build(const std::vector<vector2<float>>& points, size_t maxLeafSize, size_t maxDepth);

    // (squared distance, point index)
    using Neighbour = std::pair<float, Index>;
    // The work list of one query; a caller running many queries keeps one per thread so the
    // queries allocate nothing once it has grown.
    using Queue = std::vector<std::pair<float, const Node*>>;

    // The k points nearest to query, as a max-heap on (squared distance, index) with the
    // farthest first; all points when the tree holds k or fewer. Among equal distances the
    // point met first keeps its place. The points must be the ones the tree was built over.
    void nearest(const std::vector<vector2<float>>& points,
                 const vector2<float>& query,
                 std::vector<Neighbour>& result,
                 size_t k,
                 Queue& queue) const;
    void nearest(const std::vector<vector2<float>>& points,
                 const vector2<float>& query,
                 std::vector<Neighbour>& result,
                 size_t k) const {
        Queue queue;
        nearest(points, query, result, k, queue);
    }
    // Every point whose squared distance to query is strictly below radius squared, in no
    // particular order.
    void withinRadius(const std::vector<vector2<float>>& points,
                      const vector2<float>& query,
                      float radius,
                      std::vector<Index>& result,
                      Queue& queue) const;
    void withinRadius(const std::vector<vector2<float>>& points,
                      const vector2<float>& query,
                      float radius,
                      std::vector<Index>& result) const {
        Queue queue;
        withinRadius(points, query, radius, result, queue);
    }
};

extern template class KdTree2<KdTree2NodeUserData, unsigned int>;

}  // namespace geom
}  // namespace quarvel
