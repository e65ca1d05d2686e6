#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace quarvel::geom {

// A point in the plane in double, for circumcentres and areas.
struct PlanarPoint {
    double x = 0, y = 0;
};

// Circumcentre of a, b, c, computed relative to c to keep the digits that large absolute
// coordinates would cost. Collinear points give a non-finite centre.
inline PlanarPoint circumcenter(const PlanarPoint& a, const PlanarPoint& b, const PlanarPoint& c) {
    const double ax = a.x - c.x, ay = a.y - c.y;
    const double bx = b.x - c.x, by = b.y - c.y;
    const double sa = ax * ax + ay * ay, sb = bx * bx + by * by;
    const double e = 1.0 / (2.0 * (ax * by - ay * bx));
    return {c.x + (by * sa - ay * sb) * e, c.y + (ax * sb - bx * sa) * e};
}

// Planar Delaunay triangulation built by incremental insertion (walking point location from a
// hint triangle, split of the containing triangle or edge, extension of the convex hull, Lawson
// flips), with natural-neighbour (Sibson) coordinates answered by NaturalNeighbours.
//
// V is any vertex record whose first fields are `float x, y`; the rest of the record is kept
// untouched. Triangles are counter-clockwise and are only appended or rewritten, never removed.
// Built by one thread; once built, any number of threads may query it read-only, each with its
// own NaturalNeighbours workspace.
template <class V>
class Delaunay {
public:
    // The neighbour across one edge: its triangle (-1 on the hull) and the edge's index there.
    struct Neighbour {
        int triangle = -1;
        int edge = 0;
    };

    // Edge k runs from v[k] to v[(k + 1) % 3]; n[k] is the neighbour across it.
    struct Triangle {
        int v[3] = {0, 0, 0};
        Neighbour n[3];
    };

    // An edge named by its triangle and its index in that triangle.
    struct Handle {
        int triangle = -1;
        int edge = 0;
    };

    // Tolerance on the orientation measure below which a point counts as lying on an edge.
    static constexpr double kEpsilon = 1e-6;
    // Longest location walk, in visited triangles.
    static constexpr int kMaxWalk = 100000;

    class NaturalNeighbours;

    // Inserts p, starting the location walk at the hint triangle. Returns false, leaving the
    // triangulation unchanged, for a non-finite point, a point equal to an existing one, a hint
    // outside the triangle list or a walk longer than kMaxWalk. Until three points that are not
    // collinear have arrived, points are only kept pending; the first non-degenerate triple then
    // makes the first triangle and the earlier points are inserted again in arrival order.
    bool insert(const V& p, int hint) {
        changed_.clear();
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
        if (triangles_.empty()) return insertPending(p);
        if (hint < 0 || hint >= int(triangles_.size())) return false;
        const Location at = locate(p.x, p.y, hint);
        switch (at.kind) {
            case Location::kFailed:
            case Location::kOnVertex:
                return false;
            case Location::kInside:
                splitTriangle(p, at.triangle);
                break;
            case Location::kOnEdge:
                splitEdge(p, Handle{at.triangle, at.edge});
                break;
            case Location::kOutside:
                extendHull(p, Handle{at.triangle, at.edge});
                break;
        }
        return true;
    }

