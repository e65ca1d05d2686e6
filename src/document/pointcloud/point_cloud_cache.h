#pragma once

#include "core/mutex.h"
#include "document/pointcloud/point_cloud.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>

namespace quarvel {

class Camera;

// Per-camera tie-point projections of one point cloud, loaded on demand and kept for the cameras
// used most recently (at most `capacity` lists). Depth-map runs read the lists of every camera
// pair many times from several threads: every operation holds the cache's own mutex.
class PointCloudCache {
public:
    // An empty cloud gives a cache without projections.
    PointCloudCache(std::shared_ptr<PointCloud> cloud, std::size_t capacity);

    const std::shared_ptr<PointCloud>& pointCloud() const { return cloud_; }
    // Whether the cloud holds projections for the camera's key; loads nothing.
    bool hasProjections(const std::shared_ptr<Camera>& camera) const;
    // The camera's list, never null (empty for a camera without projections). Load failures of
    // the point cloud archive pass on.
    std::shared_ptr<PointCloud::Projections> projections(const std::shared_ptr<Camera>& camera);
    // Stores the list in the point cloud (marking it modified) and in the cache.
    void setProjections(const std::shared_ptr<Camera>& camera,
                        const std::shared_ptr<PointCloud::Projections>& projections);

private:
    void remember(std::uint32_t key, const std::shared_ptr<PointCloud::Projections>& projections);

    std::shared_ptr<PointCloud> cloud_;
    std::size_t capacity_;
    mutable Mutex mutex_;
    std::list<std::uint32_t> order_;
    std::map<
        std::uint32_t,
        std::pair<std::shared_ptr<PointCloud::Projections>, std::list<std::uint32_t>::iterator>>
        entries_;
};

// Whether the records are in ascending track order, track indices compared as unsigned numbers.
bool isSortedByTrack(const PointCloud::Points& points);
bool isSortedByTrack(const PointCloud::Projections& projections);

}  // namespace quarvel
