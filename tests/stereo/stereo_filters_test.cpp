#include "stereo/stereo_opt.h"
#include "stereo/stereo_post_filters.h"
#include "stereo/stereo_region_filter.h"
#include "stereo/stereo_texture_mask.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace quarvel {
namespace {

constexpr float kInf = kInvalidDisparity;

TEST(StereoTextureMask, MarksEdgesOfAStepAndHonoursSwitches) {
    typed_image<unsigned char> img(1000, 4, 1);
    for (std::size_t y = 0; y < 4; ++y) {
        for (std::size_t x = 0; x < 1000; ++x) img.data[y * 1000 + x] = x < 500 ? 0 : 100;
    }
    const any_image a = any_image::fromTypedImage(img);
    StereoTextureMask mask;
    mask.threshold = -2.0f;
    ASSERT_TRUE(mask.build(a, 1000, 4, 1));
    for (std::size_t x = 0; x < 1000; ++x) {
        EXPECT_EQ(mask.data[2 * 1000 + x], (x >= 498 && x <= 501) ? 1 : 0) << x;
    }
    // A tile at (496, 1) of width 8 loses every flat pixel.
    std::vector<float> tile(8 * 2, 5.0f);
    mask.apply(tile.data(), 496, 1, 8, 2);
    EXPECT_EQ(tile[0], kInf);
    EXPECT_EQ(tile[2], 5.0f);
    EXPECT_EQ(tile[5], 5.0f);
    EXPECT_EQ(tile[6], kInf);

    mask.threshold = -1.0f;
    ASSERT_TRUE(mask.build(a, 1000, 4, 1));
    std::vector<float> untouched(4, 1.0f);
    mask.apply(untouched.data(), 0, 0, 4, 1);
    EXPECT_EQ(untouched, std::vector<float>(4, 1.0f));

    typed_image<unsigned char> flat(6, 6, 1);
    flat.fill(9);
    mask.threshold = 0.0f;
    mask.build(any_image::fromTypedImage(flat), 6, 6, 1);
    EXPECT_TRUE(
        std::all_of(mask.data.get(), mask.data.get() + 36, [](std::uint8_t v) { return v == 0; }));

    typed_image<signed char> bad(2, 2, 1);
    EXPECT_THROW(mask.build(any_image::fromTypedImage(bad), 2, 2, 1), std::runtime_error);
}

TEST(StereoTextureMask, CornerDeviationRenormalisesInImageWeights) {
    typed_image<float> img(5, 5, 1);
    for (int i = 0; i < 25; ++i) img.data[i] = static_cast<float>(i);
    const auto dev = pixelDeviation<float>(img.data, 5, 5, 1, 5, 0, 0);
    double a = 0, s = 0;
    for (int dy = 0; dy <= 2; ++dy) {
        for (int dx = 0; dx <= 2; ++dx) {
            const float w = kTextureWeights[(dy + 2) * 5 + dx + 2];
            a += w * img.data[dy * 5 + dx];
            s += w;
        }
    }
    EXPECT_NEAR(dev[0], a / s, 1e-5);
}

TEST(StereoRegionFilter, LabelsByTruncatedDifference) {
    struct Case {
        float a, b, maxDiff;
        int regions;
    } cases[] = {
        {10, 20, 4, 2}, {10, 20, 10, 1}, {0, 4.9f, 4, 1}, {0, 5.0f, 4, 2}, {0, kInf, 1e30f, 2}};
    for (const Case& c : cases) {
        const float v[4] = {c.a, c.a, c.b, c.b};
        std::int32_t labels[4];
        EXPECT_EQ(labelRegions(v, labels, 4, 1, kInf, c.maxDiff), c.regions) << c.a << " " << c.b;
    }
}

TEST(StereoRegionFilter, RemovesSmallIslandsAndKeepsLargerOnes) {
    const int w = 12, h = 6;
    std::vector<float> map(w * h, kInf);
    for (int y = 1; y <= 2; ++y)
        for (int x = 1; x <= 2; ++x) map[y * w + x] = 3.0f;  // 4 pixels
    for (int x = 6; x <= 10; ++x) map[3 * w + x] = 8.0f;     // 5 pixels
    StereoRegionFilter filter(4.0f);
    filter.resize(w, h);
    ASSERT_TRUE(filter.removeSpeckles(map.data(), 5, kInf));
    EXPECT_EQ(map[1 * w + 1], kInf);
    EXPECT_EQ(map[3 * w + 6], 8.0f);

    std::vector<float> full(w * h, 1.0f);
    filter.removeSpeckles(full.data(), w * h, kInf);
    EXPECT_EQ(full[0], 1.0f);
    filter.removeSpeckles(full.data(), w * h + 1, kInf);
    EXPECT_EQ(full[0], kInf);
}

TEST(StereoRegionFilter, FillsInnerHolesFromTheFarthestNeighbour) {
    const int w = 9, h = 7;
    std::vector<float> map(w * h, 7.0f);
    for (int y = 2; y <= 4; ++y)
        for (int x = 3; x <= 5; ++x) map[y * w + x] = kInf;
    StereoRegionFilter filter(4.0f);
    filter.resize(w, h);
    auto inner = map;
    ASSERT_TRUE(filter.fillHoles(inner.data(), 9, kInf));
    EXPECT_FLOAT_EQ(inner[3 * w + 4], 7.0f);
    auto small = map;
    filter.fillHoles(small.data(), 8, kInf);
    EXPECT_EQ(small[3 * w + 4], kInf);

    // Left part 10, right part 30 (not connected): the hole takes 10 everywhere.
    std::vector<float> two(w * h, 10.0f);
    for (int y = 0; y < h; ++y)
        for (int x = 5; x < w; ++x) two[y * w + x] = 30.0f;
    for (int y = 2; y <= 4; ++y)
        for (int x = 4; x <= 5; ++x) two[y * w + x] = kInf;
    filter.fillHoles(two.data(), 100, kInf);
    EXPECT_FLOAT_EQ(two[3 * w + 5], 10.0f);

    // A hole touching column 0 stays.
    auto border = map;
    for (int y = 2; y <= 4; ++y) border[y * w] = kInf, border[y * w + 1] = kInf;
    filter.fillHoles(border.data(), 100, kInf);
    EXPECT_EQ(border[3 * w], kInf);
}

TEST(StereoMedianFilter, ValidValuesOnlyAndCornersInvalid) {
    const int w = 4, h = 3;
    std::vector<float> map = {1, 2, 3, 4, 5, kInf, 7, 8, 9, 10, 11, 12};
    StereoMedianFilter median;
    median.resize(w, h);
    ASSERT_TRUE(median.apply(map.data()));
    EXPECT_EQ(map[0], kInf);
    EXPECT_EQ(map[3], kInf);
    // Pixel (1, 1): valid 1 2 3 5 7 9 10 11, the first seven in reading order give median 5.
    EXPECT_FLOAT_EQ(map[5], 5.0f);
    std::vector<float> line = {1, kInf, 3};
    StereoMedianFilter thin;
    thin.resize(3, 1);
    thin.apply(line.data());
    EXPECT_EQ(line[1], kInf);
}

TEST(StereoSpeckleFilter, UsesDifferenceFourAndMinimumSize) {
    std::vector<float> map = {1, 5, 9, 20};
    StereoSpeckleFilter filter(2);
    filter.resize(4, 1);
    filter.apply(map.data());
    EXPECT_EQ(map[0], 1.0f);  // 1-5-9 chain one region of 3
    EXPECT_EQ(map[3], kInf);
    std::vector<float> keep = {1, 50};
    StereoSpeckleFilter off(1);
    off.resize(2, 1);
    off.apply(keep.data());
    EXPECT_EQ(keep[1], 50.0f);
}

TEST(StereoHoleFiller, TakesSecondSmallestOfEightDirections) {
    const int w = 5, h = 5;
    std::vector<float> map(w * h, 10.0f);
    for (int x = 3; x < 5; ++x)
        for (int y = 0; y < 5; ++y) map[y * w + x] = 30.0f;
    map[2 * w + 2] = kInf;
    map[0] = kInf;
    StereoHoleFiller filler;
    filler.resize(w, h);
    ASSERT_TRUE(filler.apply(map.data()));
    EXPECT_FLOAT_EQ(map[2 * w + 2], 10.0f);
    EXPECT_EQ(map[0], kInf);
}

TEST(MedianSelection, MedianAndKthSelection) {
    float five[5] = {5, 1, 4, 2, 3};
    EXPECT_EQ(medianInPlace(five, 5), 3.0f);
    float six[6] = {6, 1, 5, 2, 4, 0};
    EXPECT_EQ(medianInPlace(six, 6), 4.0f);  // median of the first five
    std::int32_t many[13] = {9, 3, 7, 1, 12, 5, 11, 2, 8, 4, 10, 6, 0};
    EXPECT_EQ(medianInPlace(many, 13), 6);
    std::int32_t one[1] = {42};
    EXPECT_EQ(selectKthInt(one, 1, 0, 1), 42);
    std::int32_t strided[6] = {5, -1, 3, -1, 4, -1};
    EXPECT_EQ(selectKthInt(strided, 3, 2, 2), 5);
    EXPECT_EQ(medianInPlace(static_cast<float*>(nullptr), 0), 0.0f);
}

}  // namespace
}  // namespace quarvel
