#pragma once

#include "core/vector.h"
#include "crs/ortho_projection.h"

#include <memory>
#include <vector>

namespace quarvel {

class Frame;
class Shape;

// A shape's vertices in another planar projection. Plain shapes convert their stored vertices
// from the projection of their Shapes asset; shapes attached to markers take the markers'
// positions in the frame, through the chunk transform into the chunk's world system (local
// coordinates while the transform is incomplete), then into target.
//
// With strict false a marker without a position gives a vertex whose coordinates are all
// DBL_MAX (callers skip such shapes); with strict true it fails the whole conversion. A missing
// chunk (attached shapes) or missing shapes asset (plain shapes) fails in both modes. Shapes
// without heights convert as 2D points and get z = 0. Coordinate-system errors pass on.

// False when no list can be produced; out is resized to the vertex count and overwritten.
[[nodiscard]] bool tryShapeVertices2D(const std::shared_ptr<Frame>& frame,
                                      const std::shared_ptr<Shape>& shape,
                                      const OrthoProjection& target,
                                      std::vector<vector2<double>>& out,
                                      bool strict);
[[nodiscard]] bool tryShapeVertices3D(const std::shared_ptr<Frame>& frame,
                                      const std::shared_ptr<Shape>& shape,
                                      const OrthoProjection& target,
                                      std::vector<vector3<double>>& out,
                                      bool strict);

// The same, finding the frame through the shape's layer and asset: null_shape_group,
// null_shapes or null_frame when one of them is gone, std::runtime_error
// "Can't transform vertices" when no list can be produced.
std::vector<vector2<double>> shapeVertices2D(const std::shared_ptr<Shape>& shape,
                                             const OrthoProjection& target,
                                             bool strict);
std::vector<vector3<double>> shapeVertices3D(const std::shared_ptr<Shape>& shape,
                                             const OrthoProjection& target,
                                             bool strict);

}  // namespace quarvel
