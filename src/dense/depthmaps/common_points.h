#pragma once

#include "core/bbox.h"
#include "core/vector.h"

#include <memory>
#include <utility>
#include <vector>

namespace quarvel {

class Camera;
class Marker;
class PointCloudCache;

// Track point table of a depth-map run: per track index the point in chunk coordinates and
// whether the track has a valid point. Built once per run, read by every planning thread.
using TrackPointTable = std::vector<std::pair<vector3<float>, bool>>;

// The valid tie points that both cameras observe, inside the region unless it has no extent, in
// ascending track order. null_camera for a null camera; a camera without projections gives
// nothing.
void commonTiePoints(const std::shared_ptr<Camera>& camera1,
                     const std::shared_ptr<Camera>& camera2,
                     PointCloudCache& cache,
                     const oriented_bbox3<double>& region,
                     std::vector<vector3<float>>& out,
                     const TrackPointTable& track_points);

// Positions of the markers of the list that both cameras see and that triangulate inside the
// region. The region test always applies, also to a region without extent. False (out empty)
// for a null camera.
bool commonMarkerPoints(const std::shared_ptr<Camera>& camera1,
                        const std::shared_ptr<Camera>& camera2,
                        const oriented_bbox3<double>& region,
                        std::vector<vector3<float>>& out,
                        const std::vector<std::shared_ptr<Marker>>& markers);

}  // namespace quarvel
