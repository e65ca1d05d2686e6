#pragma once

#include "document/dense/dense_points.h"

#include <cstdint>

namespace quarvel {
namespace test {

// n points spread over the cube [lo, lo + size) on every axis (in block coordinates), written
// relative to list_origin; unit normals, class i % 64, and uint8 RGB colours that carry the
// point's index (red + 256 green + 65536 blue), so a stored point can be traced back to its
// vertex. Reproducible for a seed.
DensePointsList makePointList(uint64_t n,
                              const vector3<double>& lo,
                              double size,
                              const vector3<double>& list_origin,
                              uint32_t seed);

// The vertex index carried by colour element i of an array made as above.
uint64_t colorTag(const ColorArray& colors, uint64_t i);

// A block on the grid: levels, origin (0, 0, 0) shifted by origin, and a cube of the given edge.
DensePoints makeGrid(int levels, const vector3<double>& origin, double size);

}  // namespace test
}  // namespace quarvel
