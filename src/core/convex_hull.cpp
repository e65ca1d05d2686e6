#include "core/convex_hull.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quarvel {

namespace {

// Values within this distance of a plane count as on it.
constexpr double kPlaneTolerance = 1e-8;

template <typename T>
void grahamScan(const std::vector<vector2<T>>& input, std::vector<vector2<T>>& output, T eps) {
    if (input.size() < 4) {
        output = input;
        return;
    }
    // A NaN or infinite coordinate would break the ordering the sort relies on.
    std::vector<gs_point<T>> pts;
    pts.reserve(input.size());
    for (const auto& p : input) {
        if (std::isfinite(p.x()) && std::isfinite(p.y())) pts.push_back({p.x(), p.y(), T(0)});
    }
    if (pts.empty()) return;

    size_t pivot = 0;
    for (size_t k = 1; k < pts.size(); ++k) {
        if (pts[k].y < pts[pivot].y || (pts[k].y == pts[pivot].y && pts[k].x < pts[pivot].x)) {
            pivot = k;
        }
    }
    std::swap(pts[0], pts[pivot]);
    const T px = pts[0].x, py = pts[0].y;
    for (size_t k = 1; k < pts.size(); ++k) pts[k].key = -(pts[k].x - px) / (pts[k].y - py);
    std::sort(pts.begin() + 1, pts.end(), gs_point_comparator<T>{px, py});

    std::vector<gs_point<T>> stack;
    stack.reserve(pts.size());
    stack.push_back(pts[0]);
    if (pts.size() > 1) stack.push_back(pts[1]);
    for (size_t k = 2; k < pts.size(); ++k) {
        const gs_point<T>& q = pts[k];
        while (stack.size() >= 2) {
            const gs_point<T>& r = stack[stack.size() - 1];
            const gs_point<T>& h = stack[stack.size() - 2];
            const T cross = (r.x - h.x) * (q.y - h.y) - (r.y - h.y) * (q.x - h.x);
            if (cross > eps) break;
            stack.pop_back();
        }
        stack.push_back(q);
    }
    for (size_t k = stack.size(); k-- > 0;) output.push_back({stack[k].x, stack[k].y});
}

}  // namespace

void ConvexHull::build(ConvexHull& hull, const std::vector<vector3<double>>& input) {
    const size_t n = input.size();
    for (size_t i = 0; i < n; ++i) {
        for (size_t k = i + 1; k < n; ++k) {
            for (size_t m = k + 1; m < n; ++m) {
                vector3<double> normal = (input[k] - input[i]).cross(input[m] - input[i]);
                const double length = normal.norm();
                normal = length < 1e-20 ? vector3<double>() : normal * (1.0 / length);
                double offset = -normal.dot(input[i]);
                double lo = std::numeric_limits<double>::max();
                double hi = -std::numeric_limits<double>::max();
                for (size_t j = 0; j < n; ++j) {
                    if (j == i || j == k || j == m) continue;
                    const double v = normal.dot(input[j]) + offset;
                    lo = std::min(lo, v);
                    hi = std::max(hi, v);
                }
                bool accept = false;
                if (lo > -kPlaneTolerance) {
                    // Every other point is on or in front: the plane faces the other way.
                    normal = -normal;
                    offset = -offset;
                    accept = hi > kPlaneTolerance;
                } else {
                    accept = lo < -kPlaneTolerance && hi < kPlaneTolerance;
                }
                if (accept) hull.faces.push_back({normal.x(), normal.y(), normal.z(), offset});
            }
        }
    }
    hull.points = input;
}

namespace {

// Passes unless one face of `a` has every point of `b` on or outside it.
bool oneSidedOverlap(const ConvexHull& a, const ConvexHull& b) {
    if (a.faces.empty()) return true;
    if (b.points.empty()) return false;
    for (const ConvexHull::Face& f : a.faces) {
        bool some_inside = false;
        for (const auto& p : b.points) {
            if (f.nx * p.x() + f.ny * p.y() + f.nz * p.z() + f.offset < 0.0) {
                some_inside = true;
                break;
            }
        }
        if (!some_inside) return false;
    }
    return true;
}

}  // namespace

bool ConvexHull::intersects(const ConvexHull& first, const ConvexHull& second) {
    return oneSidedOverlap(first, second) && oneSidedOverlap(second, first);
}

void convexHull2D(const std::vector<vector2<double>>& input, std::vector<vector2<double>>& output) {
    grahamScan(input, output, std::ldexp(1.0, -52));
}

void convexHull2D(const std::vector<vector2<float>>& input, std::vector<vector2<float>>& output) {
    grahamScan(input, output, std::ldexp(1.0f, -23));
}

}  // namespace quarvel

