#include "document/pointcloud/point_cloud_cache.h"

#include "core/exceptions.h"
#include "document/camera.h"

#include <utility>

namespace quarvel {

PointCloudCache::PointCloudCache(std::shared_ptr<PointCloud> cloud, std::size_t capacity)
    : cloud_(std::move(cloud)), capacity_(capacity) {}

bool PointCloudCache::hasProjections(const std::shared_ptr<Camera>& camera) const {
    if (!camera) throw null_camera();
    MutexLock lock(mutex_);
    return cloud_ && cloud_->hasProjections(static_cast<std::uint32_t>(camera->key()));
}

std::shared_ptr<PointCloud::Projections> PointCloudCache::projections(
    const std::shared_ptr<Camera>& camera) {
    if (!camera) throw null_camera();
    const auto key = static_cast<std::uint32_t>(camera->key());
    MutexLock lock(mutex_);
    auto found = entries_.find(key);
    if (found != entries_.end()) {
        order_.splice(order_.end(), order_, found->second.second);
        return found->second.first;
    }
    std::shared_ptr<PointCloud::Projections> list;
    // keep = false: a pass over every camera of a large chunk does not pin all lists in the
    // cloud; this cache bounds what stays in memory.
    if (cloud_) list = cloud_->projectionsByKey(key, false);
    if (!list) list = std::make_shared<PointCloud::Projections>();
    remember(key, list);
    return list;
}

void PointCloudCache::setProjections(const std::shared_ptr<Camera>& camera,
                                     const std::shared_ptr<PointCloud::Projections>& projections) {
    if (!camera) throw null_camera();
    const auto key = static_cast<std::uint32_t>(camera->key());
    MutexLock lock(mutex_);
    if (cloud_) cloud_->setProjections(key, projections);
    auto found = entries_.find(key);
    if (found != entries_.end()) {
        order_.erase(found->second.second);
        entries_.erase(found);
    }
    remember(key, projections);
}

void PointCloudCache::remember(std::uint32_t key,
                               const std::shared_ptr<PointCloud::Projections>& projections) {
    if (capacity_ == 0) return;
    while (entries_.size() >= capacity_ && !order_.empty()) {
        entries_.erase(order_.front());
        order_.pop_front();
    }
    auto position = order_.insert(order_.end(), key);
    entries_.emplace(key, std::make_pair(projections, position));
}

bool isSortedByTrack(const PointCloud::Points& points) {
    for (std::size_t i = 1; i < points.data.size(); ++i)
        if (points.data[i].track < points.data[i - 1].track) return false;
    return true;
}

bool isSortedByTrack(const PointCloud::Projections& projections) {
    for (std::size_t i = 1; i < projections.data.size(); ++i)
        if (static_cast<std::uint32_t>(projections.data[i].track) <
            static_cast<std::uint32_t>(projections.data[i - 1].track))
            return false;
    return true;
}

}  // namespace quarvel
