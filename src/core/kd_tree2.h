#pragma once

#include "core/vector.h"

#include <cstddef>
#include <cstdint>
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
};

extern template class KdTree2<KdTree2NodeUserData, unsigned int>;

}  // namespace geom
}  // namespace quarvel
