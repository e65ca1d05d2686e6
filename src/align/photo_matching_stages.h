#pragma once

#include "document/pointcloud/camera_pairs.h"
#include "document/pointcloud/keypoint_matches.h"
#include "document/pointcloud/matching_params.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace quarvel {

class Frame;
class KeypointBlock;
class Keypoints;
class PointCloud;
class ProgressCallback;

// The stages of photo matching between detection and tie-point assembly. Cameras are numbered
// by their position in the run's key list (keys), never by key. Each stage runs on the
// caller's thread and joins its own worker threads and parallel loops before it returns;
// errors of the workers, a cancelled progress (aborted) among them, pass through.

using KeypointBlocks = std::vector<std::shared_ptr<KeypointBlock>>;

// Detects the keypoints of the photos of the listed cameras (keys naming no camera, or a
// camera without photo, are skipped) and stores the full sets in `full` (kind 0) and the
// preselection sets in `preselection` (kind 1). Nothing is stored when detection fails.
void detectKeypoints(const MatchingParams& params,
                     const Frame& frame,
                     const std::vector<uint32_t>& keys,
                     const std::shared_ptr<KeypointBlock>& full,
                     const std::shared_ptr<KeypointBlock>& preselection,
                     const ProgressCallback& progress);

// One matching pass: matches every listed pair in both directions with the keypoints of the
// pass's kind (1 with preselection, else 0) from the first block holding them, merges the two
// directions and, with filterMatches, filters and compacts the result. `out` receives one range
// per pair (smaller index first) with at least minCount distinct matches. Throws memory_error
// "Out of range pair index" for a pair outside keys.
void matchPairs(const MatchingParams& params,
                const Frame& frame,
                const KeypointBlocks& blocks,
                const std::vector<uint32_t>& keys,
                const CameraIndexPairs& pairs,
                KeypointMatches& out,
                int minCount,
                bool preselection,
                const ProgressCallback& progress);

void runMatcher(const MatchingParams& params,
                const std::vector<std::shared_ptr<Keypoints>>& keypoints,
                const std::vector<std::vector<int>>& partners,
                std::vector<std::shared_ptr<KeypointMatches>>& results,
                const ProgressCallback& progress);

void combineMatches(const MatchingParams& params,
                    const std::vector<std::shared_ptr<KeypointMatches>>& results,
                    KeypointMatches& out,
                    int minCount);

// Rejects the matches whose neighbourhoods disagree between the two photos of their pair: a
// match keeps its place when at least 3 of its 5 nearest matches in one photo (itself
// included), within twice the pair's median neighbour spacing, are also among its 5 nearest
// in the other. Pairs with fewer than 8 matches lose them all. Matches whose keypoint index
// lies outside their photo's keypoints are rejected.
void filterMatchesByNeighbours(const MatchingParams& params,
                               const Frame& frame,
                               const std::vector<uint32_t>& keys,
                               const std::vector<std::shared_ptr<Keypoints>>& keypoints,
                               KeypointMatches& matches,
                               const ProgressCallback& progress);

}  // namespace quarvel
