#include "image/polygon_fill.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace quarvel {

void fillPolygons(const PolygonSet& polygons,
                  std::uint8_t* mask,
                  size_t stride,
                  size_t width,
                  size_t height,
                  int value) {
    if (mask == nullptr) return;
    const std::uint8_t outside = static_cast<std::uint8_t>(value & 0xff);
    const std::int64_t rows = static_cast<std::int64_t>(height);
    const float fwidth = static_cast<float>(width);
#pragma omp parallel for schedule(dynamic, 10)
    for (std::int64_t r = 0; r < rows; ++r) {
        std::uint8_t* row = mask + static_cast<size_t>(r) * stride;
        std::memset(row, 0, width);
        const double yc = static_cast<double>(r) + 0.5;
        const float ycf = static_cast<float>(r) + 0.5f;
        for (const Polygon& polygon : polygons) {
            const size_t n = polygon.size();
            for (size_t k = 0; k < n; ++k) {
                const vector2<float>& p1 = polygon[k];
                const vector2<float>& p2 = polygon[k + 1 == n ? 0 : k + 1];
                const double y1 = p1.y(), y2 = p2.y();
                if (!((y1 < yc && yc <= y2) || (y2 < yc && yc <= y1))) continue;
                float t = (ycf - p1.y()) / (p2.y() - p1.y());
                t = t > 0.0f ? (t < 1.0f ? t : 1.0f) : 0.0f;
                const float x = (1.0f - t) * p1.x() + t * p2.x() + 0.5f;
                // Crossings right of the row are dropped, those left of it toggle column 0.
                if (!(x < fwidth)) continue;
                const size_t col = x > 0.0f ? static_cast<size_t>(x) : 0;
                if (col < width) row[col] = static_cast<std::uint8_t>(~row[col]);
            }
        }
        std::uint8_t m = outside;
        for (size_t c = 0; c < width; ++c) {
            m ^= row[c];
            row[c] = m;
        }
    }
}

namespace {

constexpr std::uint8_t kInside = 1;
constexpr std::uint8_t kVisited = 0x80;

// Follows one boundary from corner (x, y) with the inside on the right of the direction of travel
// and appends its corners as a polygon. Directions: 0 right, 1 down, 2 left, 3 up; -1 marks a
// saddle whose way depends on the direction it was entered from.
void traceBoundary(std::uint8_t* mask,
                   size_t stride,
                   size_t width,
                   size_t height,
                   std::int64_t sx,
                   std::int64_t sy,
                   PolygonSet& contours) {
    static const int kDirection[16] = {-2, 2, 3, 2, 0, -1, 3, 2, 1, 1, -1, 1, 0, 0, 3, -2};
    const std::int64_t w = static_cast<std::int64_t>(width);
    const std::int64_t h = static_cast<std::int64_t>(height);
    auto inside = [&](std::int64_t px, std::int64_t py) -> int {
        if (px < 0 || py < 0 || px >= w || py >= h) return 0;
        return mask[static_cast<size_t>(py) * stride + static_cast<size_t>(px)] & kInside;
    };
    // A boundary has at most one step per pixel edge; more would mean a broken walk.
    const std::int64_t max_steps = 2 * (w + 1) * (h + 1);
    Polygon polygon;
    std::int64_t x = sx, y = sy;
    int previous = -1;
    for (std::int64_t steps = 0;; ++steps) {
        if (steps > max_steps) return;
        const int code = inside(x - 1, y - 1) | (inside(x, y - 1) << 1) | (inside(x, y) << 2) |
                         (inside(x - 1, y) << 3);
        int dir = kDirection[code];
        if (dir == -2) return;
        if (code == 5) dir = previous == 1 ? 2 : 0;
        if (code == 10) dir = previous == 2 ? 3 : 1;
        polygon.emplace_back(static_cast<float>(x), static_cast<float>(y));
        if (dir == 1 && x < w)
            mask[static_cast<size_t>(y) * stride + static_cast<size_t>(x)] |= kVisited;
        if (dir == 3 && x < w)
            mask[static_cast<size_t>(y - 1) * stride + static_cast<size_t>(x)] |= kVisited;
        static const int kDx[4] = {1, 0, -1, 0};
        static const int kDy[4] = {0, 1, 0, -1};
        x += kDx[dir];
        y += kDy[dir];
        previous = dir;
        if (x == sx && y == sy) break;
    }
    contours.push_back(std::move(polygon));
}

}  // namespace

