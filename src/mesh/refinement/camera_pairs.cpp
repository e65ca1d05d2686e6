#include "mesh/refinement/camera_pairs.h"

#include "core/exceptions.h"
#include "document/camera.h"
#include "document/frame.h"
#include "document/pointcloud/point_cloud.h"

#include <algorithm>
#include <iterator>
#include <unordered_map>
#include <utility>

namespace quarvel {
namespace refinement {

namespace {

constexpr std::size_t kMaxPartners = 4;
// A partner past the second best is taken when it shares at least this share of the second
// best's points.
constexpr double kPartnerShare = 0.5;

// The track ids of a camera's projections, ascending (stored lists are sorted by track, but a
// list read from a file is not trusted to be).
std::vector<std::int32_t> sortedTracks(const PointCloud::Projections& projections) {
    std::vector<std::int32_t> tracks;
    tracks.reserve(projections.data.size());
    for (const PointCloud::Projection& p : projections.data) tracks.push_back(p.track);
    std::sort(tracks.begin(), tracks.end());
    return tracks;
}

}  // namespace

CameraKeyMap selectCameraPairs(const Frame& frame, const std::vector<std::uint32_t>& cameraKeys) {
    const std::shared_ptr<PointCloud> cloud = frame.pointCloud();
    if (!cloud) throw null_point_cloud();
    const std::shared_ptr<PointCloud::Points> points = cloud->points();

    // Valid points by track id.
    std::unordered_map<std::int32_t, bool> valid_track;
    if (points) {
        valid_track.reserve(points->data.size());
        for (const PointCloud::Point& p : points->data)
            valid_track[static_cast<std::int32_t>(p.track)] = (p.flags & 1u) != 0;
    }

    // The usable cameras' track lists, loaded once each; an empty slot for a camera that cannot
    // take part.
    const auto n = static_cast<std::int64_t>(cameraKeys.size());
    std::vector<std::shared_ptr<const std::vector<std::int32_t>>> tracks(cameraKeys.size());
    StoredException failure;
#pragma omp parallel for schedule(dynamic)
    for (std::int64_t i = 0; i < n; ++i) {
        if (failure.hasException()) continue;
        try {
            const std::uint32_t key = cameraKeys[static_cast<std::size_t>(i)];
            const std::shared_ptr<Camera> camera = frame.camera(static_cast<int>(key));
            if (!camera || !points) continue;
            const std::shared_ptr<CameraBase> base = camera->base();
            if (!base || !base->isAligned()) continue;
            const std::shared_ptr<PointCloud::Projections> projections =
                cloud->projectionsByKey(key, false);
            if (!projections) continue;
            tracks[static_cast<std::size_t>(i)] =
                std::make_shared<const std::vector<std::int32_t>>(sortedTracks(*projections));
        } catch (const std::exception& e) {
            failure.store(e);
        } catch (...) {
            failure.storeUnknown();
        }
    }
    failure.rethrow();

    std::vector<std::vector<std::uint32_t>> chosen(cameraKeys.size());
#pragma omp parallel for schedule(static)
    for (std::int64_t i = 0; i < n; ++i) {
        const auto& own = tracks[static_cast<std::size_t>(i)];
        if (!own) continue;
        // Only the valid points of this camera can be shared.
        std::vector<std::int32_t> usable;
        usable.reserve(own->size());
        for (std::int32_t t : *own) {
            const auto found = valid_track.find(t);
            if (found != valid_track.end() && found->second) usable.push_back(t);
        }
        std::vector<std::pair<std::uint32_t, std::uint64_t>> candidates;
        for (std::int64_t j = 0; j < n; ++j) {
            const auto& other = tracks[static_cast<std::size_t>(j)];
            const std::uint32_t key = cameraKeys[static_cast<std::size_t>(j)];
            if (!other || key == cameraKeys[static_cast<std::size_t>(i)]) continue;
            std::uint64_t shared = 0;
            auto a = usable.begin();
            auto b = other->begin();
            while (a != usable.end() && b != other->end()) {
                if (*a < *b) {
                    ++a;
                } else if (*b < *a) {
                    ++b;
                } else {
                    ++shared;
                    ++a;
                    ++b;
                }
            }
            candidates.emplace_back(key, shared);
        }
        // Equal counts in key order, so the choice does not depend on the list order.
        std::stable_sort(candidates.begin(), candidates.end(), [](const auto& x, const auto& y) {
            return x.second > y.second;
        });
        std::vector<std::uint32_t>& taken = chosen[static_cast<std::size_t>(i)];
        for (std::size_t k = 0; k < candidates.size() && k < kMaxPartners; ++k) {
            if (k >= 2 && static_cast<double>(candidates[k].second) <
                              kPartnerShare * static_cast<double>(candidates[1].second))
                continue;
            taken.push_back(candidates[k].first);
        }
        std::sort(taken.begin(), taken.end());
    }

    CameraKeyMap pairs;
    for (std::size_t i = 0; i < cameraKeys.size(); ++i) pairs[cameraKeys[i]] = chosen[i];
    return pairs;
}

std::vector<std::uint32_t> widenFaces(const AdjacencyMesh& topology,
                                      const std::vector<std::uint32_t>& seen) {
    std::vector<std::uint32_t> result;
    result.reserve(seen.size() * 4);
    for (std::uint32_t f : seen) {
        if (f >= topology.faces.size()) continue;
        result.push_back(f);
        for (int e = 0; e < 3; ++e)
            forEachFaceAcrossEdge(
                topology, f, e, [&](std::uint32_t g, int /*slot*/) { result.push_back(g); });
    }
    std::sort(result.begin(), result.end());
    result.erase(std::unique(result.begin(), result.end()), result.end());
    return result;
}

CameraKeyMap pairFaceSets(std::uint32_t reference,
                          const CameraKeyMap& pairs,
                          const CameraKeyMap& visibleFaces) {
    CameraKeyMap result;
    const auto partners = pairs.find(reference);
    if (partners == pairs.end()) return result;
    const auto own = visibleFaces.find(reference);
    for (std::uint32_t p : partners->second) {
        std::vector<std::uint32_t>& shared = result[p];
        const auto other = visibleFaces.find(p);
        if (own == visibleFaces.end() || other == visibleFaces.end()) continue;
        std::set_intersection(own->second.begin(),
                              own->second.end(),
                              other->second.begin(),
                              other->second.end(),
                              std::back_inserter(shared));
    }
    return result;
}

}  // namespace refinement
}  // namespace quarvel
