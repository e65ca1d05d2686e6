#include "mesh/generation/marching_cubes.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace quarvel {

namespace {

// Cell geometry in doubled coordinates, so that edge midpoints are integers too.
vector3<int> unit(int axis) {
    vector3<int> u(0, 0, 0);
    u[size_t(axis)] = 1;
    return u;
}

vector3<int> edgeStart(int e) {
    const int axis = e / 4, b = (e >> 1) & 1, l = e & 1;
    if (axis == 0) return vector3<int>(0, l, b);
    if (axis == 1) return vector3<int>(l, 0, b);
    return vector3<int>(l, b, 0);
}

int cornerAt(const vector3<int>& p) {
    return p[0] + 2 * p[1] + 4 * p[2];
}

vector3<int> cornerPosition2(int c) {
    return vector3<int>(2 * (c & 1), 2 * ((c >> 1) & 1), 2 * ((c >> 2) & 1));
}

vector3<int> edgeMidpoint2(int e) {
    return edgeStart(e) * 2 + unit(e / 4);
}

int edgeCorner(int e, int end) {
    const vector3<int> s = edgeStart(e);
    return cornerAt(end ? s + unit(e / 4) : s);
}

struct CaseTables {
    int triangles[256][16];
    uint16_t cut[256];
};

// Cases whose triangles are fixed as they stand (the same polygons as the construction below
// gives, split in a set way); every other case takes the construction's split.
struct FixedRow {
    int caseIndex;
    int entries[13];
};

const FixedRow kFixedRows[] = {
    {1, {0, 4, 8, -1}},
    {2, {5, 0, 9, -1}},
    {3, {8, 9, 5, 8, 5, 4, -1}},
    {6, {5, 0, 9, 4, 1, 10, -1}},
    {7, {10, 8, 9, 10, 9, 5, 10, 5, 1, -1}},
    {15, {8, 9, 11, 8, 11, 10, -1}},
    {129, {0, 4, 8, 11, 7, 3, -1}},
    {249, {9, 4, 10, 0, 4, 9, 10, 5, 9, 10, 1, 5, -1}},
    {254, {8, 4, 0, -1}},
};

// Whether two cell edges lie on a common face of the cell. Edge e lies on the two faces across
// the axes other than its own, on the side its start node takes on each.
bool shareFace(int a, int b) {
    const vector3<int> sa = edgeStart(a), sb = edgeStart(b);
    for (int axis = 0; axis < 3; ++axis)
        if (axis != a / 4 && axis != b / 4 && sa[size_t(axis)] == sb[size_t(axis)]) return true;
    return false;
}

// Splits a polygon into triangles, keeping its orientation, such that no diagonal joins two cut
// edges of one cell face. The neighbouring cell sees the same face and may join the same two
// edges too; a shared diagonal would put four triangles on one mesh edge.
bool triangulate(const std::vector<int>& polygon, std::vector<int>& out) {
    const size_t m = polygon.size();
    if (m < 3) return m == 0;
    if (m == 3) {
        out.insert(out.end(), polygon.begin(), polygon.end());
        return true;
    }
    // The triangle on the side polygon[0] -> polygon[1] has its apex at some k.
    for (size_t k = 2; k < m; ++k) {
        if (k > 2 && shareFace(polygon[1], polygon[k])) continue;
        if (k < m - 1 && shareFace(polygon[k], polygon[0])) continue;
        std::vector<int> left(polygon.begin() + 1, polygon.begin() + long(k) + 1);
        std::vector<int> right(polygon.begin() + long(k), polygon.end());
        right.push_back(polygon[0]);
        const size_t mark = out.size();
        out.insert(out.end(), {polygon[0], polygon[1], polygon[k]});
        if ((left.size() < 3 || triangulate(left, out)) &&
            (right.size() < 3 || triangulate(right, out)))
            return true;
        out.resize(mark);
    }
    return false;
}

// The polygons of one case follow from the cell faces alone: on each face the cut edges are
// joined in pairs, and where a face has four cut edges the two corners below the level are each
// cut off on their own (the two above stay joined). Both cells sharing a face see the same four
// samples and so make the same segments, which keeps the surface closed across cells. The
// segments chain into loops; each loop is one polygon, split into triangles. Every segment is
// directed so that, seen from outside the cell, the corners below lie to its right, which winds the
// polygon with its normal toward the side above the level.
void buildCase(int index, CaseTables& t) {
    const auto below = [index](int c) { return ((index >> c) & 1) != 0; };
    uint16_t cut = 0;
    for (int e = 0; e < 12; ++e)
        if (below(edgeCorner(e, 0)) != below(edgeCorner(e, 1))) cut |= uint16_t(1u << e);
    t.cut[index] = cut;

    int next[12];
    for (int& n : next) n = -1;
    const auto join = [&](int a, int b, int q, const vector3<int>& outward) {
        const vector3<int> d = edgeMidpoint2(b) - edgeMidpoint2(a);
        const vector3<int> w = cornerPosition2(q) - edgeMidpoint2(a);
        if (outward.dot(d.cross(w)) < 0) {
            assert(next[a] < 0);
            next[a] = b;
        } else {
            assert(next[b] < 0);
            next[b] = a;
        }
    };
    for (int axis = 0; axis < 3; ++axis)
        for (int side = 0; side < 2; ++side) {
            vector3<int> outward(0, 0, 0);
            outward[size_t(axis)] = side ? 1 : -1;
            const auto onFace = [&](int c) { return ((c >> axis) & 1) == side; };
            int edges[4], cut_count = 0;
            for (int e = 0; e < 12; ++e)
                if (onFace(edgeCorner(e, 0)) && onFace(edgeCorner(e, 1)) && (cut >> e) & 1)
                    edges[cut_count++] = e;
            if (cut_count == 2) {
                int q = -1;
                for (int c = 0; c < 8 && q < 0; ++c)
                    if (onFace(c) && below(c)) q = c;
                join(edges[0], edges[1], q, outward);
            } else if (cut_count == 4) {
                for (int q = 0; q < 8; ++q) {
                    if (!onFace(q) || !below(q)) continue;
                    int pair[2], n = 0;
                    for (int e : edges)
                        if (edgeCorner(e, 0) == q || edgeCorner(e, 1) == q) pair[n++] = e;
                    assert(n == 2);
                    join(pair[0], pair[1], q, outward);
                }
            }
        }

    int* row = t.triangles[index];
    int count = 0;
    bool visited[12] = {};
    for (int e = 0; e < 12; ++e) {
        if (!((cut >> e) & 1) || visited[e]) continue;
        std::vector<int> loop;
        for (int v = e; !visited[v]; v = next[v]) {
            visited[v] = true;
            loop.push_back(v);
        }
        std::vector<int> triangles;
        const bool found = triangulate(loop, triangles);
        assert(found);
        (void)found;
        for (int v : triangles) row[count++] = v;
    }
    assert(count <= 15);
    for (int k = count; k < 16; ++k) row[k] = -1;
}

const CaseTables& caseTables() {
    static const CaseTables tables = [] {
        CaseTables t{};
        for (int index = 0; index < 256; ++index) buildCase(index, t);
        for (const FixedRow& fixed : kFixedRows) {
            int* row = t.triangles[fixed.caseIndex];
            for (int k = 0; k < 16; ++k) row[k] = -1;
            for (int k = 0; k < 13 && fixed.entries[k] >= 0; ++k) row[k] = fixed.entries[k];
        }
        return t;
    }();
    return tables;
}

}  // namespace

