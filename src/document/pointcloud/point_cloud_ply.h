#pragma once

#include "document/pointcloud/point_cloud.h"

#include <cstdint>
#include <istream>
#include <limits>
#include <ostream>

namespace quarvel {

class ProgressCallback;

// The binary PLY entries of the point cloud archive: "tracks.ply" (colours), "points.ply" (the
// valid points) and one projection list per camera. The writers produce little-endian binary;
// the readers also take ASCII and big-endian files with any of the PLY scalar types.
//
// The readers never trust the header's record count: it must fit in the bytes that remain in
// the stream (and in limit, the entry's size when the caller knows it) before anything is
// allocated; a stream that cannot seek must come with a limit. They return false for a malformed
// header, a count the data cannot hold or a failed stream; the caller names the archive in its
// error.

// Throws null_point_cloud_tracks for null, std::runtime_error
// "tracks_export_ply(): incorrect color type" for 64-bit integer or unknown colour types.
void writeTracksPly(const PointCloud::Tracks* tracks,
                    const ProgressCallback& progress,
                    std::ostream& out);
// Only valid points are written; the w column appears when any point has w other than 1.
void writePointsPly(const PointCloud::Points* points,
                    const ProgressCallback& progress,
                    std::ostream& out);
// The size column appears when any size is not exactly 0, keypoint when with_keypoint is set.
void writeProjectionsPly(const PointCloud::Projections* projections,
                         std::ostream& out,
                         bool with_keypoint);

[[nodiscard]] bool readTracksPly(PointCloud::Tracks* tracks,
                                 const ProgressCallback& progress,
                                 std::istream& in,
                                 uint64_t limit = std::numeric_limits<uint64_t>::max());
[[nodiscard]] bool readPointsPly(PointCloud::Points* points,
                                 const ProgressCallback& progress,
                                 std::istream& in,
                                 uint64_t limit = std::numeric_limits<uint64_t>::max());
[[nodiscard]] bool readProjectionsPly(PointCloud::Projections* projections,
                                      std::istream& in,
                                      uint64_t limit = std::numeric_limits<uint64_t>::max());

}  // namespace quarvel
