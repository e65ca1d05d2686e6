#include "dense/depthmaps/camera_pair_graph.h"

#include "document/camera.h"
#include "document/frame.h"
#include "document/pointcloud/point_cloud.h"
#include "document/pointcloud/point_cloud_cache.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace quarvel {

bool regionIsEmpty(const oriented_bbox3<double>& region) {
    return region.size[0] == 0 && region.size[1] == 0 && region.size[2] == 0;
}

bool regionContains(const oriented_bbox3<double>& region, const vector3<double>& point) {
    const vector3<double> d = point - region.center;
    for (int k = 0; k < 3; ++k) {
        const double local = region.rotation(0, k) * d[0] + region.rotation(1, k) * d[1] +
                             region.rotation(2, k) * d[2];
        // Written so that a NaN coordinate is outside.
        if (!(local >= -region.size[k] * 0.5 && local <= region.size[k] * 0.5)) return false;
    }
    return true;
}

namespace {

// Rows of counters per block: a build never holds more than this many rows of n counters.
constexpr std::size_t kBlockRows = 1024;

}  // namespace

void CameraPairGraph::build(const std::shared_ptr<Frame>& frame,
                            const std::set<std::uint32_t>& keys,
                            PointCloudCache& cache,
                            const oriented_bbox3<double>& region) {
    counts.clear();
    if (&keys != &cameraKeys) cameraKeys = keys;
    if (!frame) return;
    const std::vector<std::shared_ptr<Camera>> cameras = frame->camerasByKeys(keys);
    const std::size_t n = cameras.size();
    const std::shared_ptr<PointCloud> cloud = frame->pointCloud();
    if (!cloud) return;
    const std::uint64_t track_count = cloud->trackCount();
    const std::shared_ptr<PointCloud::Points> points = cloud->points();
    if (!points) return;

    const bool whole_space = regionIsEmpty(region);
    std::vector<unsigned char> marked(track_count, 0);
    for (const PointCloud::Point& p : points->data) {
        if (!(p.flags & 1) || p.w == 0) continue;
        if (!whole_space && !regionContains(region, vector3<double>(p.x, p.y, p.z))) continue;
        if (p.track < track_count) marked[p.track] = 1;
    }

    // (track, camera index), sorted so that the observations of one track are adjacent.
    std::vector<std::pair<std::int32_t, std::int32_t>> observations;
    for (std::size_t j = 0; j < n; ++j) {
        if (!cache.hasProjections(cameras[j])) continue;
        const std::shared_ptr<PointCloud::Projections> list = cache.projections(cameras[j]);
        if (!list) continue;
        for (const PointCloud::Projection& q : list->data) {
            const auto track = static_cast<std::uint32_t>(q.track);
            if (track < track_count && marked[track])
                observations.emplace_back(q.track, static_cast<std::int32_t>(j));
        }
    }
    std::sort(observations.begin(), observations.end());

    const std::size_t m = observations.size();
    std::vector<int> counters;
    for (std::size_t block_start = 0; block_start < n; block_start += kBlockRows) {
        const std::size_t rows = std::min(kBlockRows, n - block_start);
        counters.assign(rows * n, 0);
        for (std::size_t l = 0; l + 1 < m; ++l) {
            const auto i = static_cast<std::size_t>(observations[l].second);
            if (i < block_start || i >= block_start + rows) continue;
            const std::int32_t track = observations[l].first;
            for (std::size_t k = l + 1; k < m && observations[k].first == track; ++k) {
                const auto j = static_cast<std::size_t>(observations[k].second);
                if (i < j) ++counters[(i - block_start) * n + j];
            }
        }
        for (std::size_t r = 0; r < rows; ++r) {
            const std::size_t i = block_start + r;
            for (std::size_t j = i + 1; j < n; ++j) {
                const int c = counters[r * n + j];
                if (c == 0) continue;
                auto a = static_cast<std::uint32_t>(cameras[i]->key());
                auto b = static_cast<std::uint32_t>(cameras[j]->key());
                if (b < a) std::swap(a, b);
                counts[{a, b}] = c;
            }
        }
    }
}

int CameraPairGraph::matchCount(std::uint32_t key1, std::uint32_t key2) const {
    if (key2 < key1) std::swap(key1, key2);
    auto found = counts.find({key1, key2});
    return found == counts.end() ? 0 : found->second;
}

int CameraPairGraph::maxMatchCountAmong(std::uint32_t key,
                                        const std::set<std::uint32_t>& keys) const {
    int best = 0;
    for (std::uint32_t other : keys) {
        if (other == key) continue;
        best = std::max(best, matchCount(key, other));
    }
    return best;
}

}  // namespace quarvel
