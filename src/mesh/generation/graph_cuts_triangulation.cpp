#include "mesh/generation/graph_cuts_triangulation.h"

#include "image/data_type.h"

#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <type_traits>

namespace quarvel {
namespace {

using graph_cuts::Point;

double squaredDistance(const Point& a, const Point& b) {
    const double dx = a.x() - b.x(), dy = a.y() - b.y(), dz = a.z() - b.z();
    return dx * dx + dy * dy + dz * dz;
}

// Truncation toward zero that saturates at the type's range instead of overflowing.
template <class T>
T truncateSaturated(double r) {
    if (std::isnan(r)) return T(0);
    constexpr double lo = static_cast<double>(std::numeric_limits<T>::lowest());
    constexpr double hi = static_cast<double>(std::numeric_limits<T>::max());
    if (r <= lo) return std::numeric_limits<T>::lowest();
    if (r >= hi) return std::numeric_limits<T>::max();
    return static_cast<T>(r);
}

template <class T>
void blendTyped(void* dst_bytes, const void* src_bytes, int count, float w_dst, float w_src) {
    T* dst = static_cast<T*>(dst_bytes);
    const T* src = static_cast<const T*>(src_bytes);
    if constexpr (std::is_same_v<T, double>) {
        const double wd = w_dst, ws = w_src, w = wd + ws;
        for (int i = 0; i < count; ++i) dst[i] = (dst[i] * wd + src[i] * ws) / w;
    } else if constexpr (std::is_same_v<T, float>) {
        const float w = w_dst + w_src;
        for (int i = 0; i < count; ++i) dst[i] = (dst[i] * w_dst + src[i] * w_src) / w;
    } else if constexpr (std::is_same_v<T, half>) {
        const float w = w_dst + w_src;
        for (int i = 0; i < count; ++i)
            dst[i] = half((float(dst[i]) * w_dst + float(src[i]) * w_src) / w);
    } else {
        const float w = w_dst + w_src;
        for (int i = 0; i < count; ++i) {
            const float r = (float(dst[i]) * w_dst + float(src[i]) * w_src) / w + 0.5f;
            dst[i] = truncateSaturated<T>(r);
        }
    }
}

}  // namespace

GcVertex nearestFiniteVertex(const GraphCutsTriangulation& t, const Point& p) {
    if (t.number_of_vertices() == 0) return GcVertex();
    if (t.dimension() < 3) {
        GcVertex best;
        double best_d = std::numeric_limits<double>::infinity();
        for (auto it = t.finite_vertices_begin(); it != t.finite_vertices_end(); ++it) {
            const double d = squaredDistance(it->point(), p);
            if (!(d < best_d)) continue;
            best = it;
            best_d = d;
        }
        return best;
    }
    GraphCutsTriangulation::Locate_type lt;
    int li = 0, lj = 0;
    const GcCell c = t.locate(p, lt, li, lj);
    if (lt == GraphCutsTriangulation::VERTEX) return c->vertex(li);
    GcVertex nearest;
    double nearest_d = std::numeric_limits<double>::infinity();
    for (int i = 0; i < 4; ++i) {
        const GcVertex v = c->vertex(i);
        if (t.is_infinite(v)) continue;
        const double d = squaredDistance(v->point(), p);
        if (d < nearest_d) {
            nearest = v;
            nearest_d = d;
        }
    }
    // Greedy descent over the Delaunay graph: a vertex none of whose neighbours is closer is the
    // nearest one. Strictly closer moves only, so the walk ends.
    std::vector<GcVertex> around;
    around.reserve(64);
    for (;;) {
        around.clear();
        t.tds().adjacent_vertices_threadsafe(nearest, std::back_inserter(around));
        GcVertex next = nearest;
        double next_d = nearest_d;
        for (const GcVertex& v : around) {
            if (t.is_infinite(v)) continue;
            const double d = squaredDistance(v->point(), p);
            if (d < next_d) {
                next = v;
                next_d = d;
            }
        }
        if (next == nearest) break;
        nearest = next;
        nearest_d = next_d;
    }
    return nearest;
}

void finiteIncidentFacets(const GraphCutsTriangulation& t,
                          const GcVertex& v,
                          std::vector<GcFacet>& out) {
    out.clear();
    std::vector<GcCell> cells;
    cells.reserve(64);
    t.tds().incident_cells_threadsafe(v, std::back_inserter(cells));
    for (const GcCell& c : cells) {
        if (t.is_infinite(c)) continue;
        out.emplace_back(c, c->index(v));
    }
}

bool nextFacetOnSegment(const GraphCutsTriangulation& t,
                        std::vector<GcFacet>& candidates,
                        bool strict,
                        const Point& a,
                        const Point& b,
                        GcFacet& result) {
    const vector3<double> A = toVector3(a), B = toVector3(b);
    vector3<double> d = B - A;
    const double length = d.norm();
    d = length < 1e-20 ? vector3<double>(0, 0, 0) : d * (1.0 / length);

    int passed = 0;
    GcFacet last_passed;
    for (const GcFacet& f : candidates) {
        const GcCell& c = f.first;
        const int i = f.second;
        const GcVertex v1 = c->vertex((i + 1) & 3), v2 = c->vertex((i + 2) & 3),
                       v3 = c->vertex((i + 3) & 3);
        if (t.is_infinite(v1) || t.is_infinite(v2) || t.is_infinite(v3)) continue;
        const vector3<double> p1 = toVector3(v1->point());
        const vector3<double> e1 = toVector3(v2->point()) - p1;
        const vector3<double> e2 = toVector3(v3->point()) - p1;
        const vector3<double> pv = d.cross(e2);
        const double det = e1.dot(pv);
        if (std::fabs(det) < 1e-20) continue;
        const vector3<double> s = A - p1;
        const double u = s.dot(pv) / det;
        if (u < 0 || u > 1) continue;
        const double w = d.dot(s.cross(e1)) / det;
        if (w < 0 || u + w > 1) continue;
        ++passed;
        last_passed = f;
    }

    bool found = false;
    if (passed == 1) {
        result = last_passed;
        found = true;
    } else if (length >= 1e-20) {
        const graph_cuts::Kernel::Segment_3 segment(a, b);
        for (const GcFacet& f : candidates) {
            const GcCell& c = f.first;
            const int i = f.second;
            if (t.is_infinite(c->vertex((i + 1) & 3)) || t.is_infinite(c->vertex((i + 2) & 3)) ||
                t.is_infinite(c->vertex((i + 3) & 3)))
                continue;
            if (CGAL::do_intersect(t.triangle(c, i), segment)) {
                result = f;
                found = true;
                break;
            }
        }
    }
    if (!found && passed > 0) {
        result = last_passed;
        found = true;
    }
    candidates.clear();
    if (!found) return false;

    const GcCell cell = result.first;
    const int i = result.second;
    if (strict) {
        const Point& p1 = cell->vertex((i + 1) & 3)->point();
        const Point& p2 = cell->vertex((i + 2) & 3)->point();
        const Point& p3 = cell->vertex((i + 3) & 3)->point();
        const CGAL::Orientation oa = CGAL::orientation(p1, p2, p3, a);
        const CGAL::Orientation ob = CGAL::orientation(p1, p2, p3, b);
        if (oa == CGAL::COPLANAR || ob == CGAL::COPLANAR || oa == ob) return false;
    }
    const GcCell next = cell->neighbor(i);
    if (!t.is_infinite(next)) {
        for (int k = 0; k < 4; ++k)
            if (next->neighbor(k) != cell) candidates.emplace_back(next, k);
    }
    return true;
}

float incomingWeight(const GraphCutsTriangulation& t,
                     const std::vector<cell_info_t>& weights,
                     const GcCell& cell) {
    if (t.is_infinite(cell)) return 0;
    float sum = 0;
    for (int i = 0; i < 4; ++i) {
        const GcCell n = cell->neighbor(i);
        sum += weights[n->info().index].facetWeight[n->index(cell)];
    }
    return sum;
}

void blendSamples(void* dst, const void* src, int data_type, int count, float w_dst, float w_src) {
    if (count <= 0 || dst == nullptr || src == nullptr || data_type < 1 || data_type > 11) return;
    if (!(w_dst + w_src != 0)) return;
    dispatchDataType(data_type, [&](auto sample) {
        blendTyped<decltype(sample)>(dst, src, count, w_dst, w_src);
    });
}

}  // namespace quarvel