namespace quarvel {

namespace {

vector3<double> supportPoint(const std::vector<vector3<double>>& points,
                             const vector3<double>& direction) {
    size_t best = 0;
    double best_dot = points[0].dot(direction);
    for (size_t i = 1; i < points.size(); ++i) {
        const double d = points[i].dot(direction);
        if (d > best_dot) {
            best_dot = d;
            best = i;
        }
    }
    return points[best];
}

// The point of the hull of the simplex nearest the origin, found by trying every face of the
// simplex (at most 15 subsets of 4 points) and keeping the smallest projection that lies inside
// its face. The simplex shrinks to the vertices of that face.
vector3<double> closestOnSimplex(std::vector<vector3<double>>& simplex) {
    const int n = static_cast<int>(simplex.size());
    double best_norm = std::numeric_limits<double>::infinity();
    vector3<double> best_point;
    int best_mask = 1;
    for (int mask = 1; mask < (1 << n); ++mask) {
        int idx[4];
        int k = 0;
        for (int i = 0; i < n; ++i)
            if (mask & (1 << i)) idx[k++] = i;
        const vector3<double>& w0 = simplex[idx[0]];
        double lambda[4] = {1, 0, 0, 0};
        if (k > 1) {
            // Minimise |w0 + sum mu_i e_i| over mu: Gram system of the edges.
            vector3<double> e[3];
            for (int i = 1; i < k; ++i) e[i - 1] = simplex[idx[i]] - w0;
            const int m = k - 1;
            double g[3][4] = {};
            for (int i = 0; i < m; ++i) {
                for (int j = 0; j < m; ++j) g[i][j] = e[i].dot(e[j]);
                g[i][m] = -e[i].dot(w0);
            }
            // Gaussian elimination with partial pivoting on the m x m system.
            bool singular = false;
            for (int c = 0; c < m && !singular; ++c) {
                int pivot = c;
                for (int r = c + 1; r < m; ++r)
                    if (std::fabs(g[r][c]) > std::fabs(g[pivot][c])) pivot = r;
                double scale = 0;
                for (int r = 0; r < m; ++r) scale = std::max(scale, std::fabs(g[r][r]));
                if (std::fabs(g[pivot][c]) <= 1e-14 * scale || g[pivot][c] == 0) {
                    singular = true;
                    break;
                }
                for (int j = 0; j <= m; ++j) std::swap(g[c][j], g[pivot][j]);
                for (int r = 0; r < m; ++r) {
                    if (r == c) continue;
                    const double f = g[r][c] / g[c][c];
                    for (int j = c; j <= m; ++j) g[r][j] -= f * g[c][j];
                }
            }
            if (singular) continue;
            double sum = 0;
            for (int i = 0; i < m; ++i) {
                lambda[i + 1] = g[i][m] / g[i][i];
                sum += lambda[i + 1];
            }
            lambda[0] = 1 - sum;
            bool inside = true;
            for (int i = 0; i < k; ++i) inside = inside && lambda[i] >= -1e-12;
            if (!inside) continue;
        }
        vector3<double> p;
        for (int i = 0; i < k; ++i) p += simplex[idx[i]] * lambda[i];
        const double norm = p.squaredNorm();
        if (norm < best_norm) {
            best_norm = norm;
            best_point = p;
            best_mask = mask;
        }
    }
    std::vector<vector3<double>> kept;
    for (int i = 0; i < n; ++i)
        if (best_mask & (1 << i)) kept.push_back(simplex[i]);
    simplex.swap(kept);
    return best_point;
}

}  // namespace

bool convexHullsIntersect(const std::vector<vector3<double>>& first,
                          const std::vector<vector3<double>>& second) {
    if (first.empty() || second.empty()) return false;
    double extent = 0;
    for (const auto* set : {&first, &second})
        for (const vector3<double>& p : *set)
            for (int a = 0; a < 3; ++a) extent = std::max(extent, std::fabs(p[a]));
    // Distances below this share of the coordinates' size count as contact.
    const double tolerance = 1e-10 * std::max(extent, 1e-300);
    auto support = [&](const vector3<double>& d) {
        return supportPoint(first, d) - supportPoint(second, -d);
    };
    std::vector<vector3<double>> simplex{first[0] - second[0]};
    vector3<double> v = simplex[0];
    for (int iteration = 0; iteration < 128; ++iteration) {
        const double v_norm = v.norm();
        if (!(v_norm > tolerance)) return true;
        const vector3<double> w = support(-v);
        // v . w is the support plane's distance along -v: no progress means v is the distance.
        if (v.dot(v) - v.dot(w) <= 1e-12 * v.dot(v)) return v_norm <= tolerance;
        // The hull of the difference cannot reach the origin beyond the plane through w.
        if (v.dot(w) > tolerance * v_norm) return false;
        simplex.push_back(w);
        v = closestOnSimplex(simplex);
        if (simplex.size() == 4 && v.norm() <= tolerance) return true;
    }
    return v.norm() <= tolerance;
}

}  // namespace quarvel