void traceMaskContours(std::uint8_t* mask,
                       size_t stride,
                       size_t width,
                       size_t height,
                       PolygonSet& contours,
                       int value) {
    PolygonSet().swap(contours);
    if (mask == nullptr) return;
    for (size_t y = 0; y < height; ++y) {
        std::uint8_t* row = mask + y * stride;
        for (size_t x = 0; x < width; ++x) row[x] = static_cast<int>(row[x]) != value ? 1 : 0;
    }
    for (size_t y = 0; y < height; ++y) {
        const std::uint8_t* row = mask + y * stride;
        int prev = 0;
        for (size_t x = 0; x < width; ++x) {
            const int bit = row[x] & kInside;
            if (bit != prev && (row[x] & kVisited) == 0) {
                traceBoundary(mask,
                              stride,
                              width,
                              height,
                              static_cast<std::int64_t>(x),
                              static_cast<std::int64_t>(y),
                              contours);
            }
            prev = bit;
        }
    }
}

PolygonBounds polygonsBoundingBox(const PolygonSet& polygons) {
    const float big = std::numeric_limits<float>::max();
    PolygonBounds box{big, big, -big, -big};
    for (const Polygon& polygon : polygons) {
        for (const vector2<float>& p : polygon) {
            box.min_x = std::fmin(box.min_x, p.x());
            box.min_y = std::fmin(box.min_y, p.y());
            box.max_x = std::fmax(box.max_x, p.x());
            box.max_y = std::fmax(box.max_y, p.y());
        }
    }
    return box;
}

void translatePolygons(PolygonSet& polygons, float dx, float dy) {
    for (Polygon& polygon : polygons) {
        for (vector2<float>& p : polygon) {
            p.x() += dx;
            p.y() += dy;
        }
    }
}

bool combinePolygons(const PolygonSet& a,
                     const PolygonSet& b,
                     PolygonSet& out,
                     int operation,
                     vector2<int> corner0,
                     vector2<int> corner1) {
    std::int64_t x0 = corner0.x(), y0 = corner0.y(), x1 = corner1.x(), y1 = corner1.y();
    if (x1 < x0 || y1 < y0) {
        PolygonBounds box = polygonsBoundingBox(a);
        const PolygonBounds other = polygonsBoundingBox(b);
        if (!other.empty()) {
            box.min_x = std::fmin(box.min_x, other.min_x);
            box.min_y = std::fmin(box.min_y, other.min_y);
            box.max_x = std::fmax(box.max_x, other.max_x);
            box.max_y = std::fmax(box.max_y, other.max_y);
        }
        if (box.empty()) {
            PolygonSet().swap(out);
            return false;
        }
        // Bounds the masks could never cover (or not numbers) make the call fail cleanly.
        const float limit = static_cast<float>(std::numeric_limits<int>::max() / 2);
        for (float v : {box.min_x, box.min_y, box.max_x, box.max_y}) {
            if (!(std::fabs(v) < limit)) return false;
        }
        x0 = static_cast<std::int64_t>(box.min_x) - 10;
        x1 = static_cast<std::int64_t>(box.max_x) + 10;
        y0 = static_cast<std::int64_t>(box.min_y) - 10;
        y1 = static_cast<std::int64_t>(box.max_y) + 10;
    }
    PolygonSet pa = a, pb = b;
    translatePolygons(pa, static_cast<float>(-x0), static_cast<float>(-y0));
    translatePolygons(pb, static_cast<float>(-x0), static_cast<float>(-y0));

    const size_t w = static_cast<size_t>(x1 - x0), h = static_cast<size_t>(y1 - y0);
    if (w != 0 && h > std::numeric_limits<size_t>::max() / w) return false;
    const size_t bytes = w * h;
    std::unique_ptr<std::uint8_t[]> ra(new (std::nothrow) std::uint8_t[bytes > 0 ? bytes : 1]);
    std::unique_ptr<std::uint8_t[]> rb(new (std::nothrow) std::uint8_t[bytes > 0 ? bytes : 1]);
    if (!ra || !rb) return false;

    fillPolygons(pa, ra.get(), w, w, h, 0);
    fillPolygons(pb, rb.get(), w, w, h, 0);
    if (operation == 1) {
        for (size_t i = 0; i < bytes; ++i) ra[i] |= rb[i];
    } else if (operation == 2) {
        for (size_t i = 0; i < bytes; ++i) ra[i] &= static_cast<std::uint8_t>(~rb[i]);
    }
    PolygonSet traced;
    traceMaskContours(ra.get(), w, w, h, traced, 0);
    translatePolygons(traced, static_cast<float>(x0), static_cast<float>(y0));
    out = simplifyPolygons(traced, 0.1f);
    return true;
}

}  // namespace quarvel
