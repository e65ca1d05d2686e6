#pragma once

#include "align/descriptor_matchers.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quarvel {
namespace feat {

// Approximate nearest-neighbour matchers for one group of train descriptors (kept by pointer:
// the rows must outlive the matcher). Each searches the two nearest train rows of a query within
// a budget and reports the nearest when it passes the matcher's acceptance test. match may run
// from several threads at once; build may not run concurrently with it.

// One balanced kd-tree over float rows, split at the median of the dimension of largest spread;
// best-bin-first search that visits at most maxChecks leaves (negative: no limit).
class KDTree : public abstract_matcher {
public:
    struct Node {
        int32_t count = 0;
        int32_t dim = -1;
        float low = 0.0f;
        float high = 0.0f;
        float split = 0.0f;
        int32_t start = -1;  // at a leaf after the build: the train index
        int32_t left = 0;
        int32_t right = 0;
    };

    int maxChecks = 100;
    float ratio = 0.49f;

    using abstract_matcher::build;
    using abstract_matcher::match;
    using abstract_matcher::matchBlock;
    // False, changing nothing, for a null pointer or a non-positive size or count.
    bool build(const float* data, int dimension, int count, bool parallel) override;
    bool match(const float* queries, int stride, int count, int* result, bool parallel) override;
    std::unique_ptr<MatchScratch> makeScratch() const override;
    bool matchBlock(
        const float* queries, int stride, int count, int* result, MatchScratch* scratch) override;

    const std::vector<Node>& nodes() const { return nodes_; }

private:
    void layout(int n);
    void splitNode(Node& node, std::vector<int32_t>& perm);
    void setCellBounds(int index,
                       std::vector<float>& lower,
                       std::vector<float>& upper,
                       const std::vector<int32_t>& perm);

    std::vector<Node> nodes_;
    const float* data_ = nullptr;
    int dimension_ = 0;
    int count_ = 0;
};

// A forest of randomised kd-trees over float rows, each splitting at the sampled mean of a
// dimension drawn among the five of largest spread, searched through one queue; the budget
// counts distinct train rows compared. The trees are drawn from a generator seeded per tree, so
// builds are reproducible.
class RKDTree : public abstract_matcher {
public:
    struct Node {
        int32_t dim = 0;  // at a leaf: the train index
        float split = 0.0f;
        int32_t left = -1;
        int32_t right = -1;
    };

    int trees = 8;
    int maxChecks = 100;
    float ratio = 0.49f;

    using abstract_matcher::build;
    using abstract_matcher::match;
    using abstract_matcher::matchBlock;
    bool build(const float* data, int dimension, int count, bool parallel) override;
    bool match(const float* queries, int stride, int count, int* result, bool parallel) override;
    std::unique_ptr<MatchScratch> makeScratch() const override;
    bool matchBlock(
        const float* queries, int stride, int count, int* result, MatchScratch* scratch) override;

private:
    void buildTree(int tree);

    const float* data_ = nullptr;
    int count_ = 0;
    int dimension_ = 0;
    std::vector<Node> nodes_;
    std::vector<int32_t> tree_base_;
};

// Hierarchical clustering trees over binary rows: every inner node divides its rows among
// `branching` centres drawn from them, leaves hold fewer than 200 rows. The budget counts rows
// compared; the best is accepted when the second is at least `threshold` bits farther.
class HCTree : public abstract_matcher {
public:
    struct Node {
        uint64_t centre = 0;
        uint64_t start = 0;
        uint64_t count = 0;
        uint64_t firstChild = 0;
        uint64_t childCount = 0;
    };

    int maxChecks = 0;
    int threshold = 0;
    int branching = 4;
    int trees = 8;
    int leafSize = 200;

    using abstract_matcher::build;
    using abstract_matcher::match;
    using abstract_matcher::matchBlock;
    // Throws std::runtime_error "branching factor out of range" for a branching outside 2 to 32.
    bool build(const uint8_t* data, int size, int count, bool parallel) override;
    bool match(const uint8_t* queries, int size, int count, int* result, bool parallel) override;
    std::unique_ptr<MatchScratch> makeScratch() const override;
    bool matchBlock(
        const uint8_t* queries, int size, int count, int* result, MatchScratch* scratch) override;

    const std::vector<Node>& nodes() const { return nodes_; }

private:
    void clusterNode(size_t index, uint64_t& random_state);

    uint64_t count_ = 0;
    uint64_t size_ = 0;
    const uint8_t* data_ = nullptr;
    std::vector<int32_t> indices_;
    std::vector<Node> nodes_;
    std::vector<uint8_t> leaf_rows_;    // the train row of every entry of indices_
    std::vector<uint8_t> centre_rows_;  // the centre row of every node
};

}  // namespace feat
}  // namespace quarvel
