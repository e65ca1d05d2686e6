#pragma once

#include "mesh/refinement/face_adjacency.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace quarvel {

class Frame;

namespace refinement {

using CameraKeyMap = std::map<std::uint32_t, std::vector<std::uint32_t>>;

// The partners of every camera, chosen from the valid tie points it shares with the other
// aligned cameras of the list: the two sharing the most, and up to two more that share at least
// half as many as the second best; at most four, sorted by key. Every listed key gets an entry,
// empty for a camera that is missing, not aligned or without projections. Throws null_point_cloud
// "Null point cloud" when the frame has no tie points.
CameraKeyMap selectCameraPairs(const Frame& frame, const std::vector<std::uint32_t>& cameraKeys);

// The seen faces widened by every face sharing an edge with one of them, ascending, without
// duplicates. Face indices past the mesh are dropped.
std::vector<std::uint32_t> widenFaces(const AdjacencyMesh& topology,
                                      const std::vector<std::uint32_t>& seen);

// For a reference camera, the faces it shares with each partner: the sorted intersection of the
// two cameras' visible faces. A partner without an entry shares nothing.
CameraKeyMap pairFaceSets(std::uint32_t reference,
                          const CameraKeyMap& pairs,
                          const CameraKeyMap& visibleFaces);

}  // namespace refinement
}  // namespace quarvel