const int (&MarchingCubes::triangleTable())[256][16] {
    return caseTables().triangles;
}

uint16_t MarchingCubes::cutEdges(int caseIndex) {
    return caseTables().cut[caseIndex & 255];
}

MarchingCubes::MarchingCubes() = default;

void MarchingCubes::setGrid(const vector3<float>& origin,
                            const vector3<float>& cellSize,
                            const vector3<int>& gridSize) {
    origin_ = origin;
    cell_size_ = cellSize;
    grid_size_ = gridSize;
}

int64_t MarchingCubes::gridIndex(const vector3<int>& node) const {
    return int64_t(node[0]) +
           int64_t(grid_size_[0]) * (int64_t(node[1]) + int64_t(grid_size_[1]) * node[2]);
}

const float* MarchingCubes::blockSample(const vector3<int>& node) const {
    const int64_t i = node[0] - block_offset_[0];
    const int64_t j = node[1] - block_offset_[1];
    const int64_t k = node[2] - block_offset_[2];
    return block_ + (i + int64_t(block_counts_[0]) * (j + int64_t(block_counts_[1]) * k));
}

uint64_t MarchingCubes::edgeKey(const vector3<int>& start, int axis) const {
    return (uint64_t(gridIndex(start)) << 2) | uint64_t(axis);
}

