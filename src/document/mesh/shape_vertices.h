#pragma once

#include "core/vector.h"
#include "crs/ortho_projection.h"

#include <memory>
#include <vector>

namespace quarvel {

class ElevationCache;
class Frame;
class ProgressCallback;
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

// Drapes a shape on the elevation model behind cache: every vertex's z becomes the model's
// height under it (converted between the shapes' and the model's projections when they differ);
// x and y never change. False, with the shape unchanged, when a vertex lies outside the model or
// over a no-data cell, the systems cannot be related, or sampling fails. Shapes attached to
// markers are left alone (true). The new vertices are stored under the shapes lock, so a worker
// may drape while the views read. null_shape, std::runtime_error "Null elevation cache",
// null_shapes for a missing shape, cache or asset.
bool updateShapeAltitude(const std::shared_ptr<Shape>& shape, ElevationCache* cache);
// The background job behind "Updating altitudes...": drapes every shape not attached to markers
// on the frame's elevation model, counting the updated and failed ones into the outputs that are
// given. The asset is marked modified when any shape changed (its notification is left to the
// caller's thread). null_shape, null_shapes, null_frame for a first shape without owners;
// "Null elevation cache" when the frame has no elevation model; `aborted` from progress.
void updateShapeAltitudes(const std::vector<std::shared_ptr<Shape>>& shapes,
                          int* updated,
                          int* failed,
                          const ProgressCallback& progress);

}  // namespace quarvel
