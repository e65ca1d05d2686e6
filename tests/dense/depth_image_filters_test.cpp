#include "dense/depth_image.h"

#include <gtest/gtest.h>

#include <vector>

namespace quarvel {
namespace {

DepthImage imageOf(size_t w, size_t h, const std::vector<float>& values) {
    DepthImage image(w, h);
    image.pixels = values;
    image.calibration.f = 100;
    return image;
}

TEST(DepthImageFilters, RegionsFollowTheDepthStepRule) {
    const std::vector<float> depth = {10, 10.5f, 0, 0, 10};
    std::vector<int> labels(5);
    // 0.5 <= 0.025 x 20.5: one region for the first two pixels.
    EXPECT_EQ(labelDepthRegions(depth.data(), labels.data(), 5, 1, 0.025f, 0), 3u);
    EXPECT_EQ(labels, (std::vector<int>{0, 0, 1, 1, 2}));
    EXPECT_EQ(labelDepthRegions(depth.data(), labels.data(), 5, 1, 0.02f, 0), 4u);
    // A U shape joins through the row below.
    const std::vector<float> u = {1, 0, 1, 1, 1, 1};
    std::vector<int> u_labels(6);
    EXPECT_EQ(labelDepthRegions(u.data(), u_labels.data(), 3, 2, 0, 0), 2u);
    EXPECT_EQ(u_labels, (std::vector<int>{0, 1, 0, 0, 0, 0}));
}

TEST(DepthImageFilters, SpecklesSmallerThanTheLimitAreRemoved) {
    struct Case {
        const char* name;
        int min_size;
        float max_difference;
        std::vector<float> expected;
    };
    // A 4 x 3 image: a 1-pixel island of depth 50 in a plane of depth 10, a 2-pixel group
    // apart from the plane by a hole.
    const std::vector<float> depth = {10, 10, 0, 7, 10, 50, 0, 7, 10, 10, 0, 0};
    const Case cases[] = {
        {"limit 1 keeps everything", 1, 1, depth},
        {"limit 2 drops the island", 2, 1, {10, 10, 0, 7, 10, 0, 0, 7, 10, 10, 0, 0}},
        {"limit 3 drops the pair too", 3, 1, {10, 10, 0, 0, 10, 0, 0, 0, 10, 10, 0, 0}},
        {"no step limit joins the island", 2, 0, depth},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DepthImage image = imageOf(4, 3, depth);
        image.filterSpeckles(c.min_size, c.max_difference, 0);
        EXPECT_EQ(image.pixels, c.expected);
    }
    DepthImage single = imageOf(1, 1, {5});
    single.filterSpeckles(2, 1, 0);
    EXPECT_EQ(single.pixels[0], 0);
}

TEST(DepthImageFilters, HolesAreFilledFromTheirRims) {
    // A one-pixel hole between depths 1, 2, 3, 4 at distance 1 each.
    DepthImage image = imageOf(3, 3, {9, 1, 9, 2, 0, 3, 9, 4, 9});
    image.fillHoles(0, false, 0, 0);
    EXPECT_FLOAT_EQ(image.pixels[4], 2.5f);

    // A hole on the border is filled only when asked to.
    DepthImage border = imageOf(3, 2, {0, 1, 1, 1, 1, 1});
    border.fillHoles(0, false, 0, 0);
    EXPECT_EQ(border.pixels[0], 0);
    border.fillHoles(0, true, 0, 0);
    EXPECT_FLOAT_EQ(border.pixels[0], 1);

    // Larger holes than the limit stay; an image without depth stays empty.
    DepthImage wide = imageOf(4, 3, {1, 1, 1, 1, 1, 0, 0, 1, 1, 1, 1, 1});
    wide.fillHoles(1, false, 0, 0);
    EXPECT_EQ(wide.pixels[5], 0);
    DepthImage empty = imageOf(2, 2, {0, 0, 0, 0});
    empty.fillHoles(0, true, 0, 0);
    EXPECT_EQ(empty.pixels, (std::vector<float>{0, 0, 0, 0}));
}

}  // namespace
}  // namespace quarvel
