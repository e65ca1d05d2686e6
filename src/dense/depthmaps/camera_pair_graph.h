#pragma once

#include "core/bbox.h"
#include "document/element_list.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <utility>

namespace quarvel {

class Frame;
class PointCloudCache;

// For every unordered pair of cameras, the number of tie-point tracks both observe, counting
// only valid points inside the region. Built once per depth-map run on the planning thread and
// read-only afterwards, so lookups from many threads need no lock.
class CameraPairGraph {
public:
    // (smaller key, larger key) -> shared tracks; only pairs with at least one are present.
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> counts;
    std::set<std::uint32_t> cameraKeys;

    // Rebuilds the graph for the cameras with these keys. A region of three zero sizes admits
    // every point. Load failures of the point cloud pass on, leaving the counts cleared.
    void build(const std::shared_ptr<Frame>& frame,
               const std::set<std::uint32_t>& keys,
               PointCloudCache& cache,
               const oriented_bbox3<double>& region);

    int matchCount(std::uint32_t key1, std::uint32_t key2) const;
    // Largest count of `key` with any other key of the set; 0 without one.
    int maxMatchCountAmong(std::uint32_t key, const std::set<std::uint32_t>& keys) const;
    int maxMatchCount(std::uint32_t key) const { return maxMatchCountAmong(key, cameraKeys); }
};

// Whether the region has no extent at all (all three sizes exactly 0), meaning "no region".
bool regionIsEmpty(const oriented_bbox3<double>& region);
// Whether a chunk point lies in the region box, faces included.
bool regionContains(const oriented_bbox3<double>& region, const vector3<double>& point);

}  // namespace quarvel
