#pragma once

#include <cstddef>
#include <map>
#include <utility>
#include <vector>

namespace quarvel {

// Gathers cameras into groups strongly connected by matches: starts from one group per camera
// and merges groups along the stars of the maximum spanning forest of the group graph, where two
// groups weigh the sum of the ten strongest camera pairs between them.
class CameraGrouping {
public:
    using PairWeights = std::map<std::pair<std::size_t, std::size_t>, std::size_t>;
    using Groups = std::vector<std::vector<std::size_t>>;

    // Weights are expected under both orders of each camera pair.
    void init(std::size_t camera_count, const PairWeights& weights);
    // Group pairs (first not greater than second) with a non-zero weight.
    PairWeights groupWeights() const;
    // Lists of current group indices, one per star, centre first.
    Groups groupGroups() const;
    // New group i joins, in list order, the current groups the i-th list names; every index
    // must be below the current group count.
    void mergeGroups(const Groups& lists);
    const Groups& groups() const { return groups_; }

    std::size_t cameraCount = 0;
    PairWeights pairWeights;

private:
    Groups groups_;
};

}  // namespace quarvel