    // Inserts p onto the edge: its triangle and, for an inner edge, the neighbour across it are
    // split in two, and the new vertex is legalised. Returns an edge leaving the new vertex.
    Handle splitEdge(const V& p, Handle h) {
        const int w = addVertex(p);
        const int t = h.triangle, e = h.edge;
        const Triangle old_t = triangles_[t];
        const int a = old_t.v[e], b = old_t.v[(e + 1) % 3], c = old_t.v[(e + 2) % 3];
        const Neighbour n_bc = old_t.n[(e + 1) % 3], n_ca = old_t.n[(e + 2) % 3];
        const Neighbour across = old_t.n[e];

        const int t2 = addTriangle(Triangle{});
        setTriangle(t, a, w, c);
        setTriangle(t2, w, b, c);
        link(t, 1, t2, 2);
        attach(t, 2, n_ca);
        attach(t2, 1, n_bc);
        stack_.clear();
        stack_.push_back(t);
        stack_.push_back(t2);
        if (across.triangle >= 0) {
            const int u = across.triangle, f = across.edge;
            const Triangle old_u = triangles_[u];
            const int d = old_u.v[(f + 2) % 3];
            const Neighbour n_ad = old_u.n[(f + 1) % 3], n_db = old_u.n[(f + 2) % 3];
            const int u2 = addTriangle(Triangle{});
            setTriangle(u, b, w, d);
            setTriangle(u2, w, a, d);
            link(u, 0, t2, 0);
            link(u2, 0, t, 0);
            link(u, 1, u2, 2);
            attach(u, 2, n_db);
            attach(u2, 1, n_ad);
            stack_.push_back(u);
            stack_.push_back(u2);
        } else {
            triangles_[t].n[0] = Neighbour{};
            triangles_[t2].n[0] = Neighbour{};
        }
        legalizeStack(w);
        return Handle{t, 1};
    }

    // Lawson flips around the vertex at which the start handle's edge begins: every edge
    // opposite that vertex whose far triangle's circumcircle strictly holds the vertex is
    // flipped, until none is left.
    void legalize(const V& /*p*/, Handle start) {
        const int w = triangles_[start.triangle].v[start.edge];
        stack_.clear();
        collectStar(w, start.triangle);
        legalizeStack(w);
    }

    int addVertex(const V& v) {
        vertices_.push_back(v);
        return int(vertices_.size()) - 1;
    }
    int addTriangle(const Triangle& t) {
        triangles_.push_back(t);
        return int(triangles_.size()) - 1;
    }

    const std::vector<V>& vertices() const { return vertices_; }
    const std::vector<Triangle>& triangles() const { return triangles_; }
    size_t vertexCount() const { return vertices_.size(); }
    size_t triangleCount() const { return triangles_.size(); }
    // The triangles made or rewritten by the last insert (with repeats), so that callers keeping
    // per-triangle data refresh only those.
    const std::vector<int>& lastChanged() const { return changed_; }

    // orient(a, b, p) > 0 when p lies left of the directed line a -> b.
    static double orient(double ax, double ay, double bx, double by, double px, double py) {
        return (bx - ax) * (py - ay) - (by - ay) * (px - ax);
    }

    // Positive when p lies strictly inside the circumcircle of the counter-clockwise triangle.
    double inCircle(const Triangle& t, double px, double py) const {
        const V& a = vertices_[t.v[0]];
        const V& b = vertices_[t.v[1]];
        const V& c = vertices_[t.v[2]];
        const double ax = a.x, ay = a.y, bx = b.x, by = b.y, cx = c.x, cy = c.y;
        return (ax * ax + ay * ay) * orient(bx, by, cx, cy, px, py) -
               (bx * bx + by * by) * orient(ax, ay, cx, cy, px, py) +
               (cx * cx + cy * cy) * orient(ax, ay, bx, by, px, py) -
               (px * px + py * py) * orient(ax, ay, bx, by, cx, cy);
    }

    // Where a location walk ended.
    struct Location {
        enum Kind { kInside, kOutside, kOnEdge, kOnVertex, kFailed };
        Kind kind = kFailed;
        int triangle = -1;
        int edge = 0;
    };

