#include "align/tree_matchers.h"

#include "align/detail/hamming.h"
#include "core/exceptions.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cstring>
#include <functional>
#include <limits>
#include <numeric>
#include <random>
#include <stdexcept>
#include <utility>

namespace quarvel {
namespace feat {

namespace {

// The best-bin-first queue: smallest distance first. Emptied, never freed, between queries.
template <class Distance, class Index>
class SearchQueue {
public:
    SearchQueue() { entries_.reserve(512); }
    void clear() { entries_.clear(); }
    bool empty() const { return entries_.empty(); }
    void push(Distance d, Index i) {
        entries_.emplace_back(d, i);
        std::push_heap(entries_.begin(), entries_.end(), Greater());
    }
    std::pair<Distance, Index> top() const { return entries_.front(); }
    std::pair<Distance, Index> pop() {
        std::pop_heap(entries_.begin(), entries_.end(), Greater());
        const auto e = entries_.back();
        entries_.pop_back();
        return e;
    }

private:
    struct Greater {
        bool operator()(const std::pair<Distance, Index>& a,
                        const std::pair<Distance, Index>& b) const {
            return a.first > b.first;
        }
    };
    std::vector<std::pair<Distance, Index>> entries_;
};

float squaredDistance(const float* a, const float* b, int dimension) {
    float d = 0.0f;
    for (int k = 0; k < dimension; ++k) {
        const float e = a[k] - b[k];
        d += e * e;
    }
    return d;
}

// The squared distance, abandoned (returning at least limit) once a block of four has reached
// limit.
float squaredDistanceBelow(const float* a, const float* b, int dimension, float limit) {
    float d = 0.0f;
    int k = 0;
    for (; k + 4 <= dimension; k += 4) {
        const float d0 = a[k] - b[k];
        const float d1 = a[k + 1] - b[k + 1];
        const float d2 = a[k + 2] - b[k + 2];
        const float d3 = a[k + 3] - b[k + 3];
        d += d0 * d0 + d1 * d1 + d2 * d2 + d3 * d3;
        if (d >= limit) return d;
    }
    for (; k < dimension; ++k) {
        const float e = a[k] - b[k];
        d += e * e;
    }
    return d;
}

// Runs a matcher's block search over count queries of stride elements: sequentially with one
// scratch, or on all threads in chunks of 10 queries with one scratch per thread. The first
// exception is raised after the loop.
template <class Element>
void runBlocks(abstract_matcher& matcher,
               const Element* queries,
               int stride,
               int count,
               int* result,
               bool parallel) {
    if (count <= 0) return;
    if (!parallel) {
        const std::unique_ptr<MatchScratch> scratch = matcher.makeScratch();
        matcher.matchBlock(queries, stride, count, result, scratch.get());
        return;
    }
    StoredException failure;
#pragma omp parallel if (count > 32)
    {
        std::unique_ptr<MatchScratch> scratch;
        try {
            scratch = matcher.makeScratch();
        } catch (const std::exception& e) {
            failure.store(e);
        }
#pragma omp for schedule(dynamic, 10)
        for (std::int64_t i = 0; i < count; ++i) {
            if (failure.hasException()) continue;
            try {
                matcher.matchBlock(queries + i * stride, stride, 1, result + i, scratch.get());
            } catch (const std::exception& e) {
                failure.store(e);
            } catch (...) {
                failure.storeUnknown();
            }
        }
    }
    failure.rethrow();
}

template <bool Hardware>
__attribute__((always_inline)) inline uint32_t rowDistance(const uint8_t* a,
                                                           const uint8_t* b,
                                                           int size) {
    return size == 64 ? detail::hamming64<Hardware>(a, b) : detail::hamming<Hardware>(a, b, size);
}

// For each of count rows (train indices in members) the number of its nearest centre, the lower
// number among equals.
template <bool Hardware>
__attribute__((always_inline)) inline void assignToCentres(const uint8_t* data,
                                                           uint64_t size,
                                                           const int32_t* members,
                                                           uint64_t count,
                                                           const uint64_t* centres,
                                                           size_t centre_count,
                                                           int32_t* assignment) {
    const int row_size = static_cast<int>(size);
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* r = data + static_cast<uint64_t>(members[i]) * size;
        uint32_t best = std::numeric_limits<uint32_t>::max();
        for (size_t k = 0; k < centre_count; ++k) {
            const uint32_t d = rowDistance<Hardware>(r, data + centres[k] * size, row_size);
            if (d < best) {
                best = d;
                assignment[i] = static_cast<int32_t>(k);
            }
        }
    }
}

__attribute__((target("popcnt"))) void assignToCentresPopcnt(const uint8_t* data,
                                                             uint64_t size,
                                                             const int32_t* members,
                                                             uint64_t count,
                                                             const uint64_t* centres,
                                                             size_t centre_count,
                                                             int32_t* assignment) {
    assignToCentres<true>(data, size, members, count, centres, centre_count, assignment);
}

void assignToCentresPlain(const uint8_t* data,
                          uint64_t size,
                          const int32_t* members,
                          uint64_t count,
                          const uint64_t* centres,
                          size_t centre_count,
                          int32_t* assignment) {
    assignToCentres<false>(data, size, members, count, centres, centre_count, assignment);
}

struct KDScratch : MatchScratch {
    SearchQueue<float, int32_t> queue;
};

// Visit marks carry the stamp of the query that set them, so they are never cleared between
// queries; the stamp grows by one per query over the scratch's whole life.
struct RKDScratch : MatchScratch {
    SearchQueue<float, int32_t> queue;
    std::vector<int32_t> marks;
    int32_t stamp = 0;
};

// The clustering-tree search keeps one bit per train row instead of a stamp: the whole set
// (2.5 KB for 20000 rows) stays in the first-level cache, where the scattered look-ups of a
// stamp array missed, and clearing it per query costs less than one leaf.
struct HCScratch : MatchScratch {
    SearchQueue<uint32_t, uint64_t> queue;
    std::vector<uint64_t> visited;
};

// The scratch of the given type: the caller's, or a new one kept in own.
template <class Scratch, class Matcher>
Scratch& scratchOf(const Matcher& matcher,
                   MatchScratch* given,
                   std::unique_ptr<MatchScratch>& own) {
    if (auto* s = dynamic_cast<Scratch*>(given)) return *s;
    own = matcher.makeScratch();
    return *static_cast<Scratch*>(own.get());
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void KDTree::layout(int n) {
    const int index = static_cast<int>(nodes_.size());
    Node node;
    node.count = n;
    nodes_.push_back(node);
    if (n <= 1) return;
    const int left_count = (n + 1) / 2;
    nodes_[static_cast<size_t>(index)].left = static_cast<int32_t>(nodes_.size());
    layout(left_count);
    nodes_[static_cast<size_t>(index)].right = static_cast<int32_t>(nodes_.size());
    layout(n - left_count);
}

void KDTree::splitNode(Node& node, std::vector<int32_t>& perm) {
    const int n = node.count;
    const int s = node.start;
    int best_dim = 0;
    double best = 0.0;
    for (int d = 0; d < dimension_; ++d) {
        double sum = 0.0;
        double squares = 0.0;
        for (int i = 0; i < n; ++i) {
            const double v = data_[static_cast<size_t>(perm[static_cast<size_t>(s + i)]) *
                                       static_cast<size_t>(dimension_) +
                                   static_cast<size_t>(d)];
            sum += v;
            squares += v * v;
        }
        const double score = squares - sum * sum / n;
        if (score > best) {
            best = score;
            best_dim = d;
        }
    }
    const int m = (n + 1) / 2;
    std::vector<int32_t> order(perm.begin() + s, perm.begin() + s + n);
    auto value = [&](int32_t train) {
        return data_[static_cast<size_t>(train) * static_cast<size_t>(dimension_) +
                     static_cast<size_t>(best_dim)];
    };
    std::nth_element(order.begin(), order.begin() + m, order.end(), [&](int32_t a, int32_t b) {
        return value(a) < value(b);
    });
    float largest_low = -FLT_MAX;
    for (int i = 0; i < m; ++i)
        largest_low = std::max(largest_low, value(order[static_cast<size_t>(i)]));
    node.split = 0.5f * (largest_low + value(order[static_cast<size_t>(m)]));
    node.dim = best_dim;
    std::copy(order.begin(), order.end(), perm.begin() + s);
    nodes_[static_cast<size_t>(node.left)].start = s;
    nodes_[static_cast<size_t>(node.right)].start = s + m;
}

void KDTree::setCellBounds(int index,
                           std::vector<float>& lower,
                           std::vector<float>& upper,
                           const std::vector<int32_t>& perm) {
    Node& node = nodes_[static_cast<size_t>(index)];
    if (node.count <= 1) {
        node.start = perm[static_cast<size_t>(node.start)];
        return;
    }
    const size_t d = static_cast<size_t>(node.dim);
    node.low = lower[d];
    node.high = upper[d];
    const float saved_upper = upper[d];
    upper[d] = node.split;
    setCellBounds(node.left, lower, upper, perm);
    upper[d] = saved_upper;
    const float saved_lower = lower[d];
    lower[d] = node.split;
    setCellBounds(nodes_[static_cast<size_t>(index)].right, lower, upper, perm);
    lower[d] = saved_lower;
}

bool KDTree::build(const float* data, int dimension, int count, bool) {
    if (dimension <= 0 || data == nullptr || count <= 0) return false;
    data_ = data;
    dimension_ = dimension;
    count_ = count;
    std::vector<int32_t> perm(static_cast<size_t>(count));
    std::iota(perm.begin(), perm.end(), 0);
    nodes_.clear();
    nodes_.reserve(2 * static_cast<size_t>(count));
    layout(count);
    nodes_[0].start = 0;
    // Preorder puts every parent before its children, so one pass splits every node.
    for (size_t i = 0; i < nodes_.size(); ++i) {
        Node& node = nodes_[i];
        if (node.count > 1 && node.dim == -1 && node.start >= 0) splitNode(node, perm);
    }
    std::vector<float> lower(static_cast<size_t>(dimension), -FLT_MAX);
    std::vector<float> upper(static_cast<size_t>(dimension), FLT_MAX);
    setCellBounds(0, lower, upper, perm);
    return true;
}

bool KDTree::match(const float* queries, int stride, int count, int* result, bool parallel) {
    runBlocks(*this, queries, stride, count, result, parallel);
    return true;
}

std::unique_ptr<MatchScratch> KDTree::makeScratch() const {
    return std::make_unique<KDScratch>();
}

bool KDTree::matchBlock(
    const float* queries, int stride, int count, int* result, MatchScratch* given) {
    std::unique_ptr<MatchScratch> own;
    auto& queue = scratchOf<KDScratch>(*this, given, own).queue;
    for (std::int64_t i = 0; i < count; ++i) {
        result[i] = -1;
        if (nodes_.empty() || data_ == nullptr) continue;
        const float* q = queries + i * stride;
        int index[2] = {-1, -1};
        float distance[2] = {FLT_MAX, FLT_MAX};
        int found = 0;
        queue.clear();
        queue.push(0.0f, 0);
        float bound = FLT_MAX;
        for (int budget = maxChecks; !queue.empty() && budget != 0; --budget) {
            if (found == 2) bound = distance[1];
            const auto [c, start] = queue.top();
            if (bound <= c) break;
            queue.pop();
            int n = start;
            while (nodes_[static_cast<size_t>(n)].count > 1) {
                const Node& node = nodes_[static_cast<size_t>(n)];
                const float g = q[node.dim];
                const float diff = g - node.split;
                int near_child;
                int far_child;
                float e;
                if (diff > 0) {
                    near_child = node.right;
                    far_child = node.left;
                    e = g - node.high;
                } else {
                    near_child = node.left;
                    far_child = node.right;
                    e = node.low - g;
                }
                const float h = c + diff * diff - (e > 0 ? e * e : 0.0f);
                if (bound > h) queue.push(h, far_child);
                n = near_child;
            }
            const int p = nodes_[static_cast<size_t>(n)].start;
            const float* row = data_ + static_cast<size_t>(p) * static_cast<size_t>(dimension_);
            if (found < 2) {
                const float d = squaredDistance(q, row, dimension_);
                if (found == 0) {
                    index[0] = p;
                    distance[0] = d;
                } else if (d < distance[0]) {
                    index[1] = index[0];
                    distance[1] = distance[0];
                    index[0] = p;
                    distance[0] = d;
                } else {
                    index[1] = p;
                    distance[1] = d;
                }
                ++found;
                continue;
            }
            const float d = squaredDistanceBelow(q, row, dimension_, distance[1]);
            if (d < distance[1]) {
                if (d < distance[0]) {
                    index[1] = index[0];
                    distance[1] = distance[0];
                    index[0] = p;
                    distance[0] = d;
                } else {
                    index[1] = p;
                    distance[1] = d;
                }
            }
        }
        if (found == 2 && distance[0] < ratio * distance[1]) result[i] = index[0];
    }
    return true;
}

// ---------------------------------------------------------------------------------------------

void RKDTree::buildTree(int tree) {
    std::minstd_rand random(static_cast<uint32_t>(tree) * 2654435761u + 1u);
    auto randomIndex = [&](size_t n) {
        return static_cast<size_t>(std::uniform_int_distribution<size_t>(0, n - 1)(random));
    };
    std::vector<int32_t> perm(static_cast<size_t>(count_));
    std::iota(perm.begin(), perm.end(), 0);
    for (size_t k = perm.size(); k >= 1; --k) std::swap(perm[k - 1], perm[randomIndex(k)]);
    const size_t dim_count = static_cast<size_t>(dimension_);
    std::vector<double> mean(dim_count);
    std::vector<double> spread(dim_count);
    int32_t used = tree_base_[static_cast<size_t>(tree)];
    auto allocate = [&]() { return used++; };
    auto value = [&](int32_t train, size_t d) {
        return data_[static_cast<size_t>(train) * dim_count + d];
    };
    // (node, start, count) still to build; the left child is built before the right one.
    std::vector<std::array<int32_t, 3>> stack;
    stack.push_back({allocate(), 0, count_});
    while (!stack.empty()) {
        const auto [index, s, n] = stack.back();
        stack.pop_back();
        Node& node = nodes_[static_cast<size_t>(index)];
        if (n == 1) {
            node.dim = perm[static_cast<size_t>(s)];
            node.left = node.right = -1;
            continue;
        }
        const int m = std::min(n, 100);
        std::fill(mean.begin(), mean.end(), 0.0);
        std::fill(spread.begin(), spread.end(), 0.0);
        for (int i = 0; i < m; ++i) {
            for (size_t d = 0; d < dim_count; ++d)
                mean[d] += value(perm[static_cast<size_t>(s + i)], d);
        }
        for (double& v : mean) v *= 1.0 / m;
        for (int i = 0; i < m; ++i) {
            for (size_t d = 0; d < dim_count; ++d) {
                const double e = value(perm[static_cast<size_t>(s + i)], d) - mean[d];
                spread[d] += e * e;
            }
        }
        std::vector<size_t> top;
        for (size_t d = 0; d < dim_count; ++d) {
            if (top.size() < 5) {
                top.push_back(d);
            } else if (spread[d] > spread[top.back()]) {
                top.back() = d;
            } else {
                continue;
            }
            for (size_t k = top.size() - 1; k > 0 && spread[top[k]] > spread[top[k - 1]]; --k) {
                std::swap(top[k], top[k - 1]);
            }
        }
        const size_t dim = top[randomIndex(top.size())];
        const float split = static_cast<float>(mean[dim]);
        int front = s;
        int back = s + n - 1;
        while (front <= back) {
            if (value(perm[static_cast<size_t>(front)], dim) < split) {
                ++front;
            } else {
                std::swap(perm[static_cast<size_t>(front)], perm[static_cast<size_t>(back)]);
                --back;
            }
        }
        int l = front - s;
        if (l == 0 || l == n) l = n / 2;
        node.dim = static_cast<int32_t>(dim);
        node.split = split;
        node.left = allocate();
        node.right = allocate();
        stack.push_back({node.right, s + l, n - l});
        stack.push_back({node.left, s, l});
    }
}

bool RKDTree::build(const float* data, int dimension, int count, bool parallel) {
    if (dimension <= 0 || data == nullptr || count <= 0 || trees <= 0) return false;
    data_ = data;
    count_ = count;
    dimension_ = dimension;
    nodes_.assign(2 * static_cast<size_t>(count) * static_cast<size_t>(trees), Node());
    tree_base_.resize(static_cast<size_t>(trees));
    for (int t = 0; t < trees; ++t) tree_base_[static_cast<size_t>(t)] = t * 2 * count;
    StoredException failure;
#pragma omp parallel for schedule(dynamic, 1) if (parallel)
    for (std::int64_t t = 0; t < trees; ++t) {
        try {
            buildTree(static_cast<int>(t));
        } catch (const std::exception& e) {
            failure.store(e);
        }
    }
    failure.rethrow();
    return true;
}

bool RKDTree::match(const float* queries, int stride, int count, int* result, bool parallel) {
    runBlocks(*this, queries, stride, count, result, parallel);
    return true;
}

std::unique_ptr<MatchScratch> RKDTree::makeScratch() const {
    auto s = std::make_unique<RKDScratch>();
    s->marks.assign(static_cast<size_t>(count_), 0);
    return s;
}

bool RKDTree::matchBlock(
    const float* queries, int stride, int count, int* result, MatchScratch* given) {
    std::unique_ptr<MatchScratch> own;
    RKDScratch& scratch = scratchOf<RKDScratch>(*this, given, own);
    for (std::int64_t i = 0; i < count; ++i) {
        result[i] = -1;
        if (nodes_.empty()) continue;
        if (scratch.marks.size() < static_cast<size_t>(count_))
            throw memory_error("Search scratch made for another matcher");
        const int32_t stamp = ++scratch.stamp;
        const float* q = queries + i * stride;
        int index[2] = {-1, -1};
        float distance[2] = {FLT_MAX, FLT_MAX};
        int found = 0;
        auto& queue = scratch.queue;
        queue.clear();
        for (int32_t base : tree_base_) queue.push(0.0f, base);
        float bound = FLT_MAX;
        int budget = maxChecks;
        while (!queue.empty() && budget != 0) {
            const auto [c, start] = queue.pop();
            if (bound <= c) break;
            int32_t n = start;
            while (nodes_[static_cast<size_t>(n)].left != -1) {
                const Node& node = nodes_[static_cast<size_t>(n)];
                const float diff = q[node.dim] - node.split;
                const int32_t next = diff < 0 ? node.left : node.right;
                const int32_t other = diff < 0 ? node.right : node.left;
                const float u = c + diff * diff;
                if (bound > u) queue.push(u, other);
                n = next;
            }
            const int32_t p = nodes_[static_cast<size_t>(n)].dim;
            if (p < 0 || p >= count_) throw memory_error("Out of range point index");
            if (scratch.marks[static_cast<size_t>(p)] == stamp) continue;
            scratch.marks[static_cast<size_t>(p)] = stamp;
            --budget;
            const float* row = data_ + static_cast<size_t>(p) * static_cast<size_t>(dimension_);
            if (found < 2) {
                index[found] = p;
                distance[found] = squaredDistance(q, row, dimension_);
                ++found;
            } else {
                const float d = squaredDistanceBelow(q, row, dimension_, distance[1]);
                if (d < distance[1]) {
                    index[1] = p;
                    distance[1] = d;
                }
            }
            if (found == 2) {
                if (distance[1] < distance[0]) {
                    std::swap(distance[0], distance[1]);
                    std::swap(index[0], index[1]);
                }
                bound = distance[1];
            }
        }
        if (found == 2 && distance[0] < ratio * distance[1]) result[i] = index[0];
    }
    return true;
}

// ---------------------------------------------------------------------------------------------

void HCTree::clusterNode(size_t index, uint64_t& random_state) {
    const size_t b = static_cast<size_t>(branching);
    std::vector<uint64_t> centres(b);
    std::vector<int32_t> assignment;
    // Nodes to cluster; children are appended to nodes_, so work by index.
    std::vector<size_t> pending = {index};
    auto random = [&](uint64_t n) {
        random_state = random_state * 6364136223846793005ULL + 1442695040888963407ULL;
        return (random_state >> 33) % n;
    };
    auto row = [&](uint64_t train) { return data_ + train * size_; };
    while (!pending.empty()) {
        const size_t current = pending.back();
        pending.pop_back();
        const Node node = nodes_[current];
        if (node.count < static_cast<uint64_t>(leafSize)) continue;
        bool chosen = true;
        for (size_t k = 0; k < b && chosen; ++k) {
            int repeats = 0;
            for (;;) {
                const uint64_t candidate =
                    static_cast<uint64_t>(indices_[node.start + random(node.count)]);
                bool identical = false;
                for (size_t j = 0; j < k && !identical; ++j) {
                    identical = std::memcmp(row(candidate), row(centres[j]), size_) == 0;
                }
                if (!identical) {
                    centres[k] = candidate;
                    break;
                }
                if (++repeats == 100) {
                    chosen = false;
                    break;
                }
            }
        }
        if (!chosen) continue;
        assignment.resize(node.count);
        if (detail::hardwarePopcount()) {
            assignToCentresPopcnt(data_,
                                  size_,
                                  indices_.data() + node.start,
                                  node.count,
                                  centres.data(),
                                  b,
                                  assignment.data());
        } else {
            assignToCentresPlain(data_,
                                 size_,
                                 indices_.data() + node.start,
                                 node.count,
                                 centres.data(),
                                 b,
                                 assignment.data());
        }
        const size_t first = nodes_.size();
        nodes_.resize(first + b);
        nodes_[current].firstChild = first;
        nodes_[current].childCount = b;
        uint64_t offset = 0;
        for (size_t k = 0; k < b; ++k) {
            const uint64_t begin = offset;
            for (uint64_t i = offset; i < node.count; ++i) {
                if (assignment[i] != static_cast<int32_t>(k)) continue;
                std::swap(indices_[node.start + i], indices_[node.start + offset]);
                std::swap(assignment[i], assignment[offset]);
                ++offset;
            }
            Node& child = nodes_[first + k];
            child.centre = centres[k];
            child.start = node.start + begin;
            child.count = offset - begin;
        }
        for (size_t k = b; k-- > 0;) pending.push_back(first + k);
    }
}

bool HCTree::build(const uint8_t* data, int size, int count, bool) {
    data_ = data;
    size_ = static_cast<uint64_t>(size < 0 ? 0 : size);
    count_ = static_cast<uint64_t>(count < 0 ? 0 : count);
    trees = 8;
    branching = 4;
    leafSize = 200;
    if (static_cast<unsigned>(branching - 2) > 30u) {
        throw std::runtime_error("branching factor out of range");
    }
    indices_.resize(static_cast<size_t>(trees) * count_);
    nodes_.assign(static_cast<size_t>(trees), Node());
    uint64_t random_state = 0x2545F4914F6CDD1DULL;
    for (int t = 0; t < trees; ++t) {
        for (uint64_t j = 0; j < count_; ++j) indices_[t * count_ + j] = static_cast<int32_t>(j);
        Node& root = nodes_[static_cast<size_t>(t)];
        root.start = static_cast<uint64_t>(t) * count_;
        root.count = count_;
        clusterNode(static_cast<size_t>(t), random_state);
    }
    // Searches compare the rows of a leaf one after the other and the centres of a node's
    // children together; copied in that order, both are read as a stream instead of one cache
    // miss per row scattered over the train set.
    leaf_rows_.resize(indices_.size() * size_);
    for (size_t j = 0; j < indices_.size(); ++j)
        std::memcpy(leaf_rows_.data() + j * size_,
                    data_ + static_cast<uint64_t>(indices_[j]) * size_,
                    size_);
    centre_rows_.resize(nodes_.size() * size_);
    for (size_t n = 0; n < nodes_.size(); ++n)
        std::memcpy(centre_rows_.data() + n * size_, data_ + nodes_[n].centre * size_, size_);
    return true;
}

namespace {

// What a clustering-tree search reads, copied out of the matcher so that the search loops keep
// it in registers.
struct HCView {
    const HCTree::Node* nodes;
    uint64_t node_count;
    const int32_t* indices;
    const uint8_t* leaf_rows;    // row j of indices, in the same order
    const uint8_t* centre_rows;  // the centre row of every node
    const uint8_t* data;
    uint64_t size;
    uint64_t count;
    int trees;
    int max_checks;
    int threshold;
};

// Descends from node n to a leaf, queueing the children not taken, and compares the leaf's
// unmarked rows. All rows of the leaf are compared, even past the budget.
template <bool Hardware>
__attribute__((always_inline)) inline void descendTree(const HCView& v,
                                                       const uint8_t* q,
                                                       uint64_t n,
                                                       HCScratch& s,
                                                       BestTwo<uint32_t>& best,
                                                       int& checks) {
    if (checks >= v.max_checks) return;
    const int row_size = static_cast<int>(v.size);
    while (v.nodes[n].childCount > 0) {
        const HCTree::Node& node = v.nodes[n];
        uint64_t nearest = 0;
        uint32_t nearest_distance = std::numeric_limits<uint32_t>::max();
        for (uint64_t k = 0; k < node.childCount; ++k) {
            const uint64_t c = node.firstChild + k;
            if (c >= v.node_count) throw memory_error("Out of range node index");
            const uint32_t d = rowDistance<Hardware>(q, v.centre_rows + c * v.size, row_size);
            if (d < nearest_distance) {
                if (nearest_distance != std::numeric_limits<uint32_t>::max()) {
                    s.queue.push(nearest_distance, nearest);
                }
                nearest = c;
                nearest_distance = d;
            } else {
                s.queue.push(d, c);
            }
        }
        n = nearest;
    }
    const HCTree::Node& leaf = v.nodes[n];
    uint64_t* visited = s.visited.data();
    const int32_t* members = v.indices + leaf.start;
    const uint8_t* rows = v.leaf_rows + leaf.start * v.size;
    for (uint64_t k = 0; k < leaf.count; ++k) {
        const int32_t p = members[k];
        if (p < 0 || static_cast<uint64_t>(p) >= v.count) {
            throw memory_error("Out of range point index");
        }
        // Rows already compared through another tree are common, and which ones is anyone's
        // guess: the distance is taken either way and simply not offered, so the loop has no
        // branch to mispredict.
        uint64_t& word = visited[static_cast<uint64_t>(p) >> 6];
        const uint64_t bit = uint64_t(1) << (static_cast<uint64_t>(p) & 63);
        const bool fresh = (word & bit) == 0;
        const uint32_t d = rowDistance<Hardware>(q, rows + k * v.size, row_size);
        best.offer(p, fresh ? d : std::numeric_limits<uint32_t>::max());
        word |= bit;
        checks += fresh ? 1 : 0;
    }
}

// Searches queries [0, count) (query i at i x stride bytes): every tree is descended first, then
// the queued nodes nearest first until the budget of compared rows is spent.
template <bool Hardware>
__attribute__((always_inline)) inline void searchClusterTrees(
    const HCView& v, const uint8_t* queries, int stride, int count, int* result, HCScratch& s) {
    for (std::int64_t i = 0; i < count; ++i) {
        result[i] = -1;
        if (v.node_count == 0 || v.data == nullptr) continue;
        const uint8_t* q = queries + i * stride;
        BestTwo<uint32_t> best;
        best.bestDistance = std::numeric_limits<uint32_t>::max();
        best.secondDistance = std::numeric_limits<uint32_t>::max();
        std::fill(s.visited.begin(), s.visited.end(), 0);
        int checks = 0;
        s.queue.clear();
        for (int t = 0; t < v.trees && static_cast<uint64_t>(t) < v.node_count; ++t) {
            descendTree<Hardware>(v, q, static_cast<uint64_t>(t), s, best, checks);
        }
        while (!s.queue.empty() && checks < v.max_checks) {
            const uint64_t n = s.queue.pop().second;
            if (n >= v.node_count) throw memory_error("Out of range node index");
            descendTree<Hardware>(v, q, n, s, best, checks);
        }
        if (best.secondIndex >= 0 &&
            static_cast<float>(best.secondDistance) >=
                static_cast<float>(best.bestDistance) + static_cast<float>(v.threshold)) {
            result[i] = best.bestIndex;
        }
    }
}

__attribute__((target("popcnt"))) void searchClusterTreesPopcnt(
    const HCView& v, const uint8_t* queries, int stride, int count, int* result, HCScratch& s) {
    searchClusterTrees<true>(v, queries, stride, count, result, s);
}

void searchClusterTreesPlain(
    const HCView& v, const uint8_t* queries, int stride, int count, int* result, HCScratch& s) {
    searchClusterTrees<false>(v, queries, stride, count, result, s);
}

}  // namespace

bool HCTree::match(const uint8_t* queries, int size, int count, int* result, bool parallel) {
    runBlocks(*this, queries, size, count, result, parallel);
    return true;
}

std::unique_ptr<MatchScratch> HCTree::makeScratch() const {
    auto s = std::make_unique<HCScratch>();
    s->visited.assign((count_ + 63) / 64, 0);
    return s;
}

bool HCTree::matchBlock(
    const uint8_t* queries, int size, int count, int* result, MatchScratch* given) {
    std::unique_ptr<MatchScratch> own;
    HCScratch& scratch = scratchOf<HCScratch>(*this, given, own);
    if (scratch.visited.size() * 64 < count_)
        throw memory_error("Search scratch made for another matcher");
    const HCView view{nodes_.data(),
                      nodes_.size(),
                      indices_.data(),
                      leaf_rows_.data(),
                      centre_rows_.data(),
                      data_,
                      size_,
                      count_,
                      trees,
                      maxChecks,
                      threshold};
    if (detail::hardwarePopcount()) {
        searchClusterTreesPopcnt(view, queries, size, count, result, scratch);
    } else {
        searchClusterTreesPlain(view, queries, size, count, result, scratch);
    }
    return true;
}

}  // namespace feat
}  // namespace quarvel
