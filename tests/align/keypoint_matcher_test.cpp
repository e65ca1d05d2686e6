#include "align/keypoint_matcher.h"

#include "core/parallel.h"
#include "gpu/device.h"
#include "gpu/gpu_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <cstring>
#include <random>

namespace quarvel {
namespace {

// Binary keypoints with random rows in the given groups.
Keypoints binaryKeypoints(const std::vector<uint32_t>& groups, size_t size, unsigned seed) {
    Keypoints k;
    k.descriptorKind = Keypoints::kBinaryDescriptors;
    k.descriptorSize = size;
    k.groupCounts = groups;
    uint32_t n = 0;
    for (uint32_t g : groups) n += g;
    k.points.resize(n);
    std::mt19937 random(seed);
    k.descriptors.resize(n * size);
    for (uint8_t& b : k.descriptors) b = uint8_t(random());
    return k;
}

// The rows of the given reference points, in that order, as a one-group-per-entry query.
Keypoints queryOf(const Keypoints& reference,
                  const std::vector<size_t>& rows,
                  const std::vector<uint32_t>& groups) {
    Keypoints q = reference;
    q.groupCounts = groups;
    q.points.assign(rows.size(), {});
    q.descriptors.clear();
    for (size_t r : rows) {
        q.descriptors.insert(
            q.descriptors.end(),
            reference.descriptors.begin() + long(r * reference.descriptorSize),
            reference.descriptors.begin() + long((r + 1) * reference.descriptorSize));
    }
    return q;
}

TEST(KeypointMatcher, MatchesGroupByGroupWithGlobalIndices) {
    for (bool exhaustive : {true, false}) {
        SCOPED_TRACE(exhaustive);
        KeypointMatcher::Params params;
        params.exhaustive = exhaustive;
        KeypointMatcher matcher(params);
        const Keypoints reference = binaryKeypoints({30, 20}, 61, 1);
        matcher.setKeypoints(reference);
        // Row 35 lies in group 1 (its 6th point): the result counts the 30 points of group 0.
        // The third query group has no reference group and gets -1.
        const Keypoints query = queryOf(reference, {3, 35, 40, 7}, {1, 2, 1});
        std::vector<int> result;
        matcher.match(query, result);
        EXPECT_EQ(result, (std::vector<int>{3, 35, 40, -1}));
        // A row of group 0 looked up in group 1 finds nothing close enough.
        const Keypoints misplaced = queryOf(reference, {3}, {0, 1});
        matcher.match(misplaced, result);
        EXPECT_EQ(result, (std::vector<int>{-1}));
    }
}

// Queries made of noisy copies of reference rows (a few flipped bits, so their nearest row is
// clear) mixed with random rows (whose nearest rows are not), in the reference's groups.
Keypoints mixedQuery(const Keypoints& reference, unsigned seed) {
    std::mt19937 random(seed);
    Keypoints q;
    q.descriptorKind = reference.descriptorKind;
    q.descriptorSize = reference.descriptorSize;
    const size_t size = reference.descriptorSize;
    uint64_t start = 0;
    for (uint32_t count : reference.groupCounts) {
        const uint32_t take = count / 2 + 3;
        for (uint32_t i = 0; i < take; ++i) {
            const size_t at = q.descriptors.size();
            if (i % 3 == 2 || count == 0) {
                for (size_t k = 0; k < size; ++k) q.descriptors.push_back(uint8_t(random()));
            } else {
                const size_t row = start + random() % count;
                q.descriptors.insert(q.descriptors.end(),
                                     reference.descriptors.begin() + long(row * size),
                                     reference.descriptors.begin() + long((row + 1) * size));
                q.descriptors[at + random() % size] ^= uint8_t(1u << (random() % 8));
            }
        }
        q.groupCounts.push_back(take);
        start += count;
    }
    q.points.resize(q.descriptors.size() / size);
    return q;
}

// Exhaustive Hamming matching written out plainly: per group, the two nearest reference rows
// (lower index first among equals), accepted when the second is at least 40 bits farther.
std::vector<int> bruteForceHamming(const Keypoints& reference, const Keypoints& query) {
    const size_t size = reference.descriptorSize;
    auto distance = [&](const uint8_t* a, const uint8_t* b) {
        int bits = 0;
        size_t k = 0;
        for (; k + 8 <= size; k += 8) {
            uint64_t x;
            uint64_t y;
            std::memcpy(&x, a + k, 8);
            std::memcpy(&y, b + k, 8);
            bits += int(std::bitset<64>(x ^ y).count());
        }
        for (; k < size; ++k) bits += int(std::bitset<8>(a[k] ^ b[k]).count());
        return bits;
    };
    std::vector<int> out;
    uint64_t reference_start = 0;
    uint64_t query_start = 0;
    for (size_t g = 0; g < query.groupCounts.size(); ++g) {
        const uint32_t train = g < reference.groupCounts.size() ? reference.groupCounts[g] : 0;
        for (uint32_t i = 0; i < query.groupCounts[g]; ++i) {
            const uint8_t* q = query.descriptors.data() + (query_start + i) * size;
            int best = -1;
            int best_distance = 1 << 30;
            int second_distance = 1 << 30;
            for (uint32_t j = 0; j < train; ++j) {
                const int d =
                    distance(q, reference.descriptors.data() + (reference_start + j) * size);
                if (d < best_distance) {
                    second_distance = best_distance;
                    best_distance = d;
                    best = int(reference_start + j);
                } else if (d < second_distance) {
                    second_distance = d;
                }
            }
            const bool accepted = train >= 2 && best_distance + 40 <= second_distance;
            out.push_back(accepted ? best : -1);
        }
        reference_start += train;
        query_start += query.groupCounts[g];
    }
    return out;
}

Keypoints asFloatDescriptors(Keypoints k) {
    k.descriptorKind = Keypoints::kFloatDescriptors;
    return k;
}

TEST(KeypointMatcher, SameMatchesOnOneThreadAndOnSixteen) {
    // Group 0 is large enough for multi-level clustering trees; group 2 has too few rows for a
    // second candidate.
    const Keypoints reference = binaryKeypoints({900, 300, 1}, 61, 11);
    std::vector<Keypoints> queries;
    for (unsigned seed : {21u, 22u, 23u}) queries.push_back(mixedQuery(reference, seed));
    std::vector<const Keypoints*> query_list;
    for (const Keypoints& q : queries) query_list.push_back(&q);
    std::vector<const Keypoints*> float_list;
    std::vector<Keypoints> float_queries;
    for (const Keypoints& q : queries) float_queries.push_back(asFloatDescriptors(q));
    for (const Keypoints& q : float_queries) float_list.push_back(&q);

    struct Case {
        const char* name;
        bool binary;
        bool exhaustive;
        int trees;
    };
    const Case cases[] = {{"clustering trees", true, false, 0},
                          {"brute-force Hamming", true, true, 0},
                          {"kd-tree", false, false, 0},
                          {"randomised kd-trees", false, false, 4},
                          {"brute-force L2", false, true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeypointMatcher::Params params;
        params.exhaustive = c.exhaustive;
        params.trees = c.trees;
        KeypointMatcher matcher(params);
        matcher.setKeypoints(c.binary ? reference : asFloatDescriptors(reference));
        const auto& list = c.binary ? query_list : float_list;
        std::vector<std::vector<int>> one;
        std::vector<std::vector<int>> many;
        {
            ThreadCountScope threads(1);
            matcher.match(list, one, nullptr);
        }
        {
            ThreadCountScope threads(16);
            matcher.match(list, many, nullptr);
        }
        EXPECT_EQ(one, many);
        size_t matched = 0;
        for (const auto& r : one)
            matched += size_t(std::count_if(r.begin(), r.end(), [](int m) { return m >= 0; }));
        EXPECT_GT(matched, 600u);  // the copies are found, so the comparison means something
        if (c.binary && c.exhaustive) {
            for (size_t q = 0; q < queries.size(); ++q)
                EXPECT_EQ(one[q], bruteForceHamming(reference, queries[q]));
        }
    }
}

TEST(KeypointMatcher, ClusteringTreesAgreeWithBruteForceOnMostQueries) {
    const Keypoints reference = binaryKeypoints({1600, 400}, 61, 12);
    const Keypoints query = mixedQuery(reference, 31);
    KeypointMatcher::Params params;
    KeypointMatcher matcher(params);
    matcher.setKeypoints(reference);
    std::vector<int> tree_result;
    matcher.match(query, tree_result);
    const std::vector<int> expected = bruteForceHamming(reference, query);
    // The default budget (1000 compared rows) is approximate but should agree on most queries.
    size_t agree = 0;
    for (size_t i = 0; i < expected.size(); ++i) agree += tree_result[i] == expected[i];
    EXPECT_GT(agree, expected.size() * 9 / 10);
    EXPECT_GT(std::count_if(expected.begin(), expected.end(), [](int m) { return m >= 0; }), 500);
}

TEST(KeypointMatcher, QueryRowsNarrowerThanTheReferenceAreWidenedWithZeros) {
    // Reference rows of 64 bytes whose last 32 are zero; the query holds the first 32 bytes of
    // rows 3 and 7, so zero-widened they equal those rows.
    Keypoints reference = binaryKeypoints({40}, 64, 13);
    for (size_t r = 0; r < 40; ++r)
        std::fill_n(reference.descriptors.begin() + long(r * 64 + 32), 32, uint8_t(0));
    Keypoints query;
    query.descriptorKind = Keypoints::kBinaryDescriptors;
    query.descriptorSize = 32;
    query.groupCounts = {2};
    query.points.resize(2);
    for (size_t r : {3, 7})
        query.descriptors.insert(query.descriptors.end(),
                                 reference.descriptors.begin() + long(r * 64),
                                 reference.descriptors.begin() + long(r * 64 + 32));
    for (bool exhaustive : {true, false}) {
        SCOPED_TRACE(exhaustive);
        KeypointMatcher::Params params;
        params.exhaustive = exhaustive;
        KeypointMatcher matcher(params);
        matcher.setKeypoints(reference);
        std::vector<int> result;
        matcher.match(query, result);
        EXPECT_EQ(result, (std::vector<int>{3, 7}));
    }
}

TEST(KeypointMatcher, ReferenceGroupCountsBeyondThePointsAreRefused) {
    // Group counts that name more rows than there are would have the matchers read past them.
    Keypoints reference = binaryKeypoints({30, 20}, 64, 14);
    reference.groupCounts = {30, 21};
    KeypointMatcher matcher(KeypointMatcher::Params{});
    EXPECT_THROW(matcher.setKeypoints(reference), std::runtime_error);
}

TEST(KeypointMatcher, PadsBinaryRowsToWholeWords) {
    const Keypoints k = binaryKeypoints({2}, 61, 3);
    Keypoints padded;
    KeypointMatcher::padDescriptors(k, padded);
    EXPECT_EQ(padded.descriptorSize, 64u);
    EXPECT_EQ(padded.descriptors[64 + 60], k.descriptors[61 + 60]);
    EXPECT_EQ(padded.descriptors[64 + 61], 0);
    EXPECT_EQ(padded.descriptors[64 + 63], 0);
    const Keypoints whole = binaryKeypoints({1}, 64, 3);
    KeypointMatcher::padDescriptors(whole, padded);
    EXPECT_EQ(padded.descriptorSize, 72u);
}

TEST(KeypointMatcher, FloatDescriptorsThroughEveryMatcherKind) {
    Keypoints reference;
    reference.descriptorKind = Keypoints::kFloatDescriptors;
    reference.descriptorSize = 128;
    reference.groupCounts = {400};
    reference.points.resize(400);
    std::mt19937 random(5);
    reference.descriptors.resize(400 * 128);
    for (uint8_t& b : reference.descriptors) b = uint8_t(random() % 256);
    struct Case {
        int trees;
        bool exhaustive;
    };
    for (const Case& c : {Case{0, true}, Case{0, false}, Case{4, false}}) {
        SCOPED_TRACE(c.trees * 10 + c.exhaustive);
        KeypointMatcher::Params params;
        params.trees = c.trees;
        params.exhaustive = c.exhaustive;
        params.checks = 400;
        KeypointMatcher matcher(params);
        matcher.setKeypoints(reference);
        const Keypoints query = queryOf(reference, {0, 250, 399}, {3});
        std::vector<const Keypoints*> queries = {&query, &query};
        std::vector<std::vector<int>> results;
        std::vector<double> reports;
        matcher.match(queries, results, [&](double p) { reports.push_back(p); });
        ASSERT_EQ(results.size(), 2u);
        EXPECT_EQ(results[1], (std::vector<int>{0, 250, 399}));
        EXPECT_EQ(reports, (std::vector<double>{0.0, 50.0, 100.0}));
    }
}

TEST(KeypointMatcher, EdgeCases) {
    KeypointMatcher matcher(KeypointMatcher::Params{});
    const Keypoints reference = binaryKeypoints({5}, 64, 9);
    std::vector<int> result;
    // Before any reference set every point gets -1.
    matcher.match(reference, result);
    EXPECT_EQ(result, std::vector<int>(5, -1));
    std::vector<std::vector<int>> results(3);
    std::vector<double> reports;
    matcher.match({}, results, [&](double p) { reports.push_back(p); });
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(reports, (std::vector<double>{100.0}));
    Keypoints odd = reference;
    odd.descriptorKind = 5;
    EXPECT_THROW(matcher.setKeypoints(odd), std::runtime_error);
    // A reference group of one point has no second candidate.
    const Keypoints single = binaryKeypoints({1}, 64, 2);
    matcher.setKeypoints(single);  // the matcher reads these rows until the next reference
    matcher.match(single, result);
    EXPECT_EQ(result, (std::vector<int>{-1}));
}

}  // namespace
}  // namespace quarvel

namespace quarvel {
namespace {

TEST(KeypointMatcherDevices, MatchesLikeTheProcessorOnAnOpenCLDevice) {
    const Keypoints reference = binaryKeypoints({30, 20}, 61, 1);
    const Keypoints query = queryOf(reference, {3, 35, 40, 7}, {1, 2, 1});
    KeypointMatcher::Params params;
    params.exhaustive = true;
    KeypointMatcher cpu(params);
    cpu.setKeypoints(reference);
    std::vector<int> expected;
    cpu.match(query, expected);

    KeypointMatcher matcher(params);
    EXPECT_FALSE(matcher.setDevice(gpu::Device()));
    EXPECT_TRUE(matcher.isCPU());
    gpu::Device device;
    device.isOpenCL = true;
    device.clDevice = test::openclCpuDevice();
    ASSERT_TRUE(matcher.setDevice(device));
    EXPECT_TRUE(matcher.isOpenCL());
    test::onFreshThread([&] {
        matcher.setKeypoints(reference);
        std::vector<const Keypoints*> queries = {&query};
        std::vector<std::vector<int>> results;
        std::vector<double> reports;
        matcher.match(queries, results, [&](double p) { reports.push_back(p); });
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0], expected);
        EXPECT_EQ(results[0], (std::vector<int>{3, 35, 40, -1}));
        EXPECT_EQ(reports, (std::vector<double>{0.0, 100.0}));
        Keypoints floats = reference;
        floats.descriptorKind = Keypoints::kFloatDescriptors;
        EXPECT_THROW(matcher.setKeypoints(floats), std::runtime_error);
    });
}

}  // namespace
}  // namespace quarvel
