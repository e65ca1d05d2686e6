#include "align/keypoints.h"

#include "core/exceptions.h"
#include "core/utf8_fstream.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>

namespace quarvel {
namespace {

Keypoints makeKeypoints(const std::vector<uint32_t>& groups, size_t descriptor_size) {
    Keypoints k;
    k.width = 640;
    k.height = 480;
    k.descriptorSize = descriptor_size;
    k.descriptorKind = Keypoints::kBinaryDescriptors;
    uint32_t n = 0;
    for (uint32_t c : groups) n += c;
    for (uint32_t i = 0; i < n; ++i) {
        k.points.push_back({float(i) + 0.5f, float(2 * i), 1.5f + i, 10.0f * i});
    }
    for (size_t i = 0; i < n * descriptor_size; ++i) k.descriptors.push_back(uint8_t(i * 7 + 3));
    k.groupCounts = groups;
    return k;
}

void addColours(Keypoints& k) {
    k.colors.allocate(k.points.size(), 1, 3, kDataTypeUInt16);
    auto* p = reinterpret_cast<uint16_t*>(k.colors.data);
    for (size_t i = 0; i < k.points.size() * 3; ++i) p[i] = uint16_t(1000 + i);
}

std::string serialize(const Keypoints& k) {
    std::ostringstream out(std::ios::binary);
    EXPECT_TRUE(k.write(out));
    return out.str();
}

TEST(Keypoints, StoredFormRoundTripsWithColours) {
    Keypoints k = makeKeypoints({2, 0, 3}, 61);
    addColours(k);
    const std::string bytes = serialize(k);
    EXPECT_EQ(bytes.size(), k.serializedSize());
    EXPECT_EQ(bytes.size(), 40u + 16 * 5 + 4 * 3 + 5 * 3 * 2 + 5 * 61);

    Keypoints back;
    std::istringstream in(bytes, std::ios::binary);
    ASSERT_TRUE(back.read(in));
    EXPECT_EQ(back.width, 640u);
    EXPECT_EQ(back.height, 480u);
    EXPECT_EQ(back.descriptorSize, 61u);
    EXPECT_EQ(back.descriptorKind, Keypoints::kBinaryDescriptors);
    EXPECT_EQ(back.groupCounts, k.groupCounts);
    ASSERT_EQ(back.points.size(), 5u);
    EXPECT_EQ(std::memcmp(back.points.data(), k.points.data(), 5 * 16), 0);
    EXPECT_EQ(back.descriptors, k.descriptors);
    ASSERT_EQ(back.colors.type, kDataTypeUInt16);
    ASSERT_EQ(back.colors.width, 5u);
    ASSERT_EQ(back.colors.channels, 3);
    EXPECT_EQ(std::memcmp(back.colors.data, k.colors.data, 30), 0);
}

TEST(Keypoints, WritesColoursOnlyWhenThereIsOnePerPoint) {
    // Colours left from before a filter describe other points: they must not be written as if
    // they belonged to these ones, and a container without colours must read back.
    Keypoints k = makeKeypoints({3}, 8);
    Keypoints stale = makeKeypoints({5}, 8);
    addColours(stale);
    k.colors = stale.colors;
    const std::string bytes = serialize(k);
    EXPECT_EQ(bytes.size(), k.serializedSize());
    EXPECT_EQ(bytes.size(), 40u + 16 * 3 + 4 + 3 * 8);
    Keypoints back;
    std::istringstream in(bytes, std::ios::binary);
    ASSERT_TRUE(back.read(in));
    EXPECT_TRUE(back.colors.empty());
    EXPECT_EQ(back.points.size(), 3u);
    EXPECT_EQ(back.descriptors, k.descriptors);
}

TEST(Keypoints, FileRoundTripAndCorruptFilesRaise) {
    test::TempDir dir;
    const std::string path = dir.path() + "/photo.kpt";
    Keypoints k = makeKeypoints({4, 2}, 16);
    addColours(k);
    writeKeypointsFile(path, k);
    const Keypoints back = readKeypointsFile(path);
    EXPECT_EQ(back.descriptors, k.descriptors);
    EXPECT_EQ(back.groupCounts, k.groupCounts);

    const std::string good = serialize(k);
    auto word = [](std::string s, size_t index, uint32_t value) {
        std::memcpy(&s[index * 4], &value, 4);
        return s;
    };
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;  // nullptr: file_io_error for a truncated file
    };
    const std::vector<Case> cases = {
        {"truncated header", good.substr(0, 20), nullptr},
        {"truncated descriptors", good.substr(0, good.size() - 1), nullptr},
        {"huge point count", word(good, 2, 0xFFFFFFF0u), nullptr},
        {"huge group count", word(good, 4, 0x7FFFFFFFu), nullptr},
        {"huge descriptor size", word(good, 3, 0xFFFFFFFFu), nullptr},
        {"unknown kind", word(good, 5, 7), "unknown descriptor kind 7"},
        {"colour type 12", word(good, 9, 12), "invalid colour type 12"},
        {"negative channels", word(good, 8, 0xFFFFFFFFu), "negative colour channel count"},
        {"group counts off", word(good, 10, 5), "group counts do not add up"},
        {"trailing bytes", good + "x", "unexpected data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bad = dir.path() + "/bad.kpt";
        writeStringToFile(bad, c.bytes);
        try {
            readKeypointsFile(bad);
            ADD_FAILURE() << "no exception";
        } catch (const file_io_error& e) {
            if (c.message != nullptr) {
                EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            } else {
                EXPECT_NE(std::string(e.what()).find("truncated"), std::string::npos) << e.what();
            }
        } catch (const std::runtime_error& e) {
            ASSERT_NE(c.message, nullptr) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(Keypoints, FailedReadLeavesContainerUnchanged) {
    Keypoints k = makeKeypoints({2}, 4);
    const std::string bytes = serialize(k);
    Keypoints target = makeKeypoints({1, 1, 1}, 2);
    std::istringstream in(bytes.substr(0, bytes.size() - 3), std::ios::binary);
    EXPECT_FALSE(target.read(in));
    EXPECT_EQ(target.points.size(), 3u);
    EXPECT_EQ(target.descriptorSize, 2u);
}

TEST(Keypoints, WriteFailureIsReported) {
    test::TempDir dir;
    // A folder in place of the file's parent: the temporary file cannot be created.
    const std::string path = dir.path() + "/missing/photo.kpt";
    EXPECT_THROW(writeKeypointsFile(path, makeKeypoints({1}, 4)), file_io_error);
    std::ostringstream failed;
    failed.setstate(std::ios::badbit);
    EXPECT_FALSE(makeKeypoints({1}, 4).write(failed));
}

TEST(Keypoints, GroupByOrdersAndDropsNegativeGroups) {
    struct Case {
        const char* name;
        std::vector<int32_t> groups;
        std::vector<uint32_t> counts;
        std::vector<float> xs;  // x of the points in their new order
    };
    const std::vector<Case> cases = {
        {"groups 1 and 3", {3, 1, 3, 1}, {0, 2, 0, 2}, {1.5f, 3.5f, 0.5f, 2.5f}},
        {"negative dropped", {0, -1, 0, 1}, {2, 1}, {0.5f, 2.5f, 3.5f}},
        {"all negative", {-1, -1, -1, -1}, {}, {}},
        {"wrong length", {0, 0}, {4}, {0.5f, 1.5f, 2.5f, 3.5f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Keypoints k = makeKeypoints({4}, 2);
        k.groupBy(c.groups);
        EXPECT_EQ(k.groupCounts, c.counts);
        std::vector<float> xs;
        for (const auto& p : k.points) xs.push_back(p.x);
        EXPECT_EQ(xs, c.xs);
        ASSERT_EQ(k.descriptors.size(), c.xs.size() * 2);
        for (size_t i = 0; i < c.xs.size(); ++i) {
            const size_t old = size_t(c.xs[i]);  // x = index + 0.5
            EXPECT_EQ(k.descriptors[2 * i], uint8_t(old * 2 * 7 + 3));
        }
    }
}

TEST(Keypoints, MergeAppendsGroupByGroupWithColours) {
    Keypoints a = makeKeypoints({2, 1}, 4);
    Keypoints b = makeKeypoints({1}, 4);
    for (auto& p : b.points) p.x += 100.0f;
    addColours(a);
    addColours(b);
    a.merge(b);
    EXPECT_EQ(a.groupCounts, (std::vector<uint32_t>{3, 1}));
    std::vector<float> xs;
    for (const auto& p : a.points) xs.push_back(p.x);
    EXPECT_EQ(xs, (std::vector<float>{0.5f, 1.5f, 100.5f, 2.5f}));
    ASSERT_EQ(a.colors.width, 4u);
    const auto* c = reinterpret_cast<const uint16_t*>(a.colors.data);
    EXPECT_EQ(c[2 * 3], 1000);  // b's first colour sits at position 2
    EXPECT_EQ(c[3 * 3], 1006);  // a's third point keeps its colour

    Keypoints empty;
    empty.merge(b);
    EXPECT_EQ(empty.descriptorSize, 4u);
    EXPECT_EQ(empty.descriptorKind, Keypoints::kBinaryDescriptors);

    Keypoints other = makeKeypoints({1}, 8);
    const size_t before = a.points.size();
    a.merge(other);
    EXPECT_EQ(a.points.size(), before);
}

TEST(Keypoints, FilterKeepsFlaggedPointsPerGroup) {
    const Keypoints k = makeKeypoints({2, 3}, 2);
    Keypoints out;
    k.filter({1, 0, 0, 1, 1}, out);
    EXPECT_EQ(out.groupCounts, (std::vector<uint32_t>{1, 2}));
    ASSERT_EQ(out.points.size(), 3u);
    EXPECT_EQ(out.points[1].x, 3.5f);
    k.filter({0, 0, 0, 0, 0}, out);
    EXPECT_TRUE(out.points.empty());
    EXPECT_EQ(out.groupCounts, (std::vector<uint32_t>{0, 0}));
}

TEST(Keypoints, ConvertsFloatSetsToBytesAndBack) {
    FeatureSet set;
    set.width = 100;
    set.height = 50;
    set.scale = 0;
    set.resize(2, 3);
    set.points()[0] = KeyPoint{10.5f, 4.5f, 1.6f, 0.3f, 7.0f, 2, 1, 1};
    set.points()[1] = KeyPoint{3.5f, 3.5f, 2.0f, 0.1f, 9.0f, 0, 1, 0};
    const float rows[6] = {0.5f, 1.0f, 0.25f, 0.0f, 0.0f, 0.0f};
    std::memcpy(set.values(), rows, sizeof(rows));
    Keypoints k;
    toKeypoints(set, k);
    EXPECT_EQ(k.groupCounts, (std::vector<uint32_t>{1, 1}));
    // Group 0 (the second point) comes first.
    EXPECT_EQ(k.points[1].x, 20.5f);
    EXPECT_FLOAT_EQ(k.points[1].scale, 3.2f);
    EXPECT_EQ(k.points[0].x, 2.0f);  // base factor 0 halves octave-0 coordinates
    EXPECT_EQ(std::vector<uint8_t>(k.descriptors.begin(), k.descriptors.begin() + 3),
              (std::vector<uint8_t>{0, 0, 0}));
    EXPECT_EQ(std::vector<uint8_t>(k.descriptors.begin() + 3, k.descriptors.end()),
              (std::vector<uint8_t>{128, 255, 64}));

    FeatureSet back;
    toKeyPointSet(k, back);
    ASSERT_EQ(back.count(), 2u);
    for (size_t j = 0; j < 3; ++j) {
        EXPECT_EQ(back.row(0)[j], 0.0f) << "a zero row stays zero";
        EXPECT_FALSE(std::isnan(back.row(0)[j]));
    }
    const double norm = std::sqrt(128.0 * 128 + 255.0 * 255 + 64.0 * 64);
    EXPECT_FLOAT_EQ(back.row(1)[1], float(255.0 / norm));
    EXPECT_EQ(back.points()[0].group, 0);
    EXPECT_EQ(back.points()[1].group, 1);

    Keypoints grouped = makeKeypoints({2, 3}, 1);
    toKeyPointSet(grouped, back);
    std::vector<int> groups;
    for (size_t i = 0; i < back.count(); ++i) groups.push_back(back.points()[i].group);
    EXPECT_EQ(groups, (std::vector<int>{0, 0, 1, 1, 1}));
}

}  // namespace
}  // namespace quarvel
