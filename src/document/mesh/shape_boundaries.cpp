#include "document/mesh/shape_boundaries.h"

#include "core/convex_hull.h"
#include "document/frame.h"
#include "document/mesh/shape_vertices.h"
#include "document/shapes/shapes.h"
#include "image/polygon_fill.h"
#include "image/typed_image.h"

#include <algorithm>
#include <cfloat>
#include <limits>
#include <new>
#include <stdexcept>

namespace quarvel {

namespace {

BoundaryBox emptyBox() {
    return {DBL_MAX, DBL_MAX, -DBL_MAX, -DBL_MAX};
}

void widen(BoundaryBox& box, const vector2<double>& p) {
    box[0] = std::min(box[0], p.x());
    box[1] = std::min(box[1], p.y());
    box[2] = std::max(box[2], p.x());
    box[3] = std::max(box[3], p.y());
}

BoundaryBox polygonBox(const BoundaryPolygon& polygon) {
    BoundaryBox box = emptyBox();
    for (const auto& p : polygon) widen(box, p);
    return box;
}

// Strictly apart on some axis.
bool disjoint(const BoundaryBox& a, const BoundaryBox& b) {
    return a[0] > b[2] || b[0] > a[2] || a[1] > b[3] || b[1] > a[3];
}

BoundaryPolygon converted(const BoundaryPolygon& polygon,
                          const OrthoProjection& from,
                          const OrthoProjection& to) {
    BoundaryPolygon out;
    out.reserve(polygon.size());
    for (const auto& p : polygon) out.push_back(OrthoProjection::transformXY(p, from, to));
    return out;
}

// The extent of a raster: the box of its four corners mapped by the transform.
BoundaryBox rasterExtent(uint64_t width, uint64_t height, const RasterTransform& m) {
    BoundaryBox box = emptyBox();
    const double w = static_cast<double>(width);
    const double h = static_cast<double>(height);
    for (const auto& corner : {vector2<double>(0, 0),
                               vector2<double>(w, 0),
                               vector2<double>(0, h),
                               vector2<double>(w, h)}) {
        widen(box,
              vector2<double>(m[0] * corner.x() + m[1] * corner.y() + m[2],
                              m[3] * corner.x() + m[4] * corner.y() + m[5]));
    }
    return box;
}

// Projection coordinates to pixel positions by the inverse of the transform's linear part; a
// singular transform maps everything to pixel (0, 0) rather than dividing by zero.
Polygon toPixels(const BoundaryPolygon& polygon, const RasterTransform& m) {
    const double det = m[0] * m[4] - m[1] * m[3];
    const double inv = det != 0.0 ? 1.0 / det : 0.0;
    Polygon out;
    out.reserve(polygon.size());
    for (const auto& p : polygon) {
        const double column = (m[4] * p.x() - m[1] * p.y() + (m[1] * m[5] - m[4] * m[2])) * inv;
        const double row = (-m[3] * p.x() + m[0] * p.y() + (m[3] * m[2] - m[0] * m[5])) * inv;
        out.emplace_back(static_cast<float>(column), static_cast<float>(row));
    }
    return out;
}

// Leaves the vertices of a polygon whose neighbourhood reaches the box; false when fewer than
// three remain.
bool prune(BoundaryPolygon& polygon, const BoundaryBox& box) {
    bool removed = true;
    while (removed && polygon.size() >= 3) {
        removed = false;
        for (size_t i = 0; i < polygon.size() && polygon.size() >= 3;) {
            const size_t n = polygon.size();
            BoundaryBox local = emptyBox();
            widen(local, polygon[(i + n - 1) % n]);
            widen(local, polygon[i]);
            widen(local, polygon[(i + 1) % n]);
            const bool away =
                local[0] > box[2] || local[2] < box[0] || local[1] > box[3] || local[3] < box[1];
            if (away) {
                polygon.erase(polygon.begin() + static_cast<std::ptrdiff_t>(i));
                removed = true;
            } else {
                ++i;
            }
        }
    }
    return polygon.size() >= 3;
}

bool unplaceable(const std::vector<vector2<double>>& vertices) {
    for (const auto& v : vertices)
        if (!(v.x() < DBL_MAX) || !(v.y() < DBL_MAX)) return true;
    return false;
}

void fill(ShapeBoundaries& boundaries,
          const std::shared_ptr<Frame>& frame,
          const OrthoProjection& projection,
          bool selected_only) {
    boundaries.projection = projection;
    boundaries.inner.clear();
    boundaries.outer.clear();
    std::shared_ptr<Shapes> shapes = frameShapes(frame);
    if (!shapes) return;
    for (const auto& shape : shapes->shapes()) {
        if (shape->type() != Shape::Polygon) continue;
        const Shape::BoundaryType role = shape->boundary();
        if (selected_only ? !shape->selected() : role == Shape::NoBoundary) continue;
        std::vector<vector2<double>> vertices = shapeVertices2D(shape, projection, false);
        if (unplaceable(vertices)) continue;
        if (!selected_only && role == Shape::InnerBoundary)
            boundaries.inner.push_back(std::move(vertices));
        else
            boundaries.outer.push_back(std::move(vertices));
    }
}

}  // namespace

bool segmentsIntersect(const vector2<double>& p1,
                       const vector2<double>& p2,
                       const vector2<double>& q1,
                       const vector2<double>& q2) {
    const vector2<double> d(p2.x() - p1.x(), p2.y() - p1.y());
    const vector2<double> e(q2.x() - q1.x(), q2.y() - q1.y());
    const vector2<double> w(q1.x() - p1.x(), q1.y() - p1.y());
    const double c = d.x() * e.y() - d.y() * e.x();
    if (c != 0.0) {
        const double t = (e.y() * w.x() - e.x() * w.y()) / c;
        const double u = (d.y() * w.x() - d.x() * w.y()) / c;
        return t >= 0.0 && t <= 1.0 && u >= 0.0 && u <= 1.0;
    }
    if (d.y() * w.x() - d.x() * w.y() != 0.0) return false;
    const double along_d = w.x() * d.x() + w.y() * d.y();
    if (along_d >= 0.0 && along_d <= d.x() * d.x() + d.y() * d.y()) return true;
    const double along_e = -(w.x() * e.x() + w.y() * e.y());
    return along_e >= 0.0 && along_e <= e.x() * e.x() + e.y() * e.y();
}

bool pointInPolygon(const BoundaryPolygon& polygon, const vector2<double>& point) {
    bool inside = false;
    const size_t n = polygon.size();
    for (size_t i = 0; i < n; ++i) {
        const vector2<double>& a = polygon[i];
        const vector2<double>& b = polygon[(i + 1) % n];
        if ((point.y() < a.y()) != (point.y() < b.y()) &&
            (b.x() - a.x()) * (point.y() - a.y()) / (b.y() - a.y()) > point.x() - a.x())
            inside = !inside;
    }
    return inside;
}

int polygonBoxTest(const BoundaryBox& box, const BoundaryPolygon& polygon) {
    if (polygon.empty()) return BoundaryOutside;
    for (const auto& p : polygon)
        if (box[0] <= p.x() && p.x() <= box[2] && box[1] <= p.y() && p.y() <= box[3])
            return BoundaryCrossing;
    if (disjoint(polygonBox(polygon), box)) return BoundaryOutside;
    const vector2<double> corners[4] = {vector2<double>(box[0], box[1]),
                                        vector2<double>(box[0], box[3]),
                                        vector2<double>(box[2], box[3]),
                                        vector2<double>(box[2], box[1])};
    const size_t n = polygon.size();
    for (size_t i = 0; i < n; ++i) {
        const vector2<double>& a = polygon[i];
        const vector2<double>& b = polygon[(i + 1) % n];
        // An edge wholly to one side of the box meets none of its sides; most edges of a large
        // outline are rejected here without the intersection arithmetic.
        if ((a.x() < box[0] && b.x() < box[0]) || (a.x() > box[2] && b.x() > box[2]) ||
            (a.y() < box[1] && b.y() < box[1]) || (a.y() > box[3] && b.y() > box[3]))
            continue;
        for (int side = 0; side < 4; ++side)
            if (segmentsIntersect(a, b, corners[side], corners[(side + 1) % 4]))
                return BoundaryCrossing;
    }
    const vector2<double> centre((box[0] + box[2]) / 2, (box[1] + box[3]) / 2);
    return pointInPolygon(polygon, centre) ? BoundaryInside : BoundaryOutside;
}

int ShapeBoundaries::test(const BoundaryBox& box) const {
    int result = outer.empty() ? BoundaryInside : BoundaryOutside;
    for (const auto& polygon : outer) {
        const int r = polygonBoxTest(box, polygon);
        if (r == BoundaryInside) {
            result = BoundaryInside;
            break;
        }
        if (r == BoundaryCrossing) result = BoundaryCrossing;
    }
    for (const auto& polygon : inner) {
        const int r = polygonBoxTest(box, polygon);
        if (r == BoundaryInside) return BoundaryOutside;
        if (r == BoundaryCrossing) result = BoundaryCrossing;
    }
    return result;
}

bool ShapeBoundaries::contains(const vector2<double>& point) const {
    if (!outer.empty()) {
        bool in_some = false;
        for (const auto& polygon : outer)
            if (pointInPolygon(polygon, point)) {
                in_some = true;
                break;
            }
        if (!in_some) return false;
    }
    for (const auto& polygon : inner)
        if (pointInPolygon(polygon, point)) return false;
    return true;
}

BoundaryBox ShapeBoundaries::boundingBox(const OrthoProjection& target) const {
    BoundaryBox box = emptyBox();
    for (const auto& polygon : outer)
        for (const auto& p : polygon)
            widen(box, OrthoProjection::transformXY(p, projection, target));
    return box;
}

bool ShapeBoundaries::isOutsideRaster(uint64_t width,
                                      uint64_t height,
                                      const RasterTransform& transform,
                                      const OrthoProjection& target) const {
    if (outer.empty()) return false;
    const BoundaryBox extent = rasterExtent(width, height, transform);
    for (const auto& polygon : outer)
        if (polygonBoxTest(extent, converted(polygon, projection, target)) != BoundaryOutside)
            return false;
    return true;
}

void ShapeBoundaries::rasterize(typed_image<unsigned char>& mask,
                                const RasterTransform& transform,
                                const OrthoProjection& target) const {
    const size_t width = mask.width;
    const size_t height = mask.height;
    if (width == 0 || height == 0) return;
    if (mask.channels != 1) throw std::invalid_argument("A boundary mask has one channel");
    const BoundaryBox extent = rasterExtent(width, height, transform);
    const unsigned char background = outer.empty() ? 255 : 0;
    for (size_t y = 0; y < height; ++y) std::fill_n(mask.data + y * mask.stride, width, background);

    if (std::numeric_limits<size_t>::max() / width / height == 0) throw std::bad_alloc();
    std::vector<std::uint8_t> scratch;
    auto paint = [&](const BoundaryPolygon& polygon, bool add) {
        if (polygon.empty()) return;
        const BoundaryPolygon in_target = converted(polygon, projection, target);
        if (disjoint(polygonBox(in_target), extent)) return;
        scratch.resize(width * height);
        fillPolygons(
            PolygonSet{toPixels(in_target, transform)}, scratch.data(), width, width, height, 0);
        for (size_t y = 0; y < height; ++y) {
            unsigned char* row = mask.data + y * mask.stride;
            const std::uint8_t* src = scratch.data() + y * width;
            if (add)
                for (size_t x = 0; x < width; ++x) row[x] |= src[x];
            else
                for (size_t x = 0; x < width; ++x) row[x] &= static_cast<unsigned char>(~src[x]);
        }
    };
    for (const auto& polygon : outer) paint(polygon, true);
    for (const auto& polygon : inner) paint(polygon, false);
}

std::vector<vector2<double>> ShapeBoundaries::localHull(const BoundaryBox& box) const {
    std::vector<vector2<double>> points;
    if (test(box) != BoundaryCrossing) return points;
    std::vector<BoundaryPolygon> gathered(outer);
    gathered.insert(gathered.end(), inner.begin(), inner.end());
    for (auto& polygon : gathered) {
        if (polygon.size() < 3) continue;
        if (prune(polygon, box)) points.insert(points.end(), polygon.begin(), polygon.end());
    }
    std::vector<vector2<double>> hull;
    convexHull2D(points, hull);
    return hull;
}

void ShapeBoundaries::setBoundaryShapes(const std::shared_ptr<Frame>& frame,
                                        const OrthoProjection& target) {
    fill(*this, frame, target, false);
}

void ShapeBoundaries::setBoundaryShapes(const std::shared_ptr<Frame>& frame) {
    std::shared_ptr<Shapes> shapes = frameShapes(frame);
    if (shapes) fill(*this, frame, shapes->projection(), false);
}

void ShapeBoundaries::setSelectedShapes(const std::shared_ptr<Frame>& frame,
                                        const OrthoProjection& target) {
    fill(*this, frame, target, true);
}

void ShapeBoundaries::setSelectedShapes(const std::shared_ptr<Frame>& frame) {
    std::shared_ptr<Shapes> shapes = frameShapes(frame);
    if (shapes) fill(*this, frame, shapes->projection(), true);
}

}  // namespace quarvel
