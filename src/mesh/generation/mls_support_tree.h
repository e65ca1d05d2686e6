#pragma once

#include "core/vector.h"
#include "mesh/generation/mls_point.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace quarvel {

// Finds the points whose support ball (radius x radiusScale around each point) holds a query
// position. A kd-tree over space whose every leaf lists all points whose ball meets the leaf's
// box, so a point may be listed in many leaves and a query is one root-to-leaf descent without
// backtracking. The point array is not owned and must outlive the tree. Building is
// single-threaded; afterwards any number of threads may query at once, each with its own output.
class MlsSupportTree {
public:
    struct Node {
        static constexpr uint8_t kAxisMask = 3;
        static constexpr uint8_t kLeaf = 4;

        float split = 0;     // inner node: the splitting plane on the node's axis
        uint8_t flags = 0;   // bits 0-1 the split axis, bit 2 leaf
        uint32_t count = 0;  // leaf: number of listed points
        // Inner node: exactly two children, the first below the plane, the second at or above.
        std::unique_ptr<Node[]> children;
        // Leaf: the listed point indices, none when the leaf is empty.
        std::unique_ptr<int[]> indices;

        bool isLeaf() const { return (flags & kLeaf) != 0; }
        int axis() const { return flags & kAxisMask; }
    };

    explicit MlsSupportTree(const std::vector<MlsPoint>& points);
    ~MlsSupportTree();
    MlsSupportTree(const MlsSupportTree&) = delete;
    MlsSupportTree& operator=(const MlsSupportTree&) = delete;

    // Support radius of a point = its radius x radiusScale.
    float radiusScale = 1.0f;
    // Nodes at this depth or deeper (the root at depth 0) are not split.
    int maxDepth = 48;
    // A node listing fewer points stays a leaf.
    int targetCellSize = 24;

    // (Re)builds the tree over the current points. A point without a finite position, or with a
    // radius that is negative or not finite, is left out: it would make the root box unbounded
    // and put itself into every leaf.
    void build();
    // Refills out with the points whose support ball strictly holds x, in leaf order.
    void neighbours(const vector3<float>& x, std::vector<MlsNeighbour>& out) const;
    // Refills out with point index itself first (squared distance 0), then the other neighbours
    // of its position; empty for an index outside the point array.
    void pointNeighbours(int index, std::vector<MlsNeighbour>& out) const;

    // Null before the first build.
    const Node* root() const { return root_.get(); }

private:
    struct Box {
        vector3<float> min;
        vector3<float> max;
    };

    void buildNode(Node& node, std::vector<int>& list, int depth, const Box& box);
    void splitIndices(std::vector<int>& list,
                      const Box& lower_box,
                      const Box& upper_box,
                      std::vector<int>& lower,
                      std::vector<int>& upper) const;
    const Node* leafOf(const vector3<float>& x) const;
    float supportRadius(int index) const { return (*points_)[size_t(index)].radius * radiusScale; }

    const std::vector<MlsPoint>* points_;
    std::unique_ptr<Node> root_;
};

}  // namespace quarvel
