#include "core/exceptions.h"
#include "document/pointcloud/keypoint_matches.h"
#include "document/pointcloud/matching_params.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace quarvel {
namespace {

using Range = KeypointMatches::Range;

TEST(MatchingParams, DefaultsAndValidation) {
    const MatchingParams params;
    EXPECT_EQ(params.minPairMatches, 10);
    EXPECT_EQ(params.neighbourChecks, 200);
    EXPECT_FLOAT_EQ(params.blobThreshold, 4.0f);
    EXPECT_EQ(params.detectorMode, 1);
    EXPECT_EQ(params.downscale, 1);
    EXPECT_FALSE(params.genericPreselection || params.maskKeypoints || params.filterMatches ||
                 params.binaryFeatures);
    EXPECT_EQ(params.channels.count, 0);
    EXPECT_NO_THROW(params.validate());

    struct Case {
        const char* name;
        void (*spoil)(MatchingParams&);
    };
    const Case cases[] = {
        {"negative downscale", [](MatchingParams& p) { p.downscale = -1; }},
        {"negative least matches", [](MatchingParams& p) { p.minPairMatches = -3; }},
        {"negative trees", [](MatchingParams& p) { p.ntrees = -1; }},
        {"unknown data type", [](MatchingParams& p) { p.dataType = 12; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MatchingParams spoiled;
        c.spoil(spoiled);
        EXPECT_THROW(spoiled.validate(), std::invalid_argument);
    }
}

// Two ranges: (0, 1) with n0 matches and (1, 2) with n1, the first `rejected0` of range 0
// rejected.
KeypointMatches makeMatches(int n0, int rejected0, int n1) {
    KeypointMatches m;
    m.ranges.push_back({0, 1, 0, static_cast<uint64_t>(n0)});
    for (int i = 0; i < n0; ++i) {
        KeypointMatches::Match match{i, 100 + i};
        if (i < rejected0) KeypointMatches::reject(match);
        m.matches.push_back(match);
    }
    m.ranges.push_back({1, 2, static_cast<uint64_t>(n0), static_cast<uint64_t>(n1)});
    for (int i = 0; i < n1; ++i) m.matches.emplace_back(i, i);
    return m;
}

TEST(KeypointMatches, RejectComplementsBothIndices) {
    KeypointMatches::Match match{5, 0};
    KeypointMatches::reject(match);
    EXPECT_EQ(match.first, ~5);
    EXPECT_EQ(match.second, ~0);
    EXPECT_FALSE(KeypointMatches::isValid(match));
}

TEST(KeypointMatches, FilterDropsRejectedAndThinRanges) {
    struct Case {
        const char* name;
        int n0, rejected0, n1;
        uint64_t minimum;
        std::vector<uint64_t> counts;  // of the kept ranges, in order
    };
    const Case cases[] = {
        {"all of range 0 rejected", 12, 12, 10, 10, {10}},
        {"9 accepted left", 12, 3, 10, 10, {10}},
        {"10 accepted left", 13, 3, 10, 10, {10, 10}},
        {"minimum 0 keeps non-empty ranges", 4, 2, 1, 0, {2, 1}},
        {"minimum 0 drops an all-rejected range", 4, 4, 1, 0, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeypointMatches m = makeMatches(c.n0, c.rejected0, c.n1);
        m.filter(c.minimum);
        ASSERT_EQ(m.ranges.size(), c.counts.size());
        uint64_t offset = 0;
        for (size_t r = 0; r < m.ranges.size(); ++r) {
            EXPECT_EQ(m.ranges[r].offset, offset);
            EXPECT_EQ(m.ranges[r].count, c.counts[r]);
            offset += m.ranges[r].count;
        }
        EXPECT_EQ(m.matches.size(), offset);
        for (const auto& match : m.matches) EXPECT_TRUE(KeypointMatches::isValid(match));
    }
}

TEST(KeypointMatches, SavesAndLoadsThroughAFile) {
    test::TempDir dir;
    const std::string path = dir.path() + "/pair.matches";
    const KeypointMatches m = makeMatches(5, 2, 3);
    ASSERT_TRUE(m.save(path));
    std::ifstream raw(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(raw)), {});
    EXPECT_EQ(bytes.size(), 8u + 32u * 2 + 8u * 8);

    KeypointMatches back;
    ASSERT_TRUE(back.load(path));
    ASSERT_EQ(back.ranges.size(), 2u);
    EXPECT_EQ(back.ranges[1].first, 1u);
    EXPECT_EQ(back.ranges[1].offset, 5u);
    EXPECT_EQ(back.matches, m.matches);
    EXPECT_FALSE(std::ifstream(path + ".tmp").good());
}

std::string header(int32_t ranges, int32_t matches) {
    std::string s(8, '\0');
    std::memcpy(&s[0], &ranges, 4);
    std::memcpy(&s[4], &matches, 4);
    return s;
}

TEST(KeypointMatches, CorruptFilesNameTheFile) {
    test::TempDir dir;
    std::string one_range = header(1, 1);
    const uint64_t range[4] = {0, 1, 0, 5};  // claims 5 matches of a list of 1
    one_range.append(reinterpret_cast<const char*>(range), 32);
    one_range.append(8, '\0');
    struct Case {
        const char* name;
        std::string bytes;
        const char* reason;
    };
    const Case cases[] = {
        {"negative counts", header(-1, 0), "negative counts"},
        {"counts beyond the file", header(1000000, 2000000000), "counts larger than the data"},
        {"truncated header", std::string(5, '\0'), "truncated"},
        {"range outside the matches", one_range, "outside the matches"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.path() + "/bad.matches";
        std::ofstream(path, std::ios::binary) << c.bytes;
        KeypointMatches m = makeMatches(2, 0, 2);
        try {
            m.load(path);
            ADD_FAILURE() << "no exception";
        } catch (const file_io_error& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find("Can't read matches"), std::string::npos) << what;
            EXPECT_NE(what.find(c.reason), std::string::npos) << what;
            EXPECT_NE(what.find(path), std::string::npos) << what;
        }
        EXPECT_EQ(m.ranges.size(), 2u);  // unchanged
    }
}

TEST(KeypointMatches, ReadsFromAStreamThatCannotSeek) {
    // A pipe-like stream cannot report its size; a lying header then only fails at the end of
    // the data instead of claiming memory up front.
    std::stringstream good;
    makeMatches(3, 0, 2).write(good);
    std::string text = good.str();
    struct NoSeek : std::streambuf {
        explicit NoSeek(const std::string& s) : data(s) {
            setg(&data[0], &data[0], &data[0] + data.size());
        }
        std::string data;
    };
    NoSeek buffer(text);
    std::istream in(&buffer);
    KeypointMatches m;
    ASSERT_TRUE(m.read(in));
    EXPECT_EQ(m.matches.size(), 5u);

    NoSeek lying(header(0, 100000000));
    std::istream in2(&lying);
    EXPECT_FALSE(m.read(in2));
    EXPECT_EQ(m.matches.size(), 5u);
}

}  // namespace
}  // namespace quarvel
