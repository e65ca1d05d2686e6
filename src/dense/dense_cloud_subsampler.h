#pragma once

#include "document/dense/dense_points.h"

#include <cstdint>
#include <vector>

namespace quarvel {

// The per-thread workspace of the level-of-detail build: a 32 x 32 x 32 grid over one child
// node in which the child's kept points are averaged, one output point per occupied cell.
// Not thread-safe; one per worker.
class DenseCloudSubsampler {
public:
    // Sums are 64-bit: a cell of a crowded node can hold far more points than 32-bit sums of
    // byte values survive.
    struct LodCell {
        int64_t normal_x = 0, normal_y = 0, normal_z = 0;
        int64_t position_x = 0, position_y = 0, position_z = 0;
        int64_t point_class = 0;
        int64_t count = 0;
    };

    static constexpr int kGridSize = 32;
    static constexpr int kCellCount = kGridSize * kGridSize * kGridSize;

    DenseCloudSubsampler();

    // Appends to out the subsampled points (and colours) of every child of node, in octant
    // order. out's colour format must be the block's.
    void subsampleNode(const DensePoints& block, int node, DenseTree::NodeData& out);
    // Appends the subsampled points of count source points from first, taken as the child in
    // octant of its parent. Throws "Unsupported data type: <name>" for a colour type without a
    // sample form.
    void subsample(const DenseTree::NodeData& source,
                   uint64_t first,
                   uint64_t count,
                   DenseTree::NodeData& out,
                   int octant);

private:
    template <class T>
    void subsampleTyped(const DenseTree::NodeData& source,
                        uint64_t first,
                        uint64_t count,
                        DenseTree::NodeData& out,
                        int octant);

    std::vector<LodCell> cells_;
    std::vector<float> sums_;
    // Cells touched by the current child; only these are cleared and visited when they are few.
    std::vector<int32_t> touched_;
};

// Fills the range and points of every node above the deepest level of the block, level by level
// from levels - 2 up to the root, each level made from the one below it; a node without children
// keeps its own points. Rethrows the first
// exception of a worker after the level in which it happened; levels already built keep their
// points. Throws std::runtime_error "Can't build dense points: ..." for a block whose ranges,
// colours or depth do not fit its level count and points.
void buildLevelsOfDetail(DensePoints& block);

}  // namespace quarvel
