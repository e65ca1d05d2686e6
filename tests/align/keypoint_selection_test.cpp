#include "align/keypoint_selection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

namespace quarvel {
namespace {

// A set on a 100 x 100 photo (base factor 1) with points at the given positions and responses.
FeatureSet makeSet(const std::vector<std::array<float, 3>>& points) {
    FeatureSet set;
    set.width = 100;
    set.height = 100;
    set.scale = 1;
    for (const auto& p : points) {
        KeyPoint k;
        k.x = p[0];
        k.y = p[1];
        k.response = p[2];
        k.scale = 1.0f;
        set.pushBack(k, nullptr);
    }
    return set;
}

std::vector<float> responses(const FeatureSet& set) {
    std::vector<float> r;
    for (size_t i = 0; i < set.count(); ++i) r.push_back(set.points()[i].response);
    std::sort(r.begin(), r.end());
    return r;
}

TEST(KeypointSelection, QuotaPerCellMeetsTheLimit) {
    // Cells of a 2 x 2 grid are 50 pixels wide.
    std::vector<std::array<float, 3>> one_cell;
    for (int i = 0; i < 10; ++i) one_cell.push_back({60.0f + i, 60.0f, float(i)});
    std::vector<std::array<float, 3>> uneven = {{10, 10, 100}, {60, 10, 101}, {10, 60, 102}};
    for (int i = 0; i < 10; ++i) uneven.push_back({60.0f + i, 60.0f, float(i)});
    std::vector<std::array<float, 3>> four_by_five;
    const float corners[4][2] = {{10, 10}, {60, 10}, {10, 60}, {60, 60}};
    for (int c = 0; c < 4; ++c) {
        for (int i = 0; i < 5; ++i) {
            four_by_five.push_back({corners[c][0] + i, corners[c][1], float(10 * c + i)});
        }
    }
    struct Case {
        const char* name;
        std::vector<std::array<float, 3>> points;
        size_t max_count;
        std::vector<float> kept;
    };
    const std::vector<Case> cases = {
        {"one full cell", one_cell, 4, {6, 7, 8, 9}},
        {"single points and a full cell", uneven, 6, {7, 8, 9, 100, 101, 102}},
        // Quota 1 gives four points; the extra round adds the next of cells 0 and 1.
        {"extra round", four_by_five, 6, {3, 4, 13, 14, 24, 34}},
        {"single cell for 3", one_cell, 3, {7, 8, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FeatureSet set = makeSet(c.points);
        FeatureSet out;
        selectBest(set, out, c.max_count, true, true);
        EXPECT_EQ(responses(out), c.kept);
        FeatureSet same = set;
        selectBest(same, same, c.max_count, true, false);
        EXPECT_EQ(responses(same), c.kept);
    }
}

TEST(KeypointSelection, SmallLimitsCopyAndEdgePointsAreNeverSelected) {
    const FeatureSet set = makeSet({{10, 10, 1}, {20, 20, 2}, {100.5f, 10, 3}});
    for (size_t max_count : {size_t(0), size_t(3), size_t(5)}) {
        FeatureSet out;
        selectBest(set, out, max_count, true, true);
        EXPECT_EQ(out.count(), 3u);
    }
    FeatureSet out;
    selectBest(set, out, 2, true, true);
    // The point at photo x = 100 lies on the right edge: column G, never selected.
    EXPECT_EQ(responses(out), (std::vector<float>{1, 2}));
}

TEST(KeypointSelection, KeypointsVersionHasNoExtraRound) {
    Keypoints k;
    k.width = 160;
    k.height = 160;
    const float corners[4][2] = {{5, 5}, {15, 5}, {5, 15}, {15, 15}};
    for (int c = 0; c < 4; ++c) {
        for (int i = 0; i < 5; ++i) {
            k.points.push_back({corners[c][0] + i * 0.5f, corners[c][1], 1.0f, float(10 * c + i)});
        }
    }
    k.groupCounts = {20};
    Keypoints out;
    selectBest(k, out, 6, true, true);
    ASSERT_EQ(out.points.size(), 4u);
    EXPECT_EQ(out.groupCounts, (std::vector<uint32_t>{4}));
    selectBest(k, out, 0, true, true);
    EXPECT_TRUE(out.points.empty());
    selectBest(k, k, 6, true, false);  // in place
    EXPECT_EQ(k.points.size(), 4u);
}

TEST(KeypointSelection, MaskDropsPointsOnZeroPixels) {
    FeatureSet set;
    set.width = 20;
    set.height = 20;
    set.scale = 1;
    KeyPoint k;
    k.octave = 1;
    k.x = 3.25f;  // photo pixel (6, 11)
    k.y = 5.75f;
    set.pushBack(k, nullptr);
    k.x = 9.9f;  // photo x 19.3: outside a 19-pixel mask
    set.pushBack(k, nullptr);
    typed_image<unsigned char> mask(19, 20, 1);
    mask.fill(0);
    mask.row(11)[6] = 255;
    filterByMask(set, mask);
    ASSERT_EQ(set.count(), 1u);
    EXPECT_EQ(set.points()[0].x, 3.25f);
    mask.fill(0);
    filterByMask(set, mask);
    EXPECT_EQ(set.count(), 0u);
}

}  // namespace
}  // namespace quarvel
