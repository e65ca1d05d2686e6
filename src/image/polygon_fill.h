#pragma once

#include "core/vector.h"
#include "image/polygon_simplify.h"

#include <cstddef>
#include <cstdint>

namespace quarvel {

// Axis-aligned bounds of a polygon set; an empty set has min above max (the largest floats).
struct PolygonBounds {
    float min_x;
    float min_y;
    float max_x;
    float max_y;

    bool empty() const { return min_x > max_x || min_y > max_y; }
};

// Paints a polygon set into an 8-bit mask by the even-odd rule at pixel centres: a pixel outside
// every polygon gets the low byte of value, one inside that byte with all bits inverted (value 0
// paints 255 inside, 0 outside). A centre on a left or top edge is outside, on a right or bottom
// edge inside. Overwrites width bytes of each of the height rows; rows run on all OpenMP threads.
void fillPolygons(const PolygonSet& polygons,
                  std::uint8_t* mask,
                  size_t stride,
                  size_t width,
                  size_t height,
                  int value);

// Replaces contours by the boundaries of the 4-connected regions of pixels whose byte differs from
// value, with a vertex on every pixel corner along the way: outer boundaries run clockwise on
// screen, holes counter-clockwise, in the raster order of their start corners. The mask is used as
// scratch: afterwards its bytes are 0 or 1, some with bit 7 set.
void traceMaskContours(std::uint8_t* mask,
                       size_t stride,
                       size_t width,
                       size_t height,
                       PolygonSet& contours,
                       int value);

// Union (operation 1) or difference a - b (operation 2) of two polygon sets, or a alone (any other
// operation), by painting both into masks over the window [corner0, corner1), combining and
// tracing them, and simplifying the outlines with tolerance 0.1. A window with corner1 below
// corner0 in either direction is taken from the bounds of the sets with a margin of 10 pixels.
// out may be a or b. Returns false, out emptied, when both sets are empty and no window is given;
// false with out unchanged when the masks cannot be allocated or the bounds are not usable.
[[nodiscard]] bool combinePolygons(const PolygonSet& a,
                                   const PolygonSet& b,
                                   PolygonSet& out,
                                   int operation,
                                   vector2<int> corner0,
                                   vector2<int> corner1);

PolygonBounds polygonsBoundingBox(const PolygonSet& polygons);
void translatePolygons(PolygonSet& polygons, float dx, float dy);

}  // namespace quarvel
