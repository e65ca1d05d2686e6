#include "align/keypoint_matcher.h"

#include "gpu/device.h"
#include "gpu/gpu_test_support.h"

#include <gtest/gtest.h>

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
