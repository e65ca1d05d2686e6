#include "stereo/image_halving.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace quarvel {
namespace {

TEST(ImageHalving, MeanUsesTheSamplesInsideOddBorders) {
    typed_image<float> img(3, 3, 1);
    for (int i = 0; i < 9; ++i) img.data[i] = static_cast<float>(i);
    const typed_image<float> out =
        typed_image<float>::fromAnyImage(downsampleMean(any_image::fromTypedImage(img)));
    ASSERT_EQ(out.width, 2u);
    ASSERT_EQ(out.height, 2u);
    EXPECT_FLOAT_EQ(out.data[3], 8.0f);
    EXPECT_FLOAT_EQ(out.data[1], (2.0f + 5.0f) / 2);
    EXPECT_FLOAT_EQ(out.data[0], (0 + 1 + 3 + 4) / 4.0f);
}

TEST(ImageHalving, GaussianTruncatesAndRenormalises) {
    typed_image<unsigned char> one(1, 1, 1);
    one.data[0] = 23;
    const auto a = typed_image<unsigned char>::fromAnyImage(
        downsampleGaussian(any_image::fromTypedImage(one)));
    EXPECT_EQ(a.data[0], 22);
    typed_image<unsigned char> three(9, 9, 1);
    three.fill(3);
    const auto b = typed_image<unsigned char>::fromAnyImage(
        downsampleGaussian(any_image::fromTypedImage(three)));
    EXPECT_EQ(b.width, 5u);
    EXPECT_EQ(b.data[2 * 5 + 2], 2);
    // Padded input rows are honoured; output rows are packed.
    typed_image<float> wide(8, 4, 1);
    wide.fill(1.5f);
    typed_image<float> view = wide.view(0, 0, 5, 4);
    const auto c =
        typed_image<float>::fromAnyImage(downsampleGaussian(any_image::fromTypedImage(view)));
    EXPECT_EQ(c.stride, 3u);
    EXPECT_FLOAT_EQ(c.data[4], 1.5f);
}

TEST(ImageHalving, TypesAndEmptyInput) {
    EXPECT_EQ(downsampleGaussian(any_image()).data, nullptr);
    typed_image<half> h(2, 2, 1);
    EXPECT_THROW(downsampleMean(any_image::fromTypedImage(h)), std::runtime_error);
    typed_image<std::int64_t> big(2, 2, 1);
    big.fill((std::int64_t(1) << 40) + 1);
    const auto out =
        typed_image<std::int64_t>::fromAnyImage(downsampleMean(any_image::fromTypedImage(big)));
    EXPECT_EQ(out.data[0], std::int64_t(1) << 40);
    typed_image<unsigned short> rgb(4, 2, 3);
    rgb.fill(1000);
    const auto o = typed_image<unsigned short>::fromAnyImage(
        downsampleGaussian(any_image::fromTypedImage(rgb)));
    EXPECT_EQ(o.channels, 3);
    EXPECT_GE(o.data[5], 999);
}

}  // namespace
}  // namespace quarvel