    // Straight walk from the start triangle towards (x, y) across the edge with the most
    // negative orientation measure (ties to the lower edge index).
    Location locate(float x, float y, int start) const {
        Location at;
        if (start < 0 || start >= int(triangles_.size())) return at;
        int t = start;
        for (int visited = 1;; ++visited) {
            if (visited > kMaxWalk) return at;
            const Triangle& tri = triangles_[t];
            double smallest = 0;
            int k_min = 0;
            for (int k = 0; k < 3; ++k) {
                const V& a = vertices_[tri.v[k]];
                const V& b = vertices_[tri.v[(k + 1) % 3]];
                const double o = orient(a.x, a.y, b.x, b.y, x, y);
                if (k == 0 || o < smallest) {
                    smallest = o;
                    k_min = k;
                }
            }
            if (smallest < -kEpsilon && tri.n[k_min].triangle >= 0) {
                t = tri.n[k_min].triangle;
                continue;
            }
            at.triangle = t;
            at.edge = k_min;
            if (smallest > kEpsilon) {
                at.kind = Location::kInside;
            } else if (smallest < -kEpsilon) {
                at.kind = Location::kOutside;
            } else {
                const V& a = vertices_[tri.v[k_min]];
                const V& b = vertices_[tri.v[(k_min + 1) % 3]];
                const bool on_vertex = (a.x == x && a.y == y) || (b.x == x && b.y == y);
                at.kind = on_vertex ? Location::kOnVertex : Location::kOnEdge;
            }
            return at;
        }
    }

private:
    bool insertPending(const V& p) {
        for (const V& q : vertices_)
            if (q.x == p.x && q.y == p.y) return false;
        vertices_.push_back(p);
        const size_t n = vertices_.size();
        if (n < 3) return true;
        const V p0 = vertices_[n - 3], p1 = vertices_[n - 2], p2 = vertices_[n - 1];
        const double o = orient(p0.x, p0.y, p1.x, p1.y, p2.x, p2.y);
        if (std::fabs(o) < kEpsilon) return true;
        std::vector<V> earlier(vertices_.begin(), vertices_.end() - 3);
        vertices_ = {p0, p1, p2};
        Triangle first;
        first.v[0] = 0;
        first.v[1] = o > 0 ? 1 : 2;
        first.v[2] = o > 0 ? 2 : 1;
        triangles_.push_back(first);
        changed_.push_back(0);
        for (const V& q : earlier) insert(q, 0);
        return true;
    }

    void setTriangle(int t, int a, int b, int c) {
        changed_.push_back(t);
        triangles_[t].v[0] = a;
        triangles_[t].v[1] = b;
        triangles_[t].v[2] = c;
    }

    // Makes edge e of t and edge f of u neighbours of each other.
    void link(int t, int e, int u, int f) {
        triangles_[t].n[e] = Neighbour{u, f};
        triangles_[u].n[f] = Neighbour{t, e};
    }

    // Gives edge e of t the outer neighbour n (which may be the hull) and points it back.
    void attach(int t, int e, const Neighbour& n) {
        triangles_[t].n[e] = n;
        if (n.triangle >= 0) triangles_[n.triangle].n[n.edge] = Neighbour{t, e};
    }

    static int cornerOf(const Triangle& t, int v) {
        for (int k = 0; k < 3; ++k)
            if (t.v[k] == v) return k;
        return -1;
    }

    void splitTriangle(const V& p, int t) {
        const int w = addVertex(p);
        const Triangle old_t = triangles_[t];
        const int a = old_t.v[0], b = old_t.v[1], c = old_t.v[2];
        const int t1 = addTriangle(Triangle{});
        const int t2 = addTriangle(Triangle{});
        setTriangle(t, a, b, w);
        setTriangle(t1, w, b, c);
        setTriangle(t2, a, w, c);
        link(t, 1, t1, 0);
        link(t, 2, t2, 0);
        link(t1, 2, t2, 1);
        attach(t, 0, old_t.n[0]);
        attach(t1, 1, old_t.n[1]);
        attach(t2, 2, old_t.n[2]);
        stack_.clear();
        stack_.push_back(t);
        stack_.push_back(t1);
        stack_.push_back(t2);
        legalizeStack(w);
    }

    // The hull edge that follows (t, e) counter-clockwise, found by turning around its end.
    Handle nextHullEdge(Handle h) const {
        Handle cur{h.triangle, (h.edge + 1) % 3};
        for (int guard = 0; guard < kMaxWalk; ++guard) {
            const Neighbour n = triangles_[cur.triangle].n[cur.edge];
            if (n.triangle < 0) return cur;
            cur = Handle{n.triangle, (n.edge + 1) % 3};
        }
        return Handle{};
    }

