#include "dense/depthmaps/common_points.h"

#include "core/exceptions.h"
#include "dense/depthmaps/camera_pair_graph.h"
#include "document/camera.h"
#include "document/marker.h"
#include "document/pointcloud/point_cloud_cache.h"

#include <cstdint>

namespace quarvel {

void commonTiePoints(const std::shared_ptr<Camera>& camera1,
                     const std::shared_ptr<Camera>& camera2,
                     PointCloudCache& cache,
                     const oriented_bbox3<double>& region,
                     std::vector<vector3<float>>& out,
                     const TrackPointTable& track_points) {
    out.clear();
    if (!camera1 || !camera2) throw null_camera();
    if (!cache.hasProjections(camera1) || !cache.hasProjections(camera2)) return;
    const std::shared_ptr<PointCloud::Projections> list1 = cache.projections(camera1);
    const std::shared_ptr<PointCloud::Projections> list2 = cache.projections(camera2);
    if (!list1 || !list2 || list1->data.empty() || list2->data.empty()) return;

    // One merge pass over the two lists, both in ascending track order.
    std::vector<std::uint32_t> common;
    const auto& a = list1->data;
    const auto& b = list2->data;
    std::size_t cursor = 0;
    for (const PointCloud::Projection& p : a) {
        const auto track = static_cast<std::uint32_t>(p.track);
        while (cursor < b.size() && static_cast<std::uint32_t>(b[cursor].track) < track) ++cursor;
        if (cursor == b.size()) break;
        if (static_cast<std::uint32_t>(b[cursor].track) == track) common.push_back(track);
    }

    const bool whole_space = regionIsEmpty(region);
    for (std::uint32_t t : common) {
        if (t >= track_points.size() || !track_points[t].second) continue;
        const vector3<float>& p = track_points[t].first;
        if (!whole_space && !regionContains(region, vector3<double>(p[0], p[1], p[2]))) continue;
        out.push_back(p);
    }
}

bool commonMarkerPoints(const std::shared_ptr<Camera>& camera1,
                        const std::shared_ptr<Camera>& camera2,
                        const oriented_bbox3<double>& region,
                        std::vector<vector3<float>>& out,
                        const std::vector<std::shared_ptr<Marker>>& markers) {
    out.clear();
    if (!camera1 || !camera2) return false;
    for (const std::shared_ptr<Marker>& marker : markers) {
        if (!marker || !marker->hasProjectionByCamera(camera1) ||
            !marker->hasProjectionByCamera(camera2))
            continue;
        vector3<double> position;
        if (!marker->triangulate(position)) continue;
        if (!regionContains(region, position)) continue;
        out.push_back(vector3<float>(static_cast<float>(position[0]),
                                     static_cast<float>(position[1]),
                                     static_cast<float>(position[2])));
    }
    return true;
}

}  // namespace quarvel
