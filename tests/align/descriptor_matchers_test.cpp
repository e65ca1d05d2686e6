#include "align/descriptor_matchers.h"

#include "align/detail/hamming.h"
#include "align/tree_matchers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <cstring>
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

TEST(DescriptorMatchers, HammingVariantsCountEveryBit) {
    // Both counting variants, and the dispatching distance, against a per-byte count, for every
    // tail length around the word sizes.
    const std::vector<uint8_t> a = randomBytes(1, 80, 3);
    const std::vector<uint8_t> b = randomBytes(1, 80, 4);
    for (int size = 0; size <= 80; ++size) {
        SCOPED_TRACE(size);
        uint32_t expected = 0;
        for (int k = 0; k < size; ++k) expected += uint32_t(std::bitset<8>(a[k] ^ b[k]).count());
        EXPECT_EQ(feat::detail::hamming<false>(a.data(), b.data(), size), expected);
        EXPECT_EQ(feat::detail::hamming<true>(a.data(), b.data(), size), expected);
        EXPECT_EQ(feat::hammingDistance(a.data(), b.data(), size), expected);
        if (size == 64) {
            EXPECT_EQ(feat::detail::hamming64<false>(a.data(), b.data()), expected);
            EXPECT_EQ(feat::detail::hamming64<true>(a.data(), b.data()), expected);
        }
    }
    EXPECT_EQ(feat::detail::bitCount(~0ULL), 64u);
    EXPECT_EQ(feat::detail::bitCount(0x8000000000000001ULL), 2u);
}

TEST(DescriptorMatchers, ClusteringTreeWithAWholeBudgetIsExact) {
    // A budget beyond the row count makes the search visit every leaf, so the tree must accept
    // exactly what an exhaustive comparison accepts (ties cannot change that with a positive
    // margin). Half the queries are noisy copies of train rows, the rest random rows.
    const int size = 64;
    const int count = 2000;
    const std::vector<uint8_t> train = randomBytes(count, size, 21);
    std::vector<uint8_t> queries = randomBytes(600, size, 22);
    std::mt19937 random(23);
    for (int i = 0; i < 600; i += 2) {
        const int row = int(random() % count);
        std::copy_n(train.begin() + long(row) * size, size, queries.begin() + long(i) * size);
        queries[size_t(i) * size + random() % size] ^= 0x10;
    }
    std::vector<int> expected;
    for (int i = 0; i < 600; ++i) {
        int best = -1;
        int best_distance = 1 << 30;
        int second_distance = 1 << 30;
        for (int j = 0; j < count; ++j) {
            int d = 0;
            for (int k = 0; k < size; k += 8) {
                uint64_t x;
                uint64_t y;
                std::memcpy(&x, queries.data() + size_t(i) * size + k, 8);
                std::memcpy(&y, train.data() + size_t(j) * size + k, 8);
                d += int(std::bitset<64>(x ^ y).count());
            }
            if (d < best_distance) {
                second_distance = best_distance;
                best_distance = d;
                best = j;
            } else if (d < second_distance) {
                second_distance = d;
            }
        }
        expected.push_back(best_distance + 40 <= second_distance ? best : -1);
    }
    EXPECT_GE(std::count_if(expected.begin(), expected.end(), [](int m) { return m >= 0; }), 300);

    feat::HCTree tree;
    tree.maxChecks = 1 << 30;
    tree.threshold = 40;
    tree.build(train.data(), size, count, true);
    feat::BruteForceMatcherHamming brute;
    brute.setThreshold(40);
    brute.build(train.data(), size, count, true);
    for (bool parallel : {true, false}) {
        SCOPED_TRACE(parallel);
        std::vector<int> result(600, -2);
        tree.match(queries.data(), size, 600, result.data(), parallel);
        EXPECT_EQ(result, expected);
        std::fill(result.begin(), result.end(), -2);
        brute.match(queries.data(), size, 600, result.data(), parallel);
        EXPECT_EQ(result, expected);
    }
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
