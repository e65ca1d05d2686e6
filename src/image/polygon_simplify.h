#pragma once

#include "core/vector.h"

#include <vector>

namespace quarvel {

// A closed polygon in pixel coordinates (x right, y down); the last vertex joins the first.
using Polygon = std::vector<vector2<float>>;
using PolygonSet = std::vector<Polygon>;

// Simplifies every polygon as a closed outline: trailing vertices within tolerance of the first
// are dropped while more than two remain, then Douglas-Peucker between the first and the last
// vertex drops every vertex within tolerance of the chord of its segment (for a chord of zero
// length, of its end point). Polygons left with fewer than three vertices are left out; the others
// keep their order.
PolygonSet simplifyPolygons(const PolygonSet& polygons, float tolerance);

}  // namespace quarvel
