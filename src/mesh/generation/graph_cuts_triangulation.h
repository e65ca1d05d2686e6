#pragma once

#include "core/vector.h"

#include <CGAL/Delaunay_triangulation_3.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_cell_base_with_info_3.h>
#include <CGAL/Triangulation_data_structure_3.h>
#include <CGAL/Triangulation_vertex_base_with_info_3.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace quarvel {

// What the graph-cut mesher keeps on every vertex of its triangulation: the cameras that saw the
// points merged into it and the sums of those points. Cage vertices around camera centres carry
// no camera, zero sums and -1 in both indices.
struct vertex_info_t {
    std::vector<unsigned> cameras;  // ascending, no duplicates
    float normalSum[3] = {0, 0, 0};
    float weightSum = 0;
    float pointCount = 0;
    int64_t meshIndex = -1;   // vertex of the extracted mesh, -1 when unused
    int64_t colorIndex = -1;  // element of the builder's colours, -1 when uncoloured
};

// Per-cell record. On the triangulation's cells only index is used: the cell's position in
// container order, which is also its node in the cut graph. The weights live in a separate
// array of these records addressed by that index. facetWeight[i] is the free-space evidence
// across facet i (opposite vertex i) from this cell into its i-th neighbour.
struct cell_info_t {
    uint64_t index = 0;
    bool containsCamera = false;
    float sinkWeight = 0;
    float weakSupport = 0;
    float facetWeight[4] = {0, 0, 0, 0};
};

namespace graph_cuts {

using Kernel = CGAL::Epick;
using VertexBase = CGAL::Triangulation_vertex_base_with_info_3<vertex_info_t, Kernel>;
using CellBase = CGAL::Triangulation_cell_base_with_info_3<cell_info_t, Kernel>;
using Tds = CGAL::Triangulation_data_structure_3<VertexBase, CellBase>;
using Delaunay = CGAL::Delaunay_triangulation_3<Kernel, Tds, CGAL::Fast_location>;
using Point = Kernel::Point_3;

}  // namespace graph_cuts

// The graph-cut mesher's 3D Delaunay triangulation (exact predicates, double coordinates,
// point location through a hierarchy). A class of its own so that headers can name it without
// pulling in CGAL. Read-only queries may run on several threads; changes need one owner.
class GraphCutsTriangulation : public graph_cuts::Delaunay {
public:
    using graph_cuts::Delaunay::Delaunay;
};

using GcCell = GraphCutsTriangulation::Cell_handle;
using GcVertex = GraphCutsTriangulation::Vertex_handle;
// A cell and the index of one of its facets (the facet opposite that vertex).
using GcFacet = std::pair<GcCell, int>;

// The cell that contains a camera centre, found once per run.
struct camera_cell_t {
    GcCell cell;
};

inline vector3<double> toVector3(const graph_cuts::Point& p) {
    return vector3<double>(p.x(), p.y(), p.z());
}

// The index k with neighbour(k) of the i-th neighbour of cell == cell: the same triangle seen
// from the other side.
inline int mirrorIndex(const GcCell& cell, int i) {
    return cell->neighbor(i)->index(cell);
}

// The nearest finite vertex to p, or a null handle when there is none. Unlike CGAL's own query
// it keeps its visited marks locally, so any number of threads may run it at once on an
// unchanging triangulation; the walk is deterministic for a given triangulation.
GcVertex nearestFiniteVertex(const GraphCutsTriangulation& t, const graph_cuts::Point& p);

// Every finite cell around v with the index of v in it (so the facet listed is the one opposite
// v); cells whose other three vertices include the infinite one are dropped. Thread-safe for an
// unchanging triangulation; needs a three-dimensional triangulation.
void finiteIncidentFacets(const GraphCutsTriangulation& t,
                          const GcVertex& v,
                          std::vector<GcFacet>& out);

// One step of a walk along the segment a-b: chooses among the candidate facets the one the
// segment leaves through (a floating-point line test first, exact predicates when that is
// ambiguous) and replaces the candidates by the three other facets of the cell behind it. With
// strict set a facet is accepted only when a and b lie strictly on opposite sides of its plane.
// Returns false when no facet qualifies; the candidates are then empty.
bool nextFacetOnSegment(const GraphCutsTriangulation& t,
                        std::vector<GcFacet>& candidates,
                        bool strict,
                        const graph_cuts::Point& a,
                        const graph_cuts::Point& b,
                        GcFacet& result);

// Free-space evidence flowing into a cell: the sum over its neighbours of their weight on the
// facet they share with it; 0 for an infinite cell. weights is addressed by cell index.
float incomingWeight(const GraphCutsTriangulation& t,
                     const std::vector<cell_info_t>& weights,
                     const GcCell& cell);
// The same sum under the name the depth-map fusion code uses.
inline float sharedFacetWeight(const GraphCutsTriangulation& t,
                               const std::vector<cell_info_t>& weights,
                               const GcCell& cell) {
    return incomingWeight(t, weights, cell);
}

// In-place weighted mean of count samples of an any_image data type: dst = (dst * w_dst +
// src * w_src) / (w_dst + w_src), in single precision (double for float64). Integer results
// round half up by adding 0.5 before truncating toward zero and saturate at the type's range;
// float16 rounds to nearest even. Other type codes, count <= 0 or a zero weight sum change
// nothing.
void blendSamples(void* dst, const void* src, int data_type, int count, float w_dst, float w_src);
inline void blendColor(
    void* dst, const void* src, int data_type, int count, float w_dst, float w_src) {
    blendSamples(dst, src, data_type, count, w_dst, w_src);
}

}  // namespace quarvel
