#include "document/pointcloud/tie_point_thinning.h"

#include "core/exceptions.h"
#include "core/progress.h"
#include "document/camera.h"
#include "document/frame.h"
#include "document/meta_data.h"
#include "document/pointcloud/matching_params.h"
#include "document/pointcloud/point_cloud.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <iostream>
#include <string>
#include <vector>

namespace quarvel {

namespace {

constexpr int kGrid = 16;
constexpr int kCells = kGrid * kGrid;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::max(
        0.0, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

// The grid cell of a pixel position, or -1 outside the grid. The division runs in single
// precision and truncates toward zero, so -0.5 still lands in the first column; NaN positions
// fall outside.
int gridCell(float x, float y, float width, float height) {
    const float column = static_cast<float>(kGrid) * x / width;
    const float row = static_cast<float>(kGrid) * y / height;
    if (!(column > -1.0f && column < static_cast<float>(kGrid))) return -1;
    if (!(row > -1.0f && row < static_cast<float>(kGrid))) return -1;
    return static_cast<int>(column) + kGrid * static_cast<int>(row);
}

uint64_t trackCountOf(const PointCloud::Tracks& tracks) {
    // size() counts whole elements and is 0 for a colour format without a sample size.
    return tracks.colors.size();
}

}  // namespace

std::shared_ptr<PointCloud> thinTiePoints(const Frame& frame,
                                          const std::shared_ptr<PointCloud>& pointCloud,
                                          int limit) {
    if (!pointCloud) throw null_point_cloud();
    const std::shared_ptr<PointCloud::Tracks> tracks = pointCloud->tracks();
    if (!tracks) return nullptr;
    const uint64_t T = trackCountOf(*tracks);

    std::vector<uint8_t> selected(static_cast<size_t>(T), 0);
    std::vector<float> weight(static_cast<size_t>(T), 0.0f);

    struct Photo {
        uint32_t key;
        size_t position;
        size_t count;
        std::shared_ptr<PointCloud::Projections> projections;
    };
    std::vector<Photo> photos;
    for (uint32_t key : pointCloud->cameraKeys()) {
        auto list = pointCloud->projectionsByKey(key, false);
        const size_t count = list ? list->data.size() : 0;
        if (list)
            for (const PointCloud::Projection& p : list->data) {
                const uint32_t t = static_cast<uint32_t>(p.track);
                if (t < T) weight[t] += p.size == 0.0f ? 1.0f : 1.0f / p.size;
            }
        photos.push_back({key, photos.size(), count, std::move(list)});
    }
    std::sort(photos.begin(), photos.end(), [](const Photo& a, const Photo& b) {
        return a.count != b.count ? a.count < b.count : a.position < b.position;
    });

    const auto start = std::chrono::steady_clock::now();
    std::array<std::vector<std::pair<float, uint32_t>>, kCells> candidates;
    std::array<int64_t, kCells> taken{};
    std::array<bool, kCells> closed{};
    std::vector<int64_t> demands;
    demands.reserve(kCells);
    for (const Photo& photo : photos) {
        const auto camera = frame.camera(static_cast<int>(photo.key));
        if (!camera || !photo.projections || photo.projections->data.empty()) continue;
        const uint64_t width = camera->imageWidth();
        const uint64_t height = camera->imageHeight();
        // A photo of unknown size has no grid to place its tracks in.
        if (width == 0 || height == 0) continue;

        for (auto& list : candidates) list.clear();
        taken.fill(0);
        closed.fill(false);
        for (const PointCloud::Projection& p : photo.projections->data) {
            const uint32_t t = static_cast<uint32_t>(p.track);
            if (t >= T) continue;
            const int cell =
                gridCell(p.x, p.y, static_cast<float>(width), static_cast<float>(height));
            if (cell < 0) continue;
            if (selected[t]) {
                ++taken[cell];
            } else {
                candidates[cell].emplace_back(weight[t], t);
            }
        }
        for (auto& list : candidates)
            std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
                return a.first < b.first;
            });

        // Water filling: the level is the most tracks any cell may hold so that the open cells
        // share what the closed (already full) cells leave of the limit.
        int64_t level = static_cast<int64_t>(photo.projections->data.size());
        for (;;) {
            int64_t quota = limit;
            for (int c = 0; c < kCells; ++c)
                if (closed[c]) quota -= taken[c];
            if (quota < 0) break;
            demands.clear();
            for (int c = 0; c < kCells; ++c)
                if (!closed[c])
                    demands.push_back(static_cast<int64_t>(candidates[c].size()) + taken[c]);
            std::sort(demands.begin(), demands.end());
            const int64_t m = static_cast<int64_t>(demands.size());
            int64_t sum = 0;
            for (int64_t i = 0; i < m; ++i) {
                const int64_t rest = m - i;
                if (quota < sum + rest * demands[static_cast<size_t>(i)]) {
                    level = (quota - sum) / rest;
                    break;
                }
                sum += demands[static_cast<size_t>(i)];
            }
            bool closed_any = false;
            for (int c = 0; c < kCells; ++c)
                if (!closed[c] && taken[c] > level) {
                    closed[c] = true;
                    closed_any = true;
                }
            if (!closed_any) break;
        }

        for (int c = 0; c < kCells; ++c) {
            int64_t count = taken[c];
            auto& list = candidates[c];
            for (auto it = list.rbegin(); it != list.rend() && count < level; ++it) {
                selected[it->second] = 1;
                ++count;
            }
        }
    }

    std::vector<uint32_t> kept;
    for (uint64_t t = 0; t < T; ++t)
        if (selected[t]) kept.push_back(static_cast<uint32_t>(t));
    std::cout << "selected " << kept.size() << " tracks out of " << T << " in "
              << secondsSince(start) << " sec" << std::endl;
    return PointCloud::subset(*pointCloud, kept);
}

void finishTiePoints(const MatchingParams& params,
                     const Frame& frame,
                     std::shared_ptr<PointCloud>& pointCloud) {
    if (!pointCloud) throw null_point_cloud();
    if (const auto tracks = pointCloud->tracks()) {
        const uint64_t T = trackCountOf(*tracks);
        uint64_t P = 0;
        for (uint32_t key : pointCloud->cameraKeys())
            if (const auto list = pointCloud->projectionsByKey(key, false)) P += list->data.size();
        // An empty run reports an average of 0 rather than dividing by zero.
        const double average = T == 0 ? 0.0 : static_cast<double>(P) / static_cast<double>(T);
        std::cout << "generated " << T << " tie points, " << average << " average projections"
                  << std::endl;
    }

    const std::shared_ptr<MetaData> old_meta = pointCloud->meta();
    auto meta = old_meta ? std::make_shared<MetaData>(*old_meta) : std::make_shared<MetaData>();
    meta->setValue("match/match_downscale", std::to_string(params.downscale));
    meta->setValue("match/match_preselection_generic",
                   std::string(params.genericPreselection ? "true" : "false"));
    meta->setValue("match/match_point_limit", std::to_string(params.keypointLimit));
    meta->setValue("match/match_tiepoint_limit", std::to_string(params.tiepointLimit));
    pointCloud->setMeta(meta);

    pointCloud->update(ProgressCallback());
    pointCloud->sortByTrack();

    if (params.tiepointLimit != 0)
        pointCloud = thinTiePoints(frame, pointCloud, params.tiepointLimit);
}

}  // namespace quarvel
