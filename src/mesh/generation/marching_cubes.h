#pragma once

#include "core/vector.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace quarvel {

// Extracts the zero level of a sampled signed distance as one triangle mesh, fed one block of
// grid samples at a time. Each vertex belongs to a grid edge, keyed by the edge's global grid
// position in a map that lives for the whole run, so a vertex on an edge shared by two blocks is
// made once and the blocks join without seams. Triangles are wound so that their normals point
// from the side below the level to the side above it. Cells touching an undefined, negative
// infinite or not-a-number sample make nothing, which leaves holes there. Single-threaded.
class MarchingCubes {
public:
    struct Vertex {
        vector3<float> position;
    };

    MarchingCubes();

    // Grid node (I, J, K) lies at origin + (I, J, K) x cellSize; gridSize counts the nodes.
    void setGrid(const vector3<float>& origin,
                 const vector3<float>& cellSize,
                 const vector3<int>& gridSize);

    // Sample value of a node that has no signed distance.
    float undefinedValue = 0;
    float isoLevel = 0;

    // Binds the block and polygonises its cells. samples holds one value per node of the block,
    // node (i, j, k) at i + nx (j + ny k); offset is the global position of its node (0, 0, 0).
    // Cells reaching outside the grid are left out. The samples are read in place and must stay
    // valid during the call.
    void processBlock(const float* samples,
                      const vector3<int>& offset,
                      const vector3<int>& nodeCounts);
    // The cell whose corner 0 is the given global node; its eight nodes must lie in the block.
    void polygonizeCell(const vector3<int>& cell);
    // The vertex of the edge from global node start along axis (0 x, 1 y, 2 z), made on first
    // use from the samples of the bound block.
    int edgeVertex(const vector3<int>& start, int axis);

    int64_t gridIndex(const vector3<int>& node) const;
    const float* blockSample(const vector3<int>& node) const;

    const std::vector<Vertex>& vertices() const { return vertices_; }
    const std::vector<vector3<int>>& faces() const { return faces_; }

    // Up to five triangles per case (bit c set when corner c lies below the level), three edge
    // numbers each, ended by -1. Corner c sits at (c & 1, (c >> 1) & 1, (c >> 2) & 1); edge
    // 4 axis + 2 b + l runs along axis from (0, l, b), (l, 0, b) or (l, b, 0).
    static const int (&triangleTable())[256][16];
    // Bit e set when edge e of the case is cut.
    static uint16_t cutEdges(int caseIndex);

private:
    uint64_t edgeKey(const vector3<int>& start, int axis) const;

    vector3<float> origin_;
    vector3<float> cell_size_;
    vector3<int> grid_size_;
    std::unordered_map<uint64_t, int> edge_map_;
    const float* block_ = nullptr;
    vector3<int> block_offset_;
    vector3<int> block_counts_;
    std::vector<Vertex> vertices_;
    std::vector<vector3<int>> faces_;
};

}  // namespace quarvel
