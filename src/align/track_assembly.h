#pragma once

#include "align/photo_matching_stages.h"
#include "image/typed_image.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace quarvel {

class Frame;
class Keypoints;
class PointCloud;

// (track, keypoint index) of one photo, in ascending keypoint index.
using TrackList = std::vector<std::pair<int32_t, int32_t>>;

// Joins the pairwise matches into tracks, writes every photo's projections and every track's
// mean colour into a new cloud, finishes it (consistency, sorting, thinning) and hands it over
// with the run's keypoint blocks. When the frame already has a point cloud the new tracks are
// merged into it (tracks sharing a keypoint of one photo are joined) and that cloud is
// returned. Matches naming a camera outside keys or a keypoint outside its photo's keypoints
// are rejected first.
std::shared_ptr<PointCloud> buildTiePoints(
    const MatchingParams& params,
    const Frame& frame,
    const KeypointBlocks& blocks,
    const std::vector<uint32_t>& keys,
    const std::vector<std::shared_ptr<KeypointMatches>>& matchesList);

// The new, finished cloud alone.
std::shared_ptr<PointCloud> assembleTracks(
    const MatchingParams& params,
    const Frame& frame,
    const KeypointBlocks& blocks,
    const std::vector<uint32_t>& keys,
    const std::vector<std::shared_ptr<KeypointMatches>>& matchesList);

// An empty in-memory cloud carrying the run's bands and data type.
std::shared_ptr<PointCloud> newMatchingPointCloud(const MatchingParams& params);

// Union-find over the valid matches: track ids are numbered by the order in which the first
// correspondence of each track comes in the lists. trackLists gets one list per camera index
// up to the largest named. Returns the number of tracks. The lists size memory by the largest
// camera and keypoint indices named, so matches from outside must be checked against the
// photos' keypoints first (buildTiePoints does).
size_t buildTracks(const MatchingParams& params,
                   const std::vector<std::shared_ptr<KeypointMatches>>& matchesList,
                   std::vector<TrackList>& trackLists);

void setCameraProjections(const MatchingParams& params,
                          PointCloud& pointCloud,
                          const Keypoints& keypoints,
                          const TrackList& trackList,
                          uint32_t key);

// Adds the colour of each listed keypoint to its track's sums (T x (m + 1) floats: m channel
// sums, then the count). A colour image of another channel count, or of float16, is first
// converted to the run's layout (or to float32). Entries beyond the image are skipped.
void accumulateTrackColors(const MatchingParams& params,
                           any_image& colourImage,
                           const TrackList& trackList,
                           std::vector<float>& sums);

// Track colours = sums / counts (0 without keypoints), stored in the run's data type without
// rescaling.
void finishTrackColors(const MatchingParams& params,
                       PointCloud& pointCloud,
                       const std::vector<float>& sums);

}  // namespace quarvel
