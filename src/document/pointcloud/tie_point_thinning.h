#pragma once

#include <memory>

namespace quarvel {

class Frame;
class PointCloud;
struct MatchingParams;

// Reports a freshly assembled cloud, records the matching settings in its metadata
// ("match/match_downscale", "match/match_preselection_generic", "match/match_point_limit",
// "match/match_tiepoint_limit"), makes it consistent, sorts it by track and, with a tie point
// limit, replaces it by its thinned copy.
void finishTiePoints(const MatchingParams& params,
                     const Frame& frame,
                     std::shared_ptr<PointCloud>& pointCloud);

// A new cloud in which every photo of the frame keeps at most `limit` tracks, spread over a
// 16 x 16 grid of the image and preferring tracks seen often at fine keypoint scales. Photos
// with few projections choose first; a track kept for one photo counts against the quota of
// every later photo that sees it. A negative limit keeps every track that lies inside some
// photo. The given cloud is not changed. Throws null_point_cloud for a null cloud; returns
// null for a cloud without a track list. Photos the frame no longer has, and photos of zero
// size, keep nothing.
std::shared_ptr<PointCloud> thinTiePoints(const Frame& frame,
                                          const std::shared_ptr<PointCloud>& pointCloud,
                                          int limit);

}  // namespace quarvel
