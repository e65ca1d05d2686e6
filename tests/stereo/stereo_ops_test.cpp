#include "core/file_utils.h"
#include "image/formats/image_format.h"
#include "stereo/disparity_ops.h"
#include "stereo/false_colour.h"
#include "stereo/stereo_dump.h"
#include "stereo/stereo_params.h"
#include "stereo/stereo_private.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace quarvel {
namespace {

constexpr float kInf = std::numeric_limits<float>::max();

typed_image<float> mapOf(int width, int height, float value) {
    typed_image<float> m(static_cast<std::size_t>(width), static_cast<std::size_t>(height), 1);
    m.fill(value);
    return m;
}

TEST(DisparityOps, TilesAlignmentAndBorders) {
    EXPECT_EQ(tileCount(1500, 600, 1024), std::make_pair(1, 1));
    EXPECT_EQ(tileCount(1600, 100, 1024), std::make_pair(2, 1));
    EXPECT_EQ(tileCount(0, 0, 1024), std::make_pair(1, 1));
    EXPECT_EQ(tileSize(3000, 1000, 1024), std::make_pair(1000, 1000));
    EXPECT_EQ(tileSize(1600, 600, 1024), std::make_pair(800, 600));
    struct Align {
        std::int16_t v, down, up;
    } cases[] = {{-5, -8, -4}, {8, 8, 8}, {7, 4, 8}, {-16, -16, -16}, {0, 0, 0}};
    for (const Align& c : cases) {
        SCOPED_TRACE(c.v);
        EXPECT_EQ(alignDown(c.v, 4), c.down);
        EXPECT_EQ(alignUp(c.v, 4), c.up);
    }

    typed_image<float> m = mapOf(1000, 20, kInf);
    float* row = m.row(10);
    row[500] = 497.9f;   // meets column 3
    row[501] = -496.0f;  // meets column 997
    row[502] = 10.0f;
    row[503] = std::nanf("");
    row[3] = 0.0f;  // inside the margin itself
    invalidateDisparityBorders(m.data, 1000, 20, 5, kInf);
    EXPECT_EQ(row[500], kInf);
    EXPECT_EQ(row[501], kInf);
    EXPECT_EQ(row[502], 10.0f);
    EXPECT_EQ(row[503], kInf);
    EXPECT_EQ(row[3], kInf);

    typed_image<float> low = mapOf(50, 9, 1.0f);
    invalidateDisparityBorders(low.data, 50, 9, 5, kInf);
    for (std::size_t i = 0; i < 50 * 9; ++i) ASSERT_EQ(low.data[i], kInf);
}

TEST(DisparityOps, UpsampledRangesDoubleStartAndWidth) {
    typed_image<std::int16_t> first(2, 1, 1);
    first.data[0] = 3;
    first.data[1] = 32767;
    upsampleDisparityRange(first, 4, 2, 32767);
    ASSERT_EQ(first.width, 4u);
    ASSERT_EQ(first.height, 2u);
    ASSERT_EQ(first.stride, 4u);
    for (int y = 0; y < 2; ++y) {
        const std::int16_t* r = first.row(static_cast<std::size_t>(y));
        EXPECT_EQ(r[0], 6);
        EXPECT_EQ(r[1], 6);
        EXPECT_EQ(r[2], 32767);
        EXPECT_EQ(r[3], 32767);
    }
    typed_image<std::uint16_t> counts(3, 3, 1);
    counts.fill(12);
    upsampleDisparityRange(counts, 5, 6, 65535);  // odd sizes need not be exact doubles
    EXPECT_EQ(counts.row(5)[4], 24);
    // Growing beyond twice the size would read past the old image.
    EXPECT_THROW(upsampleDisparityRange(counts, 11, 6, 65535), std::invalid_argument);
    EXPECT_EQ(counts.width, 5u);
}

TEST(StereoPrivate, EstimatedRangesFollowTheCoarseMap) {
    struct Case {
        const char* name;
        float value;
        std::int16_t first;
        std::uint16_t count;
    } cases[] = {
        {"positive", 10.0f, 4, 12}, {"negative", -10.0f, -16, 12}, {"invalid", kInf, 32767, 0}};
    StereoPrivate p;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        typed_image<std::int16_t> mins;
        typed_image<std::uint16_t> nums;
        p.estimateRanges(mapOf(5, 5, c.value), mins, nums);
        ASSERT_EQ(mins.width, 5u);
        for (std::size_t i = 0; i < 25; ++i) {
            EXPECT_EQ(mins.data[i], c.first);
            EXPECT_EQ(nums.data[i], c.count);
        }
    }
    // A single valid 3: its own range and those of invalid pixels within 15 pixels.
    typed_image<float> lone = mapOf(40, 40, kInf);
    lone.row(20)[20] = 3.0f;
    typed_image<std::int16_t> mins;
    typed_image<std::uint16_t> nums;
    p.estimateRanges(lone, mins, nums);
    EXPECT_EQ(mins.row(20)[20], 0);
    EXPECT_EQ(nums.row(20)[20], 8);
    EXPECT_EQ(mins.row(5)[35], 0);
    EXPECT_EQ(nums.row(5)[35], 8);
    EXPECT_EQ(mins.row(4)[20], 32767);
    EXPECT_EQ(nums.row(20)[36], 0);
}

