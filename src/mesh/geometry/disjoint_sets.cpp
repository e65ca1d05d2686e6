#include "mesh/geometry/disjoint_sets.h"

#include <algorithm>

namespace quarvel {

DisjointSets::DisjointSets(int64_t n) {
    reset(n);
}

void DisjointSets::reset(int64_t n) {
    parent_.assign(static_cast<size_t>(std::max<int64_t>(n, 0)), -1);
    rank_.assign(parent_.size(), 0);
}

int64_t DisjointSets::find(int64_t i) const {
    while (parent_[static_cast<size_t>(i)] != -1) i = parent_[static_cast<size_t>(i)];
    return i;
}

void DisjointSets::unite(int64_t a, int64_t b) {
    const int64_t ra = find(a), rb = find(b);
    if (ra == rb) return;
    int32_t& rank_a = rank_[static_cast<size_t>(ra)];
    const int32_t rank_b = rank_[static_cast<size_t>(rb)];
    if (rank_a == rank_b) {
        parent_[static_cast<size_t>(rb)] = ra;
        ++rank_a;
    } else if (rank_a < rank_b) {
        parent_[static_cast<size_t>(ra)] = rb;
    } else {
        parent_[static_cast<size_t>(rb)] = ra;
    }
}

int64_t DisjointSets::setCount() const {
    return std::count(parent_.begin(), parent_.end(), int64_t(-1));
}

}  // namespace quarvel