void MarchingCubes::processBlock(const float* samples,
                                 const vector3<int>& offset,
                                 const vector3<int>& nodeCounts) {
    block_ = samples;
    block_offset_ = offset;
    block_counts_ = nodeCounts;
    if (!samples) return;
    // Only cells whose eight nodes lie in both the block and the grid: a node outside the grid
    // would have no key of its own.
    int64_t first[3], last[3];
    for (size_t a = 0; a < 3; ++a) {
        first[a] = std::max<int64_t>(0, -int64_t(offset[a]));
        last[a] = std::min<int64_t>(int64_t(nodeCounts[a]) - 2,
                                    int64_t(grid_size_[a]) - 2 - int64_t(offset[a]));
        if (last[a] < first[a]) return;
    }
    for (int64_t k = first[2]; k <= last[2]; ++k)
        for (int64_t j = first[1]; j <= last[1]; ++j)
            for (int64_t i = first[0]; i <= last[0]; ++i) {
                const float s =
                    samples[i + int64_t(nodeCounts[0]) * (j + int64_t(nodeCounts[1]) * k)];
                if (s == undefinedValue) continue;
                polygonizeCell(
                    vector3<int>(offset[0] + int(i), offset[1] + int(j), offset[2] + int(k)));
            }
}

void MarchingCubes::polygonizeCell(const vector3<int>& cell) {
    int index = 0;
    for (int c = 0; c < 8; ++c) {
        const float s = *blockSample(
            vector3<int>(cell[0] + (c & 1), cell[1] + ((c >> 1) & 1), cell[2] + ((c >> 2) & 1)));
        // A sample that is not a number has no side; it would put vertices at NaN.
        if (s == -INFINITY || s == undefinedValue || std::isnan(s)) return;
        if (s < isoLevel) index |= 1 << c;
    }
    if (cutEdges(index) == 0) return;
    const int* row = triangleTable()[index];
    for (int k = 0; row[k] >= 0; k += 3) {
        vector3<int> face;
        for (int v = 0; v < 3; ++v) {
            const int e = row[k + v];
            face[size_t(v)] = edgeVertex(cell + edgeStart(e), e / 4);
        }
        faces_.push_back(face);
    }
}

int MarchingCubes::edgeVertex(const vector3<int>& start, int axis) {
    const uint64_t key = edgeKey(start, axis);
    const auto found = edge_map_.find(key);
    if (found != edge_map_.end()) return found->second;
    // Vertex indices are ints, and the meshes that take them 32-bit.
    if (vertices_.size() >= size_t(INT_MAX)) throw std::length_error("Too many surface vertices");
    const vector3<int> end = start + unit(axis);
    vector3<float> p0, p1;
    for (size_t a = 0; a < 3; ++a) {
        p0[a] = origin_[a] + float(start[a]) * cell_size_[a];
        p1[a] = origin_[a] + float(end[a]) * cell_size_[a];
    }
    const int index = int(vertices_.size());
    const float s0 = *blockSample(start);
    const float s1 = *blockSample(end);
    Vertex v;
    const float gap = std::fabs(s0 - s1);
    if (gap >= 0.00001f || std::isnan(gap)) {
        const float t = (isoLevel - s0) / (s1 - s0);
        v.position = p0 + (p1 - p0) * t;
    } else {
        v.position = (p0 + p1) * 0.5f;
    }
    vertices_.push_back(v);
    edge_map_.emplace(key, index);
    return index;
}

}  // namespace quarvel