    Handle previousHullEdge(Handle h) const {
        Handle cur{h.triangle, (h.edge + 2) % 3};
        for (int guard = 0; guard < kMaxWalk; ++guard) {
            const Neighbour n = triangles_[cur.triangle].n[cur.edge];
            if (n.triangle < 0) return cur;
            cur = Handle{n.triangle, (n.edge + 2) % 3};
        }
        return Handle{};
    }

    // Signed orientation of p against a hull edge; negative outside the hull.
    double hullSide(Handle h, const V& p) const {
        const Triangle& t = triangles_[h.triangle];
        const V& a = vertices_[t.v[h.edge]];
        const V& b = vertices_[t.v[(h.edge + 1) % 3]];
        return orient(a.x, a.y, b.x, b.y, p.x, p.y);
    }

    // Joins p to every hull edge it sees, one new triangle per edge.
    void extendHull(const V& p, Handle stop) {
        Handle first = stop;
        for (size_t guard = 0; guard < triangles_.size(); ++guard) {
            const Handle prev = previousHullEdge(first);
            if (prev.triangle < 0 || (prev.triangle == stop.triangle && prev.edge == stop.edge))
                break;
            if (hullSide(prev, p) > -kEpsilon) break;
            first = prev;
        }
        std::vector<Handle> chain{first};
        for (size_t guard = 0; guard < triangles_.size(); ++guard) {
            const Handle next = nextHullEdge(chain.back());
            if (next.triangle < 0 || (next.triangle == first.triangle && next.edge == first.edge))
                break;
            if (hullSide(next, p) > -kEpsilon) break;
            chain.push_back(next);
        }
        const int w = addVertex(p);
        stack_.clear();
        int previous = -1;
        for (const Handle& h : chain) {
            const Triangle& hull = triangles_[h.triangle];
            const int a = hull.v[h.edge], b = hull.v[(h.edge + 1) % 3];
            const int t = addTriangle(Triangle{});
            setTriangle(t, b, a, w);
            link(t, 0, h.triangle, h.edge);
            if (previous >= 0) link(previous, 2, t, 1);
            previous = t;
            stack_.push_back(t);
        }
        legalizeStack(w);
    }

    // The triangles around vertex w, reached by turning both ways from triangle t.
    void collectStar(int w, int t) {
        int cur = t;
        for (int guard = 0; guard < kMaxWalk; ++guard) {
            stack_.push_back(cur);
            const Triangle& tri = triangles_[cur];
            const int next = tri.n[(cornerOf(tri, w) + 2) % 3].triangle;
            if (next < 0 || next == t) {
                if (next == t) return;
                break;
            }
            cur = next;
        }
        cur = t;
        for (int guard = 0; guard < kMaxWalk; ++guard) {
            const Triangle& tri = triangles_[cur];
            const int next = tri.n[cornerOf(tri, w)].triangle;
            if (next < 0 || next == t) return;
            stack_.push_back(next);
            cur = next;
        }
    }

    // Flips until every triangle around w has a Delaunay edge opposite w. Each flip leaves two
    // triangles around w, both examined again.
    void legalizeStack(int w) {
        while (!stack_.empty()) {
            const int t = stack_.back();
            stack_.pop_back();
            const int i = cornerOf(triangles_[t], w);
            if (i < 0) continue;
            const int e = (i + 1) % 3;
            const Neighbour across = triangles_[t].n[e];
            if (across.triangle < 0) continue;
            const V& pw = vertices_[w];
            if (inCircle(triangles_[across.triangle], pw.x, pw.y) <= 0) continue;
            flip(t, e);
            stack_.push_back(t);
            stack_.push_back(across.triangle);
        }
    }

