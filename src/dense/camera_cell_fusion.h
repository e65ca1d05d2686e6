#pragma once

#include "core/bbox.h"
#include "dense/depth_image.h"
#include "dense/depth_surface.h"
#include "document/mesh/color_array.h"
#include "image/typed_image.h"

#include <memory>
#include <vector>

namespace quarvel {

class Frame;

// One camera's depth map reduced to weighted points, one per cell of pixels: what graph-cut
// meshing inserts into its triangulation for that camera. points, weights and (with a colour
// image) colors are aligned element by element.
struct FusedCameraPoints {
    std::vector<opoint3<float>> points;
    std::vector<float> weights;
    ColorArray colors;
};

// Cuts the depth map into cell_size x cell_size pixel cells; the pixels of a cell whose surface
// point lies inside region (oriented points with a normal) fuse into their weighted mean
// (border weights, summed nearest the camera first), position, normal (not renormalised) and
// colour. Points come in cell order, row after row, whatever the thread count. null_camera for
// a key without a camera in the frame; image_size_mismatch "Image size mismatch" for a colour
// image of another size; the unsupported-data-type error for a bad colour type.
FusedCameraPoints accumulateCamera(const Frame& frame,
                                   const oriented_bbox3<double>& region,
                                   int cell_size,
                                   unsigned key,
                                   const DepthImage& depth,
                                   const any_image& colors);

}  // namespace quarvel
