#pragma once

#include "document/pointcloud/camera_pairs.h"
#include "document/pointcloud/matching_params.h"

#include <memory>
#include <set>

namespace quarvel {

class Frame;
class PointCloud;
class ProgressCallback;

// Matches the photos of a frame from end to end: detects keypoints for the photos that have
// none stored in the frame's point cloud, optionally preselects the candidate pairs with the
// small keypoint sets, matches the selected pairs (plus the pairs inside camera rigs with a newly
// detected plane) and assembles the matches into tie points. Returns the frame's point cloud
// with the new tie points merged in, or a new cloud when the frame has none; the frame itself
// is not changed (the caller stores the result). params' channels, bands and dataType are
// overwritten. Throws std::runtime_error "Not enough cameras" when fewer than two of the
// requested cameras exist, std::invalid_argument for unusable settings; errors of the stages
// pass through. Runs on the caller's thread; keeps nothing between calls.
std::shared_ptr<PointCloud> matchPhotos(MatchingParams& params,
                                        const Frame& frame,
                                        const std::set<int>& cameraKeys,
                                        const CameraKeyPairs& pairs,
                                        const ProgressCallback& progress);

// Chooses the image format detection works on from the enabled camera with the lowest key:
// RGB 8-bit by default; the merged layout of its rig's planes when they share one layer; one
// gray channel of the photo's sample type when they lie on several layers.
void selectDetectionChannels(MatchingParams& params, const Frame& frame);

}  // namespace quarvel