TEST(StereoConsistency, BothDirectionsTestTheMapsAsTheyWere) {
    typed_image<float> l = mapOf(20, 1, kInf), r = mapOf(20, 1, kInf);
    l.data[10] = 4.0f;  // meets right column 6, which agrees
    r.data[6] = -4.5f;
    l.data[12] = 3.0f;  // meets right column 9, which disagrees
    r.data[9] = -6.0f;
    l.data[5] = 10.4f;   // meets column -5
    r.data[15] = -2.0f;  // meets left column 17, invalid
    checkConsistency(l, r);
    EXPECT_EQ(l.data[10], 4.0f);
    EXPECT_EQ(r.data[6], -4.5f);
    EXPECT_EQ(l.data[12], kInf);
    EXPECT_EQ(l.data[5], kInf);
    EXPECT_EQ(r.data[15], kInf);
    // Right column 9 is tested against left column 15 (invalid) and goes as well.
    EXPECT_EQ(r.data[9], kInf);

    typed_image<float> full = mapOf(20, 2, kInf);
    typed_image<float> half = mapOf(10, 1, kInf);
    full.row(1)[12] = 4.0f;  // meets column 8, half column 4
    half.data[4] = -3.0f;    // |2 * -3 + 4| = 2 <= 3
    full.row(0)[13] = 9.0f;  // meets column 4, half column 2: invalid
    full.row(0)[5] = 10.4f;
    checkConsistencyHalf(full, half);
    EXPECT_EQ(full.row(1)[12], 4.0f);
    EXPECT_EQ(full.row(0)[13], kInf);
    EXPECT_EQ(full.row(0)[5], kInf);
}

TEST(StereoPostFilters, RegionSizesAreRelativeToTheValidPixels) {
    // 1000 valid pixels: a 990-pixel plateau and a 10-pixel island far from it in value;
    // threshold 0.01 removes regions of fewer than 10 pixels, so the island stays at 10 and goes
    // at 11 removed... here it holds 9 pixels plus one pixel apart.
    typed_image<float> m = mapOf(50, 30, kInf);
    int placed = 0;
    for (int y = 0; y < 30 && placed < 990; ++y) {
        for (int x = 0; x < 40 && placed < 990; ++x, ++placed)
            m.row(static_cast<std::size_t>(y))[x] = 5.0f;
    }
    for (int k = 0; k < 9; ++k) m.row(static_cast<std::size_t>(k))[45] = 40.0f;
    m.row(29)[49] = 80.0f;
    ASSERT_TRUE(removeSpecklesRelative(m.data, 50, 30, 0.01f, kInf));
    EXPECT_EQ(m.row(0)[45], kInf);
    EXPECT_EQ(m.row(29)[49], kInf);
    EXPECT_EQ(m.row(0)[0], 5.0f);

    typed_image<float> none = mapOf(8, 8, kInf);
    EXPECT_TRUE(removeSpecklesRelative(none.data, 8, 8, 0.5f, kInf));
    EXPECT_TRUE(fillHolesRelative(none.data, 8, 8, 0.5f, kInf));
    smoothDisparity(none.data, 8, 8, 2.0f, 2.0f, kInf);
    for (std::size_t i = 0; i < 64; ++i) ASSERT_EQ(none.data[i], kInf);
}

TEST(StereoPostFilters, SmoothingLeavesInvalidPixelsOut) {
    typed_image<float> m = mapOf(9, 9, 2.0f);
    for (int y = 0; y < 9; ++y) {
        for (int x = 5; x < 9; ++x) m.row(static_cast<std::size_t>(y))[x] = 5.0f;
    }
    m.row(4)[4] = kInf;
    testing::internal::CaptureStdout();
    smoothDisparity(m.data, 9, 9, 1.0f, 1.0f, kInf);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "filtering disparity image... done\n");
    EXPECT_EQ(m.row(4)[4], kInf);
    // Its 205 carries no weight: the neighbours keep their values to within the step blur.
    EXPECT_NEAR(m.row(4)[3], 2.0f, 0.05f);
    EXPECT_NEAR(m.row(0)[0], 2.0f, 1e-4f);
    EXPECT_NEAR(m.row(0)[8], 5.0f, 1e-4f);
}

TEST(FalseColour, RampStops) {
    struct Case {
        float t;
        std::array<std::uint8_t, 3> rgb;
    } cases[] = {{1.0f, {221, 51, 51}},
                 {0.75f, {221, 221, 51}},
                 {0.5f, {51, 221, 51}},
                 {0.25f, {51, 221, 221}},
                 {0.0f, {51, 51, 221}},
                 {-1.0f, {51, 51, 221}},
                 {2.0f, {221, 51, 51}},
                 {std::nanf(""), {221, 51, 51}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t);
        EXPECT_EQ(falseColour(c.t), c.rgb);
    }
}

