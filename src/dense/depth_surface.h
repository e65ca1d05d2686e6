#pragma once

#include "camera/calibration.h"
#include "core/matrix.h"
#include "image/typed_image.h"

#include <cstdint>

namespace quarvel {

// An oriented point: position x, y, z, then normal x, y, z.
template <typename T>
struct opoint3 {
    T x = 0, y = 0, z = 0;
    T nx = 0, ny = 0, nz = 0;
};

// The half-open pixel rectangle [x0, x1) x [y0, y1).
struct PixelRect {
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// The triangle surface over a depth map's pixel grid: each 2 x 2 cell of pixels gets the
// triangles its valid corners allow, four valid corners split along the diagonal of closer
// depths, so that no triangle spans a depth jump the other diagonal would bridge. Stateless and
// re-entrant: callers run it on many images at once.
class DepthSurface {
public:
    // One code byte per pixel of rect (row-major, row length x1 - x0) naming the triangles of
    // the cell whose top-left corner it is: bit 1 (TL, BL, TR), 2 (TL, BR, TR), 4 (TL, BL, BR),
    // 8 (TR, BL, BR). False for an empty view.
    bool cellSplits(const typed_image<float>& depth, const PixelRect& rect, uint8_t* codes) const;
    // The world point and unit normal (sum of the unit normals of the triangles around it,
    // normalised; with weighted, times the pixel's border weight) of every pixel of rect; pixels
    // without depth stay zero, pixels on no triangle get a zero normal. camera_to_world maps
    // camera space into the output frame. False for an empty view.
    bool orientedPoints(const typed_image<float>& depth,
                        const matrix4x4<double>& camera_to_world,
                        const Calibration& calibration,
                        const PixelRect& rect,
                        opoint3<float>* points,
                        bool weighted) const;
    bool orientedPoints(const typed_image<float>& depth,
                        const matrix4x4<double>& camera_to_world,
                        const Calibration& calibration,
                        opoint3<float>* points,
                        bool weighted) const;
};

}  // namespace quarvel
