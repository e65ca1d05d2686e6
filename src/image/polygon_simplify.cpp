#include "image/polygon_simplify.h"

#include <cmath>
#include <utility>

namespace quarvel {
namespace {

// Distance of p from the segment a-b, or from a when the segment has no length.
double distanceToChord(const vector2<float>& p, const vector2<float>& a, const vector2<float>& b) {
    const double dx = double(b.x()) - a.x(), dy = double(b.y()) - a.y();
    const double px = double(p.x()) - a.x(), py = double(p.y()) - a.y();
    const double len2 = dx * dx + dy * dy;
    if (len2 == 0.0) return std::sqrt(px * px + py * py);
    double t = (px * dx + py * dy) / len2;
    t = t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);
    const double ex = px - t * dx, ey = py - t * dy;
    return std::sqrt(ex * ex + ey * ey);
}

}  // namespace

PolygonSet simplifyPolygons(const PolygonSet& polygons, float tolerance) {
    PolygonSet result;
    result.reserve(polygons.size());
    std::vector<char> keep;
    std::vector<std::pair<size_t, size_t>> pending;
    for (const Polygon& polygon : polygons) {
        size_t n = polygon.size();
        if (n == 0) continue;
        while (n > 2 && distanceToChord(polygon[n - 1], polygon[0], polygon[0]) <= tolerance) --n;
        keep.assign(n, 0);
        keep[0] = 1;
        keep[n - 1] = 1;
        pending.clear();
        if (n > 2) pending.emplace_back(0, n - 1);
        while (!pending.empty()) {
            const auto [first, last] = pending.back();
            pending.pop_back();
            double worst = -1.0;
            size_t at = first;
            for (size_t i = first + 1; i < last; ++i) {
                const double d = distanceToChord(polygon[i], polygon[first], polygon[last]);
                if (d > worst) {
                    worst = d;
                    at = i;
                }
            }
            if (at == first || !(worst > tolerance)) continue;
            keep[at] = 1;
            if (at - first > 1) pending.emplace_back(first, at);
            if (last - at > 1) pending.emplace_back(at, last);
        }
        Polygon simplified;
        for (size_t i = 0; i < n; ++i)
            if (keep[i]) simplified.push_back(polygon[i]);
        if (simplified.size() >= 3) result.push_back(std::move(simplified));
    }
    return result;
}

}  // namespace quarvel