    // Replaces the diagonal a-b shared by t = (a, b, c) and u = (b, a, d) by c-d, giving
    // t = (c, a, d) and u = (d, b, c).
    void flip(int t, int e) {
        const Triangle old_t = triangles_[t];
        const int u = old_t.n[e].triangle, f = old_t.n[e].edge;
        const Triangle old_u = triangles_[u];
        const int a = old_t.v[e], b = old_t.v[(e + 1) % 3], c = old_t.v[(e + 2) % 3];
        const int d = old_u.v[(f + 2) % 3];
        const Neighbour n_bc = old_t.n[(e + 1) % 3], n_ca = old_t.n[(e + 2) % 3];
        const Neighbour n_ad = old_u.n[(f + 1) % 3], n_db = old_u.n[(f + 2) % 3];
        setTriangle(t, c, a, d);
        setTriangle(u, d, b, c);
        link(t, 2, u, 2);
        attach(t, 0, n_ca);
        attach(t, 1, n_ad);
        attach(u, 0, n_db);
        attach(u, 1, n_bc);
    }

    std::vector<V> vertices_;
    std::vector<Triangle> triangles_;
    std::vector<int> stack_;
    std::vector<int> changed_;
};

// Natural-neighbour (Sibson) coordinates of query points, by the area each natural neighbour
// would lose to the query point if it were inserted. One workspace per thread; it is sized to
// the triangulation when made, so make it after the last insertion and do not insert while it
// is in use. Stamps spare each query from clearing its per-triangle and per-vertex arrays.
template <class V>
class Delaunay<V>::NaturalNeighbours {
public:
    explicit NaturalNeighbours(const Delaunay& triangulation)
        : tri_(&triangulation),
          triangle_stamps_(triangulation.triangleCount(), 0),
          vertex_stamps_(triangulation.vertexCount(), 0),
          areas_(triangulation.vertexCount(), 0.0) {}

