#include "dense/best_neighbors.h"

#include "core/exceptions.h"
#include "document/camera.h"
#include "document/frame.h"
#include "document/pointcloud/point_cloud_cache.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace quarvel {

namespace {

// Tracks that two projection lists, each in ascending track order, have in common.
int sharedTracks(const PointCloud::Projections& a, const PointCloud::Projections& b) {
    int count = 0;
    std::size_t j = 0;
    for (const PointCloud::Projection& p : a.data) {
        const auto track = static_cast<std::uint32_t>(p.track);
        while (j < b.data.size() && static_cast<std::uint32_t>(b.data[j].track) < track) ++j;
        if (j == b.data.size()) break;
        if (static_cast<std::uint32_t>(b.data[j].track) == track) ++count;
    }
    return count;
}

bool isAligned(const std::shared_ptr<Camera>& camera) {
    const std::shared_ptr<CameraBase> base = camera ? camera->base() : nullptr;
    return base && base->isAligned();
}

}  // namespace

std::set<std::uint32_t> selectBestNeighbors(const std::shared_ptr<Frame>& frame,
                                            const std::shared_ptr<Camera>& reference,
                                            const std::set<std::uint32_t>& candidates,
                                            PointCloudCache& cache,
                                            int maximum) {
    std::set<std::uint32_t> result;
    if (!frame) throw null_frame();
    if (!reference) throw null_camera();
    if (maximum == 0 || !frame->pointCloud() || !isAligned(reference) ||
        !cache.hasProjections(reference))
        return result;
    const std::shared_ptr<PointCloud::Projections> own = cache.projections(reference);
    std::vector<std::pair<int, std::uint32_t>> ranked;  // (-shared tracks, key)
    for (const std::shared_ptr<Camera>& camera : frame->camerasByKeys(candidates)) {
        if (camera == reference || !isAligned(camera) || !cache.hasProjections(camera)) continue;
        ranked.emplace_back(-sharedTracks(*own, *cache.projections(camera)),
                            static_cast<std::uint32_t>(camera->key()));
    }
    std::sort(ranked.begin(), ranked.end());
    const std::size_t keep =
        maximum < 0 ? ranked.size() : std::min(ranked.size(), static_cast<std::size_t>(maximum));
    for (std::size_t i = 0; i < keep; ++i) result.insert(ranked[i].second);
    return result;
}

}  // namespace quarvel
