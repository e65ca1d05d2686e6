#pragma once

#include <cstdint>
#include <memory>
#include <set>

namespace quarvel {

class Camera;
class Frame;
class PointCloudCache;

// The partner cameras among the candidates that see most of what the reference camera sees:
// ranked by the number of tie-point tracks shared with the reference (more first, then the
// smaller key), the first `maximum` of them (all for a negative maximum, none for 0). Only
// aligned candidates other than the reference that have projections count; empty when the frame
// has no point cloud or the reference is unaligned or has no projections.
std::set<std::uint32_t> selectBestNeighbors(const std::shared_ptr<Frame>& frame,
                                            const std::shared_ptr<Camera>& reference,
                                            const std::set<std::uint32_t>& candidates,
                                            PointCloudCache& cache,
                                            int maximum);

}  // namespace quarvel
