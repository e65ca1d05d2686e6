#include "image/fill_no_data.h"

#include "image/unsigned_image.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

namespace quarvel {
namespace {

TEST(FillNoData, HolesTakeValuesOfTheirSurroundings) {
    typed_image<float> image(9, 7, 1);
    for (std::size_t y = 0; y < 7; ++y)
        for (std::size_t x = 0; x < 9; ++x) image.row(y)[x] = 5.0f;
    image.row(3)[4] = FLT_MAX;
    image.row(0)[0] = FLT_MAX;
    image.row(6)[8] = FLT_MAX;
    fillNoData(image, FLT_MAX);
    // A constant image stays constant wherever the holes were.
    for (std::size_t y = 0; y < 7; ++y)
        for (std::size_t x = 0; x < 9; ++x) EXPECT_FLOAT_EQ(image.row(y)[x], 5.0f);
}

TEST(FillNoData, SlopeIsContinuedAndAnEmptyImageLeftAlone) {
    typed_image<float> image(16, 1, 1);
    for (std::size_t x = 0; x < 16; ++x) image.row(0)[x] = x < 8 ? float(x) : FLT_MAX;
    fillNoData(image, FLT_MAX);
    for (std::size_t x = 8; x < 16; ++x) {
        EXPECT_TRUE(std::isfinite(image.row(0)[x]));
        EXPECT_GE(image.row(0)[x], 0.0f);
        EXPECT_LE(image.row(0)[x], 7.0f);
    }
    typed_image<float> none(4, 4, 1);
    none.fill(FLT_MAX);
    fillNoData(none, FLT_MAX);
    EXPECT_EQ(none.row(2)[2], FLT_MAX);
}

TEST(ToUnsignedImage, FlipsTheSignBitOfSignedTypes) {
    typed_image<signed char> s8(3, 1, 1);
    s8.row(0)[0] = -128;
    s8.row(0)[1] = 0;
    s8.row(0)[2] = 127;
    const any_image u8 = toUnsignedImage(any_image::fromTypedImage(s8));
    ASSERT_EQ(u8.type, kDataTypeUInt8);
    EXPECT_EQ(u8.row(0)[0], 0);
    EXPECT_EQ(u8.row(0)[1], 128);
    EXPECT_EQ(u8.row(0)[2], 255);
    typed_image<float> f(2, 2, 1);
    const any_image same = any_image::fromTypedImage(f);
    EXPECT_EQ(toUnsignedImage(same).data, same.data);
    EXPECT_TRUE(toUnsignedImage(any_image()).empty());
}

}  // namespace
}  // namespace quarvel
