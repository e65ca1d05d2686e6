#pragma once

#include <cstdint>
#include <vector>

namespace quarvel {

// Union-find over the elements 0 to n - 1, union by rank. Paths are not shortened, so find()
// is a pure read and several threads may call it at once while nobody unites. Owned by one
// thread otherwise.
class DisjointSets {
public:
    explicit DisjointSets(int64_t n = 0);

    // Clears to n singleton sets, reusing the storage.
    void reset(int64_t n);
    int64_t find(int64_t i) const;
    // With equal ranks the root of b goes under the root of a.
    void unite(int64_t a, int64_t b);
    // Number of disjoint sets.
    int64_t setCount() const;
    int64_t size() const { return static_cast<int64_t>(parent_.size()); }

private:
    std::vector<int64_t> parent_;  // -1 for a root
    std::vector<int32_t> rank_;
};

}  // namespace quarvel
