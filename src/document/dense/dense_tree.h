#pragma once

#include "core/tree_index.h"
#include "document/mesh/color_array.h"

#include <cstdint>
#include <vector>

namespace quarvel {

// The payload of a dense octree: every node, not only the leaves, holds a share of the cloud's
// points, so the upper levels alone give a coarse view.
struct DenseTree {
    // A point quantised into its node's box: 256 cells per axis, the point at the cell centre.
    struct Point {
        uint8_t x = 0;
        uint8_t y = 0;
        uint8_t z = 0;
        int8_t nx = 0;
        int8_t ny = 0;
        int8_t nz = 0;
        // Bits 0-5 the class (0..63), bit 6 carried along untouched, bit 7 removed. A removed
        // point stays stored so that a restore can clear the bit again.
        uint8_t cls = 0;

        static constexpr uint8_t kClassMask = 0x3F;
        static constexpr uint8_t kRemoved = 0x80;

        int pointClass() const { return cls & kClassMask; }
        bool removed() const { return (cls & kRemoved) != 0; }
    };

    // One node's points and their colour elements (one per point, in the tree's colour format).
    // As a whole tree's attribute template only the colour format and hasNormals matter.
    struct NodeData {
        TreeIndex::NodeInfo info;
        std::vector<Point> points;
        ColorArray colors;
        bool hasNormals = true;
    };

    // The centre of cell q (0..255) of the axis [lo, hi].
    static double decode(double lo, double hi, uint8_t q) {
        return lo + (hi - lo) * (q + 0.5) / 256.0;
    }
};

static_assert(sizeof(DenseTree::Point) == 7, "points are stored as 7 packed bytes");

}  // namespace quarvel