std::vector<std::uint8_t> readBack(const std::string& path, int& channels) {
    ImageInfo info;
    const any_image image = loadImage(path, ChannelLayout(), 0, info);
    channels = image.channels;
    std::vector<std::uint8_t> out;
    for (std::size_t y = 0; y < image.height; ++y) {
        out.insert(out.end(),
                   image.row(y),
                   image.row(y) + image.width * image.channels * image.sampleSize());
    }
    return out;
}

TEST(StereoDump, ColouredImagesMarkInvalidPixelsBlack) {
    test::TempDir dir;
    typed_image<float> m = mapOf(3, 1, kInf);
    m.data[0] = 1.0f;
    m.data[1] = std::nanf("");
    ASSERT_TRUE(dumpColored(m, dir.file("a.png")));
    int channels = 0;
    std::vector<std::uint8_t> px = readBack(dir.file("a.png"), channels);
    ASSERT_EQ(channels, 3);
    const std::vector<std::uint8_t> expected = {221, 51, 51, 221, 51, 51, 0, 0, 0};
    EXPECT_EQ(px, expected);
    EXPECT_EQ(m.data[2], kInf);

    typed_image<std::int16_t> ranges(3, 1, 1);
    ranges.data[0] = -4;
    ranges.data[1] = 12;
    ranges.data[2] = 32767;
    ASSERT_TRUE(dumpColored(ranges, dir.file("r.png")));
    px = readBack(dir.file("r.png"), channels);
    const std::vector<std::uint8_t> ramp = {51, 51, 221, 221, 51, 51, 0, 0, 0};
    EXPECT_EQ(px, ramp);

    typed_image<float> flat = mapOf(4, 2, 7.0f);
    ASSERT_TRUE(dumpGray(flat, dir.file("g.png")));
    px = readBack(dir.file("g.png"), channels);
    EXPECT_EQ(channels, 1);
    EXPECT_EQ(px, std::vector<std::uint8_t>(8, 0));

    EXPECT_FALSE(dumpColored(m, dir.file("missing/a.png")));
    EXPECT_FALSE(fileExists(dir.file("missing")));
}

TEST(StereoDump, FloatTiffNegatesAndMarksInvalidAsNaN) {
    test::TempDir dir;
    typed_image<float> m = mapOf(2, 1, kInf);
    m.data[0] = 12.5f;
    ASSERT_TRUE(dumpFloatTiff(m, dir.file("d.tif")));
    ImageInfo info;
    const any_image back = loadImage(dir.file("d.tif"), ChannelLayout(), 0, info);
    ASSERT_EQ(back.type, kDataTypeFloat32);
    const float* v = reinterpret_cast<const float*>(back.data);
    EXPECT_EQ(v[0], -12.5f);
    EXPECT_TRUE(std::isnan(v[1]));
    EXPECT_EQ(m.data[0], 12.5f);
    EXPECT_EQ(m.data[1], kInf);
}

TEST(StereoParams, DumpWritesTwelveLabelledLines) {
    test::TempDir dir;
    StereoParams p;
    p.photo_l = "a.jpg";
    p.photo_r = "b.jpg";
    p.disp_min = -3;
    p.disp_num = 128;
    p.filter_threshold = 0.5f;
    p.holes_threshold = 0.00001f;
    p.sigma_depth = 1234567.0f;
    ASSERT_TRUE(p.dump(640, 480, dir.file("params.txt")));
    std::ifstream in(dir.file("params.txt"));
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(),
              "photo_l:          a.jpg\n"
              "photo_r:          b.jpg\n"
              "width:            640\n"
              "height:           480\n"
              "disp_min:         -3\n"
              "disp_num:         128\n"
              "p1:               8\n"
              "p2:               96\n"
              "filter_threshold: 0.5\n"
              "holes_threshold:  1e-05\n"
              "sigma_depth:      1.23457e+06\n"
              "sigma_space:      0\n");
    EXPECT_FALSE(fileExists(dir.file("params.txt.tmp")));
    EXPECT_FALSE(p.dump(1, 1, dir.file("missing/params.txt")));
    EXPECT_FALSE(fileExists(dir.file("missing")));
}

TEST(StereoPrivate, RowBandsShareTheRows) {
    typed_image<unsigned short> image(4, 6, 1);
    for (std::size_t i = 0; i < 24; ++i) image.data[i] = static_cast<unsigned short>(i);
    const any_image band = rowBand(any_image::fromTypedImage(image), 2, 5);
    EXPECT_EQ(band.height, 3u);
    EXPECT_EQ(reinterpret_cast<const unsigned short*>(band.data)[0], 8);
    typed_image<std::int16_t> signedImage(4, 6, 1);
    EXPECT_THROW(rowBand(any_image::fromTypedImage(signedImage), 0, 1), std::runtime_error);
}

}  // namespace
}  // namespace quarvel
