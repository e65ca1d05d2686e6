// Hierarchical grouping of cameras by their match counts.
#include "align/camera_grouping.h"

#include "align/span_graph.h"

#include <algorithm>
#include <climits>
#include <functional>
#include <set>

namespace quarvel {

void CameraGrouping::init(std::size_t camera_count, const PairWeights& weights) {
    cameraCount = camera_count;
    pairWeights = weights;
    groups_.assign(camera_count, {});
    for (std::size_t i = 0; i < camera_count; ++i) groups_[i].push_back(i);
}

CameraGrouping::PairWeights CameraGrouping::groupWeights() const {
    constexpr std::size_t kNone = ~std::size_t(0);
    std::vector<std::size_t> group_of(cameraCount, kNone);
    for (std::size_t g = 0; g < groups_.size(); ++g)
        for (std::size_t c : groups_[g])
            if (c < cameraCount) group_of[c] = g;
    std::set<std::pair<std::size_t, std::size_t>> candidates;
    for (const auto& entry : pairWeights) {
        const std::size_t a = entry.first.first;
        const std::size_t b = entry.first.second;
        if (a >= cameraCount || b >= cameraCount) continue;
        if (group_of[a] == kNone || group_of[b] == kNone) continue;
        candidates.emplace(std::min(group_of[a], group_of[b]), std::max(group_of[a], group_of[b]));
    }
    PairWeights result;
    std::vector<std::size_t> found;
    for (const auto& pair : candidates) {
        found.clear();
        for (std::size_t u : groups_[pair.first])
            for (std::size_t v : groups_[pair.second]) {
                const auto it = pairWeights.find({u, v});
                if (it != pairWeights.end() && it->second != 0) found.push_back(it->second);
            }
        const std::size_t n = std::min<std::size_t>(10, found.size());
        std::partial_sort(found.begin(), found.begin() + n, found.end(), std::greater<>());
        std::size_t sum = 0;
        for (std::size_t i = 0; i < n; ++i) sum += found[i];
        if (sum != 0) result[pair] = sum;
    }
    return result;
}

CameraGrouping::Groups CameraGrouping::groupGroups() const {
    SpanGraph graph(groups_.size());
    for (const auto& entry : groupWeights()) {
        // Counts beyond the graph's int weights saturate instead of turning negative.
        const int w = static_cast<int>(std::min<std::size_t>(entry.second, INT_MAX));
        graph.addEdge(entry.first.first, entry.first.second, w);
    }
    return graph.starGroups();
}

void CameraGrouping::mergeGroups(const Groups& lists) {
    Groups merged(lists.size());
    for (std::size_t i = 0; i < lists.size(); ++i)
        for (std::size_t g : lists[i])
            if (g < groups_.size())
                merged[i].insert(merged[i].end(), groups_[g].begin(), groups_[g].end());
    groups_ = std::move(merged);
}

}  // namespace quarvel
