#pragma once

#include "image/typed_image.h"

#include <memory>

namespace quarvel {

class CoordinateTransform;
class Frame;

// Clears to no_data every height cell of the raster that fewer than min_count of the frame's
// cameras see: enabled, aligned cameras with a sensor into whose valid image region the cell's
// surface point projects (region borders count). The raster covers c0 to c1 of the transform's
// output frame, which maps chunk coordinates; a cell's point is its centre at its height,
// carried back to chunk coordinates. min_count 0 or below changes nothing. null_image "Null
// image" for a raster without pixels. Processed in 512 x 512 blocks in parallel; the result
// does not depend on the thread count.
void maskByPhotoCoverage(typed_image<float>& raster,
                         const Frame& frame,
                         const CoordinateTransform& transform,
                         const double c0[2],
                         const double c1[2],
                         int min_count,
                         float no_data);

}  // namespace quarvel
