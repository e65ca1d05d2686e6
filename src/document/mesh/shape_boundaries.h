#pragma once

#include "core/vector.h"
#include "crs/ortho_projection.h"

#include <array>
#include <memory>
#include <vector>

namespace quarvel {

class Frame;
template <class T>
class typed_image;

// An axis-aligned box: minimum x, minimum y, maximum x, maximum y. The empty box is
// (DBL_MAX, DBL_MAX, -DBL_MAX, -DBL_MAX).
using BoundaryBox = std::array<double, 4>;
// Pixel (column, row) to projection coordinates: X = m0 c + m1 r + m2, Y = m3 c + m4 r + m5.
using RasterTransform = std::array<double, 6>;
// A closed polygon (the last vertex joins the first); orientation is free.
using BoundaryPolygon = std::vector<vector2<double>>;

// How a box relates to a region.
enum BoundaryTest : int { BoundaryInside = 0, BoundaryOutside = 1, BoundaryCrossing = 2 };

// Closed segments p1-p2 and q1-q2 touch or cross (end points included; collinear overlaps too).
bool segmentsIntersect(const vector2<double>& p1,
                       const vector2<double>& p2,
                       const vector2<double>& q1,
                       const vector2<double>& q2);
// Even-odd rule.
bool pointInPolygon(const BoundaryPolygon& polygon, const vector2<double>& point);
// BoundaryInside when the box lies wholly inside the polygon, BoundaryOutside when wholly
// outside (always for an empty polygon), BoundaryCrossing otherwise; a vertex on the box border
// counts as crossing.
int polygonBoxTest(const BoundaryBox& box, const BoundaryPolygon& polygon);

// The 2D clip region the export, selection and cropping code derive from a frame's polygon
// shapes: outer polygons (the region) and inner ones (holes), all in one planar projection.
// Insideness is even-odd per polygon; a region without outer polygons is everything outside the
// holes. A plain value owned by one caller; built once, then only read (safe to read from many
// threads).
struct ShapeBoundaries {
    OrthoProjection projection;
    std::vector<BoundaryPolygon> inner;
    std::vector<BoundaryPolygon> outer;

    bool isEmpty() const { return inner.empty() && outer.empty(); }
    // The box in the boundary's own projection: inside the region and clear of every hole,
    // inside a hole or outside every outer polygon, or crossing some tested edge.
    int test(const BoundaryBox& box) const;
    bool contains(const vector2<double>& point) const;
    // The box of the outer polygons' vertices in target; the empty box without any.
    BoundaryBox boundingBox(const OrthoProjection& target) const;
    // True when every outer polygon, converted into target, misses the raster's extent; false
    // without outer polygons. Holes play no part.
    bool isOutsideRaster(uint64_t width,
                         uint64_t height,
                         const RasterTransform& transform,
                         const OrthoProjection& target) const;
    // Writes every pixel of the one-channel mask: 255 inside the region, 0 outside. The
    // transform maps the mask's pixels into target. std::bad_alloc for a mask too large to
    // scratch; std::invalid_argument for a mask with more than one channel.
    void rasterize(typed_image<unsigned char>& mask,
                   const RasterTransform& transform,
                   const OrthoProjection& target) const;
    // The convex outline of the polygon vertices near a box that crosses the region (vertices
    // whose neighbourhood lies wholly to one side of the box are pruned); empty unless the box
    // crosses.
    std::vector<vector2<double>> localHull(const BoundaryBox& box) const;

    // Fill from the frame's polygons with a boundary role, outer or inner, in projection (the
    // shapes asset's own without it). Shapes with a vertex that cannot be placed (a marker
    // without position) are skipped; a null frame or one without shapes leaves the boundary
    // empty. Errors of the vertex conversion pass on.
    void setBoundaryShapes(const std::shared_ptr<Frame>& frame, const OrthoProjection& projection);
    void setBoundaryShapes(const std::shared_ptr<Frame>& frame);
    // Fill from the selected polygons, all as outer polygons, whatever their role.
    void setSelectedShapes(const std::shared_ptr<Frame>& frame, const OrthoProjection& projection);
    void setSelectedShapes(const std::shared_ptr<Frame>& frame);
};

}  // namespace quarvel
