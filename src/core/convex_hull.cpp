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
