#pragma once

#include "document/dense/dense_points.h"

#include <array>

namespace quarvel {

// Turns a flat point list into the octree form of a DensePoints block whose grid (levels, root
// origin, root size) is already set: the points are sorted level by level into the nodes of the
// deepest level they reach and packed against their node's box. Holds no data; each call runs
// its own parallel loops, and the caller must not touch the block or the list meanwhile.
class DenseCloudBuilderPoints {
public:
    // The work record of one node during a build; boxes are in the list's own coordinates.
    struct NodeInfo {
        int node = -1;
        int level = 0;
        std::array<double, 3> min{};
        std::array<double, 3> max{};
    };

    // Replaces the block's nodes, points, colours, hasNormals and ranges; levels and root cube
    // are read, not changed. Only the deepest nodes reached hold points afterwards, every inner
    // node has offset 0 and count 0. A vertex outside its node's box (or not a number) is clamped
    // into it and marked removed. Throws std::runtime_error "Can't build dense points: ..." for
    // a level count outside 1 to the file format's limit, a root cube that is not finite and
    // positive, or a colour count that does not match the vertices.
    static void build(DensePoints& block, const DensePointsList& list);
    // Gives every inner level the subsampled points of the level below it, from the deepest
    // inner level up to the root (buildLevelsOfDetail).
    static void finish(DensePoints& block);
};

// Makes DensePoints::build, finish and append(list) use this builder.
void installDensePointsBuilder();

}  // namespace quarvel
