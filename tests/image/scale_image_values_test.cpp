#include "image/ops/scale_image_values.h"

#include "image/channel_layout.h"
#include "image_ops_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quarvel {
namespace {

using test::makeImage;
using test::samples;

TEST(ScaleImageValues, ScalesAllButAlphaAndSaturates) {
    auto rgba = makeImage<unsigned char>(1, 1, 4, {100, 150, 200, 128});
    rgba.setChannelLayout(ChannelLayout(ChannelLayout::RGBA));
    EXPECT_EQ(samples(scaleImageValues(rgba, 2.0)),
              (std::vector<unsigned char>{200, 255, 255, 128}));
    auto unroled = makeImage<unsigned char>(1, 1, 4, {100, 150, 200, 128});
    EXPECT_EQ(samples(scaleImageValues(unroled, 2.0)),
              (std::vector<unsigned char>{200, 255, 255, 255}));
    EXPECT_EQ(samples(scaleImageValues(makeImage<unsigned char>(3, 1, 1, {255, 3, 100}), 0.5)),
              (std::vector<unsigned char>{127, 1, 50}));
    EXPECT_EQ(samples(scaleImageValues(makeImage<unsigned char>(1, 1, 1, {100}), 1.009)),
              std::vector<unsigned char>{100});
    EXPECT_EQ(scaleImageValues(makeImage<float>(1, 1, 1, {3e38f}), 2.0).data[0],
              std::numeric_limits<float>::max());
    EXPECT_EQ(scaleImageValues(makeImage<double>(1, 1, 1, {1e308}), 10.0).data[0],
              std::numeric_limits<double>::max());
    EXPECT_EQ(scaleImageValues(makeImage<long>(1, 1, 1, {4611686018427387904L}), 2.0).data[0],
              std::numeric_limits<long>::max());
    EXPECT_EQ(
        scaleImageValues(makeImage<unsigned long>(1, 1, 1, {9223372036854775808UL}), 2.0).data[0],
        std::numeric_limits<unsigned long>::max());
}

TEST(ScaleImageValues, NegativeProductsAndNaNFactorsAreDefined) {
    // Integer products below the type's range saturate at its smallest value.
    EXPECT_EQ(samples(scaleImageValues(makeImage<signed char>(2, 1, 1, {-100, 50}), 2.0)),
              (std::vector<signed char>{-128, 100}));
    EXPECT_EQ(samples(scaleImageValues(makeImage<unsigned short>(1, 1, 1, {500}), -1.0)),
              std::vector<unsigned short>{0});
    EXPECT_EQ(samples(scaleImageValues(makeImage<int>(2, 1, 1, {7, -7}), NAN)),
              (std::vector<int>{0, 0}));
    EXPECT_TRUE(std::isnan(scaleImageValues(makeImage<float>(1, 1, 1, {2.0f}), NAN).data[0]));
    const auto zero = scaleImageValues(makeImage<float>(3, 1, 1, {-1.0f, NAN, INFINITY}), 0.0);
    EXPECT_TRUE(std::signbit(zero.data[0]) && zero.data[0] == 0.0f);
    EXPECT_TRUE(std::isnan(zero.data[1]));
    EXPECT_TRUE(std::isnan(zero.data[2]));
}

TEST(ScaleImageValues, FactorOneSharesAndFloat16IsRefused) {
    const auto image = makeImage<unsigned char>(2, 1, 1, {1, 2});
    const any_image any = any_image::fromTypedImage(image);
    const any_image same = scaleImageValues(any, 1.0);
    EXPECT_EQ(same.data, any.data);
    EXPECT_EQ(scaleImageValues(any, 3.0).type, kDataTypeUInt8);
    EXPECT_NE(scaleImageValues(any, 3.0).data, any.data);
    any_image f16;
    f16.allocate(1, 1, 1, kDataTypeFloat16);
    EXPECT_THROW(scaleImageValues(f16, 1.0), std::runtime_error);
    EXPECT_TRUE(scaleImageValues(any_image(), 2.0).empty());
}

}  // namespace
}  // namespace quarvel