    // Fills result() with one (vertex index, weight) pair per natural neighbour of (x, y); the
    // weights are areas, not normalised. False for a point outside the hull or on a hull edge,
    // a non-finite point, or a failed walk. A point exactly at a vertex gets that vertex alone
    // with weight 1: the interpolant takes the site's own value there.
    bool compute(float x, float y) {
        result_.clear();
        if (!std::isfinite(x) || !std::isfinite(y) || tri_->triangleCount() == 0) return false;
        const Location at = tri_->locate(x, y, 0);
        if (at.kind == Location::kFailed || at.kind == Location::kOutside) return false;
        const std::vector<Triangle>& triangles = tri_->triangles();
        if (at.kind == Location::kOnEdge && triangles[at.triangle].n[at.edge].triangle < 0)
            return false;
        if (at.kind == Location::kOnVertex) {
            const Triangle& t = triangles[at.triangle];
            const V& a = tri_->vertices()[t.v[at.edge]];
            const int v = (a.x == x && a.y == y) ? t.v[at.edge] : t.v[(at.edge + 1) % 3];
            result_.emplace_back(v, 1.0);
            return true;
        }

        cavity_.clear();
        cavity_vertices_.clear();
        stack_.clear();
        advance(triangle_stamp_, triangle_stamps_);
        advance(vertex_stamp_, vertex_stamps_);

        stack_.push_back(at.triangle);
        triangle_stamps_[at.triangle] = triangle_stamp_;
        while (!stack_.empty()) {
            const int t = stack_.back();
            stack_.pop_back();
            cavity_.push_back(t);
            for (int k = 0; k < 3; ++k) {
                const int n = triangles[t].n[k].triangle;
                if (n < 0 || triangle_stamps_[n] == triangle_stamp_) continue;
                if (tri_->inCircle(triangles[n], x, y) > 0) {
                    triangle_stamps_[n] = triangle_stamp_;
                    stack_.push_back(n);
                }
            }
        }
        for (int t : cavity_)
            for (int k = 0; k < 3; ++k) {
                const int v = triangles[t].v[k];
                if (vertex_stamps_[v] == vertex_stamp_) continue;
                vertex_stamps_[v] = vertex_stamp_;
                areas_[v] = 0;
                cavity_vertices_.push_back(v);
            }

        const PlanarPoint p{x, y};
        int skip_a = -1, skip_b = -1;
        if (at.kind == Location::kOnEdge) {
            // The circumcentres through p and the two ends of the edge are at infinity, so the
            // two triangles of the edge share out their areas by the quadrilateral rule.
            const Triangle& ta = triangles[at.triangle];
            const Neighbour nb = ta.n[at.edge];
            const Triangle& tb = triangles[nb.triangle];
            const int P = ta.v[at.edge], Q = ta.v[(at.edge + 1) % 3], R = ta.v[(at.edge + 2) % 3];
            const int S = tb.v[(nb.edge + 2) % 3];
            const PlanarPoint pp = point(P), pq = point(Q), pr = point(R), ps = point(S);
            const PlanarPoint ca = circumcenter(pr, pp, pq), cb = circumcenter(ps, pq, pp);
            const PlanarPoint c1 = circumcenter(p, pr, pp), c2 = circumcenter(p, pq, pr);
            const PlanarPoint c3 = circumcenter(p, pp, ps), c4 = circumcenter(p, ps, pq);
            areas_[P] += std::fabs(quadArea(ca, c1, c3, cb));
            areas_[Q] += std::fabs(quadArea(ca, c2, c4, cb));
            areas_[R] += signedArea(c2, c1, ca);
            areas_[S] += signedArea(c3, c4, cb);
            skip_a = at.triangle;
            skip_b = nb.triangle;
        }
        for (int t : cavity_) {
            if (t == skip_a || t == skip_b) continue;
            const int* v = triangles[t].v;
            const PlanarPoint t0 = point(v[0]), t1 = point(v[1]), t2 = point(v[2]);
            const PlanarPoint c01 = circumcenter(p, t0, t1), c12 = circumcenter(p, t1, t2);
            const PlanarPoint c20 = circumcenter(p, t2, t0), c = circumcenter(t0, t1, t2);
            areas_[v[0]] += signedArea(c20, c01, c);
            areas_[v[1]] += signedArea(c01, c12, c);
            areas_[v[2]] += signedArea(c12, c20, c);
        }
        for (int v : cavity_vertices_) {
            const double a = areas_[v];
            result_.emplace_back(v, std::isfinite(a) && a > 0 ? a : 0.0);
        }
        return true;
    }

    const std::vector<std::pair<int, double>>& result() const { return result_; }

private:
    using Location = typename Delaunay::Location;

    PlanarPoint point(int v) const {
        const V& q = tri_->vertices()[v];
        return PlanarPoint{q.x, q.y};
    }

    static double signedArea(const PlanarPoint& a, const PlanarPoint& b, const PlanarPoint& c) {
        return 0.5 * Delaunay::orient(a.x, a.y, b.x, b.y, c.x, c.y);
    }

    static double quadArea(const PlanarPoint& a,
                           const PlanarPoint& b,
                           const PlanarPoint& c,
                           const PlanarPoint& d) {
        return 0.5 * ((a.x * b.y - b.x * a.y) + (b.x * c.y - c.x * b.y) + (c.x * d.y - d.x * c.y) +
                      (d.x * a.y - a.x * d.y));
    }

    // A stamp that would wrap clears its array instead and starts again at 1.
    static void advance(unsigned int& stamp, std::vector<unsigned int>& stamps) {
        if (stamp == ~0u) {
            std::fill(stamps.begin(), stamps.end(), 0u);
            stamp = 1;
        } else {
            ++stamp;
        }
    }

    const Delaunay* tri_;
    std::vector<std::pair<int, double>> result_;
    std::vector<int> cavity_;
    std::vector<int> cavity_vertices_;
    std::vector<int> stack_;
    std::vector<unsigned int> triangle_stamps_;
    std::vector<unsigned int> vertex_stamps_;
    unsigned int triangle_stamp_ = 0;
    unsigned int vertex_stamp_ = 0;
    std::vector<double> areas_;
};

}  // namespace quarvel::geom
