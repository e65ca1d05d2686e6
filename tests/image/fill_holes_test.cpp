#include "image/ops/fill_holes.h"

#include "core/exceptions.h"
#include "image_ops_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

namespace quarvel {
namespace {

using test::makeImage;
using test::samples;

typed_image<unsigned char> fullMask(size_t w, size_t h) {
    typed_image<unsigned char> mask(w, h, 1);
    for (size_t i = 0; i < w * h; ++i) mask.data[i] = 255;
    return mask;
}

TEST(FillHolesFromPyramid, FillsAHoleFromTheReducedLevel) {
    typed_image<float> image(4, 4, 1);
    for (size_t y = 0; y < 4; ++y)
        for (size_t x = 0; x < 4; ++x) image.row(y)[x] = float(x + 10 * y);
    auto mask = fullMask(4, 4);
    mask.row(1)[1] = 0;
    mask.row(2)[0] = 0;
    mask.row(2)[3] = 0;
    const auto before = samples(image);
    fillHolesFromPyramid(image, mask, 5);
    // Reduced pixels from the valid pixels only: (0 + 1 + 10) / 3, (2 + 3 + 12 + 13) / 4,
    // (21 + 30 + 31) / 3, (22 + 32 + 33) / 3, weighted 9/16, 3/16, 3/16, 1/16.
    EXPECT_FLOAT_EQ(image.row(1)[1], 10.40625f);
    EXPECT_EQ(mask.row(1)[1], 255);
    // Holes in column 0 and in the last column of an even width stay holes.
    EXPECT_EQ(mask.row(2)[0], 0);
    EXPECT_EQ(mask.row(2)[3], 0);
    // Known pixels are untouched.
    const auto after = samples(image);
    for (size_t i = 0; i < after.size(); ++i) {
        if (i != 5) {
            EXPECT_EQ(after[i], before[i]) << i;
        }
    }
}

TEST(FillHolesFromPyramid, IntegerAveragesAreExactAndTruncate) {
    // Two valid int8 samples -3 and -4 average to -3 (toward zero); the hole then gets
    // -3 * 9/16 = -1.69, truncated to -1.
    auto image =
        makeImage<signed char>(4, 4, 1, {-3, -4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    auto mask = fullMask(4, 4);
    mask.row(1)[0] = 0;
    mask.row(1)[1] = 0;
    fillHolesFromPyramid(image, mask, 1);
    EXPECT_EQ(image.row(1)[1], -1);
    EXPECT_EQ(mask.row(1)[0], 0);
    // Sums of 32-bit samples do not wrap.
    typed_image<unsigned int> big(4, 4, 1);
    for (size_t i = 0; i < 16; ++i) big.data[i] = 3000000000u;
    auto big_mask = fullMask(4, 4);
    big_mask.row(1)[1] = 0;
    fillHolesFromPyramid(big, big_mask, 3);
    EXPECT_EQ(big.row(1)[1], 3000000000u);
}

TEST(FillHolesFromPyramid, GuardsLeaveEverythingUnchanged) {
    auto image = makeImage<unsigned char>(5, 1, 1, {1, 2, 3, 4, 5});
    typed_image<unsigned char> mask = makeImage<unsigned char>(5, 1, 1, {255, 0, 255, 0, 255});
    fillHolesFromPyramid(image, mask, 3);  // row 0 is never filled
    EXPECT_EQ(samples(mask), (std::vector<unsigned char>{255, 0, 255, 0, 255}));
    auto small = makeImage<unsigned char>(4, 4, 1, {});
    auto wrong = fullMask(3, 4);
    auto two_channel = typed_image<unsigned char>(4, 4, 2);
    auto zero = fullMask(4, 4);
    zero.row(1)[1] = 0;
    const auto zero_before = samples(zero);
    fillHolesFromPyramid(small, zero, 0);
    EXPECT_EQ(samples(zero), zero_before);
    // A mask that does not fit the image is an error, not a silent no-op.
    for (auto* mask : {&wrong, &two_channel}) {
        try {
            fillHolesFromPyramid(small, *mask, 2);
            FAIL() << "no error";
        } catch (const image_size_mismatch& e) {
            EXPECT_EQ(std::string(e.what()).rfind("Image size mismatch: mask ", 0), 0u) << e.what();
        }
    }
}

TEST(PullPushFill, SpreadsTheOnlyCoveredColour) {
    auto image = makeImage<unsigned char>(2, 2, 2, {200, 255, 0, 0, 0, 0, 0, 0});
    pullPushFill(image, true);
    EXPECT_EQ(samples(image), (std::vector<unsigned char>{200, 255, 200, 0, 200, 0, 200, 0}));
    auto single = makeImage<float>(1, 1, 2, {3.0f, 0.0f});
    pullPushFill(single, true);
    EXPECT_EQ(samples(single), (std::vector<float>{3.0f, 0.0f}));
    auto uncovered = makeImage<float>(3, 2, 2, {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0});
    pullPushFill(uncovered, false);
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(uncovered.data[2 * i], 0.0f);
}

TEST(PullPushFill, KeepsCoveredPixelsAndDoesNotDependOnThreads) {
    std::mt19937 rng(8);
    typed_image<float> image(37, 23, 4);
    for (size_t i = 0; i < 37 * 23; ++i) {
        for (int k = 0; k < 3; ++k) image.data[i * 4 + k] = float(rng() % 1000) / 10.0f;
        image.data[i * 4 + 3] = (rng() % 5 == 0) ? float(rng() % 3 + 1) * 0.5f : 0.0f;
    }
    auto serial = image;
    serial = typed_image<float>(37, 23, 4);
    std::copy(image.data, image.data + 37 * 23 * 4, serial.data);
    const auto before = samples(image);
    pullPushFill(image, true);
    pullPushFill(serial, false);
    EXPECT_EQ(samples(image), samples(serial));
    for (size_t i = 0; i < 37 * 23; ++i) {
        if (before[i * 4 + 3] != 0.0f) {
            for (int k = 0; k < 4; ++k) EXPECT_EQ(image.data[i * 4 + k], before[i * 4 + k]);
        }
        EXPECT_EQ(image.data[i * 4 + 3], before[i * 4 + 3]);
    }
}

TEST(PullPushFill, RefusesFloat16AndIgnoresEmptyImages) {
    any_image f16;
    f16.allocate(2, 2, 2, kDataTypeFloat16);
    EXPECT_THROW(pullPushFill(f16, true), std::runtime_error);
    any_image empty;
    empty.type = kDataTypeFloat16;
    pullPushFill(empty, true);
    dilateCoverage(empty);
}

TEST(DilateCoverage, GrowsByOnePixelToFullCoverage) {
    typed_image<unsigned char> image(5, 5, 2);
    for (size_t i = 0; i < 25; ++i) {
        image.data[2 * i] = static_cast<unsigned char>(i);
        image.data[2 * i + 1] = 0;
    }
    image.row(2)[2 * 2 + 1] = 1;
    image.row(4)[0 * 2 + 1] = 9;
    dilateCoverage(image);
    for (size_t y = 0; y < 5; ++y)
        for (size_t x = 0; x < 5; ++x) {
            const bool centre = x >= 1 && x <= 3 && y >= 1 && y <= 3;
            const bool corner = x <= 1 && y >= 3;
            EXPECT_EQ(image.row(y)[2 * x + 1], centre || corner ? 255 : 0) << x << "," << y;
            EXPECT_EQ(image.row(y)[2 * x], y * 5 + x);
        }
    const std::pair<float, float> floats[] = {{0.25f, 1.0f}, {NAN, 1.0f}, {0.0f, 0.0f}};
    for (auto [in, out] : floats) {
        auto f = makeImage<float>(1, 1, 1, {in});
        dilateCoverage(f);
        EXPECT_EQ(f.data[0], out);
    }
    auto i8 = makeImage<signed char>(2, 1, 1, {-5, 0});
    any_image any = any_image::fromTypedImage(i8);
    dilateCoverage(any);
    EXPECT_EQ(samples(i8), (std::vector<signed char>{127, 127}));
}

}  // namespace
}  // namespace quarvel
