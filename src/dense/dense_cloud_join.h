#pragma once

#include "core/matrix.h"

#include <string>
#include <vector>

namespace quarvel {

class CoordinateSystem;
class ProgressCallback;

// Joins the partial octree files of a network dense cloud build into one octree file at path:
// the union of their trees by octant path, each node holding the points of the sources in
// source order, records in breadth-first order, bounds of the decoded positions. Works in
// batches of 10,000 nodes, so memory holds one batch, never the whole cloud, and reads each
// source front to back within a batch. False without sources. Throws "Can't open dense cloud:
// <source>" for a damaged source, "Can't join dense clouds: grid mismatch: <source>" for a
// source on another grid (its point bytes would land in the wrong places), and the writer's
// errors; the target is written beside itself and moved into place only when complete.
bool joinDenseOctrees(const std::string& path,
                      const std::vector<std::string>& sources,
                      const matrix4x4<double>& transform,
                      const CoordinateSystem& crs,
                      const ProgressCallback& progress);

}  // namespace quarvel
