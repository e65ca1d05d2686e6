#include "align/descriptor_matchers.h"

#include "align/tree_matchers.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

namespace quarvel {
namespace {

// count random float rows of the given dimension.
std::vector<float> randomRows(int count, int dimension, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    std::vector<float> rows(size_t(count) * dimension);
    for (float& v : rows) v = value(random);
    return rows;
}

std::vector<uint8_t> randomBytes(int count, int size, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> rows(size_t(count) * size);
    for (uint8_t& v : rows) v = uint8_t(random());
    return rows;
}

// Queries: copies of train rows 5, 17, 123 with a little noise.
std::vector<float> noisyCopies(const std::vector<float>& train, int dimension) {
    std::vector<float> q;
    std::mt19937 random(99);
    std::uniform_real_distribution<float> noise(-0.01f, 0.01f);
    for (int index : {5, 17, 123}) {
        for (int k = 0; k < dimension; ++k)
            q.push_back(train[size_t(index) * dimension + k] + noise(random));
    }
    return q;
}

TEST(DescriptorMatchers, FloatMatchersFindNoisyCopies) {
    const int dim = 128;
    const std::vector<float> train = randomRows(500, dim, 1);
    const std::vector<float> queries = noisyCopies(train, dim);
    struct Case {
        const char* name;
        std::shared_ptr<feat::abstract_matcher> matcher;
    };
    auto kd = std::make_shared<feat::KDTree>();
    kd->maxChecks = -1;  // exact
    auto kd_budget = std::make_shared<feat::KDTree>();
    kd_budget->maxChecks = 200;
    auto rkd = std::make_shared<feat::RKDTree>();
    rkd->maxChecks = 500;
    const std::vector<Case> cases = {{"brute force", std::make_shared<feat::BruteForceMatcher>()},
                                     {"kd-tree exact", kd},
                                     {"kd-tree budget", kd_budget},
                                     {"randomised kd-trees", rkd}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.matcher->build(train.data(), dim, 500, true));
        for (bool parallel : {true, false}) {
            std::vector<int> result(3, -2);
            ASSERT_TRUE(c.matcher->match(queries.data(), dim, 3, result.data(), parallel));
            EXPECT_EQ(result, (std::vector<int>{5, 17, 123}));
        }
        // A query far from everything, equally far from two rows, is refused.
        std::vector<float> ambiguous(dim, 10.0f);
        int r = -2;
        c.matcher->match(ambiguous.data(), dim, 1, &r, false);
        EXPECT_EQ(r, -1);
        EXPECT_FALSE(c.matcher->build(randomBytes(2, 8, 1).data(), 8, 2, false));
    }
}

TEST(DescriptorMatchers, NoSecondCandidateMeansNoMatch) {
    const std::vector<float> one = randomRows(1, 16, 3);
    std::vector<std::shared_ptr<feat::abstract_matcher>> matchers = {
        std::make_shared<feat::BruteForceMatcher>(),
        std::make_shared<feat::KDTree>(),
        std::make_shared<feat::RKDTree>()};
    for (auto& m : matchers) {
        ASSERT_TRUE(m->build(one.data(), 16, 1, true));
        int r = -2;
        m->match(one.data(), 16, 1, &r, true);
        EXPECT_EQ(r, -1);
    }
    // Two identical train rows: distances tie, the ratio test refuses even an exact query.
    std::vector<float> twins = one;
    twins.insert(twins.end(), one.begin(), one.end());
    feat::KDTree kd;
    kd.build(twins.data(), 16, 2, false);
    int r = -2;
    kd.match(one.data(), 16, 1, &r, false);
    EXPECT_EQ(r, -1);
    kd.maxChecks = 0;
    const std::vector<float> train = randomRows(50, 16, 4);
    kd.build(train.data(), 16, 50, false);
    kd.match(train.data(), 16, 1, &r, false);
    EXPECT_EQ(r, -1);
    feat::abstract_matcher base;
    EXPECT_FALSE(base.build(train.data(), 16, 50, false));
    EXPECT_FALSE(base.match(train.data(), 16, 1, &r, false));
}

TEST(DescriptorMatchers, HammingGapTest) {
    // Query all zero; train rows with 10, 50 and 49 bits set.
    auto row = [](int bits) {
        std::vector<uint8_t> r(64, 0);
        for (int b = 0; b < bits; ++b) r[size_t(b / 8)] |= uint8_t(1 << (b % 8));
        return r;
    };
    const std::vector<uint8_t> query(64, 0);
    struct Case {
        int best, second, expected;
    };
    for (const Case& c : {Case{10, 50, 0}, Case{10, 49, -1}}) {
        std::vector<uint8_t> train = row(c.best);
        const std::vector<uint8_t> second = row(c.second);
        train.insert(train.end(), second.begin(), second.end());
        feat::BruteForceMatcherHamming bf;
        bf.setThreshold(40);
        bf.build(train.data(), 64, 2, true);
        feat::HCTree tree;
        tree.maxChecks = 1000;
        tree.threshold = 40;
        tree.build(train.data(), 64, 2, true);
        for (feat::abstract_matcher* m : {static_cast<feat::abstract_matcher*>(&bf),
                                          static_cast<feat::abstract_matcher*>(&tree)}) {
            int r = -2;
            m->match(query.data(), 999, 1, &r, true);
            EXPECT_EQ(r, c.expected) << c.best << " " << c.second;
        }
    }
    EXPECT_EQ(feat::hammingDistance(row(61 * 8).data(), query.data(), 61), 488u);
}

TEST(DescriptorMatchers, ClusteringTreeFindsNoisyCopies) {
    const int size = 64;
    const std::vector<uint8_t> train = randomBytes(3000, size, 8);
    std::vector<uint8_t> queries;
    for (int index : {0, 999, 2999}) {
        for (int k = 0; k < size; ++k) queries.push_back(train[size_t(index) * size + k]);
        queries.back() ^= 0x0f;  // four bits of noise
    }
    feat::HCTree tree;
    tree.maxChecks = 3000;
    tree.threshold = 40;
    tree.build(train.data(), size, 3000, true);
    EXPECT_GT(tree.nodes().size(), 8u);  // the roots were split
    for (bool parallel : {true, false}) {
        std::vector<int> result(3, -2);
        tree.match(queries.data(), size, 3, result.data(), parallel);
        EXPECT_EQ(result, (std::vector<int>{0, 999, 2999}));
    }
    tree.maxChecks = 0;
    std::vector<int> result(3, -2);
    tree.match(queries.data(), size, 3, result.data(), true);
    EXPECT_EQ(result, (std::vector<int>{-1, -1, -1}));
    // 300 identical rows offer no four distinct centres: the roots stay leaves.
    const std::vector<uint8_t> same(300 * 8, 7);
    feat::HCTree flat;
    flat.build(same.data(), 8, 300, false);
    EXPECT_EQ(flat.nodes().size(), 8u);
}

}  // namespace
}  // namespace quarvel
