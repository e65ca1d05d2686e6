#include "image/channel_layout.h"
#include "image/ops/halve_image.h"
#include "image/ops/offset_signed.h"
#include "image/ops/scale_image_values.h"
#include "image/ops/tone_map.h"
#include "image_ops_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quarvel {
namespace {

using test::makeImage;
using test::samples;

TEST(HalveImage, AveragesBlocksByTheTypeRules) {
    EXPECT_EQ(samples(halveImage(makeImage<unsigned char>(2, 2, 1, {255, 255, 255, 254}))),
              std::vector<unsigned char>{255});
    EXPECT_EQ(samples(halveImage(makeImage<unsigned char>(2, 2, 1, {1, 1, 2, 2}))),
              std::vector<unsigned char>{2});
    EXPECT_EQ(samples(halveImage(makeImage<signed char>(1, 1, 1, {-2}))),
              std::vector<signed char>{-1});
    EXPECT_EQ(samples(halveImage(makeImage<short>(2, 2, 1, {-1, -2, -2, -2}))),
              std::vector<short>{-1});
    const int big = std::numeric_limits<int>::max();
    EXPECT_EQ(samples(halveImage(makeImage<int>(2, 2, 1, {big, big, big, big}))),
              std::vector<int>{big});
    const unsigned long top = std::numeric_limits<unsigned long>::max();
    EXPECT_EQ(samples(halveImage(makeImage<unsigned long>(2, 2, 1, {top, top, top, top}))),
              std::vector<unsigned long>{top});
    EXPECT_TRUE(
        std::isinf(halveImage(makeImage<float>(2, 2, 1, {1e38f, 1e38f, 1e38f, 1e38f})).data[0]));
    EXPECT_TRUE(std::isnan(halveImage(makeImage<double>(2, 2, 1, {1, NAN, 2, 3})).data[0]));

    // 3 x 3 gives 2 x 2; the last column and row average a pixel with itself.
    const auto halved = halveImage(makeImage<float>(3, 3, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(samples(halved), (std::vector<float>{3, 4.5f, 7.5f, 9}));
}

TEST(HalveImage, KeepsTypeChannelsAndRolesThroughAnyImage) {
    auto rgba = makeImage<unsigned char>(2, 1, 4, {10, 20, 30, 255, 20, 40, 60, 0});
    rgba.setChannelLayout(ChannelLayout(ChannelLayout::RGBA));
    const any_image halved = halveImage(any_image::fromTypedImage(rgba));
    ASSERT_EQ(halved.type, kDataTypeUInt8);
    EXPECT_EQ(halved.width, 1u);
    EXPECT_EQ(halved.roles, rgba.roles);
    const auto typed = typed_image<unsigned char>::fromAnyImage(halved);
    EXPECT_EQ(samples(typed), (std::vector<unsigned char>{15, 30, 45, 128}));
    EXPECT_TRUE(halveImage(any_image()).empty());
    any_image f16;
    f16.allocate(2, 2, 1, kDataTypeFloat16);
    EXPECT_THROW(
        {
            try {
                halveImage(f16);
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Unsupported data type: float16");
                throw;
            }
        },
        std::runtime_error);
}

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

TEST(ToneMapTo8Bit, MapsThroughTheGammaTable) {
    struct Case {
        float value;
        unsigned char expected;
    };
    const Case cases[] = {{0.0f, 0},
                          {0.001f, 14},
                          {0.09f, 135},
                          {0.18f, 186},
                          {0.35f, 251},
                          {0.36f, 254},
                          {50.0f, 254},
                          {-1.0f, 0},
                          {NAN, 0}};
    for (const Case& c : cases) {
        const auto out = toneMapTo8Bit(makeImage<float>(1, 1, 1, {c.value}), 0.18);
        EXPECT_EQ(out.data[0], c.expected) << c.value;
    }
    EXPECT_EQ(toneMapTo8Bit(makeImage<double>(1, 1, 1, {0.18}), 0.18).data[0], 185);
    auto rgba =
        makeImage<float>(4, 1, 4, {0, 0, 0, 1.0f, 0, 0, 0, 0.5f, 0, 0, 0, 2.0f, 0, 0, 0, -1.0f});
    rgba.setChannelLayout(ChannelLayout(ChannelLayout::RGBA));
    const auto mapped = toneMapTo8Bit(any_image::fromTypedImage(rgba), 0.18);
    EXPECT_EQ(mapped.roles, rgba.roles);
    EXPECT_EQ(mapped.data[3], 255);
    EXPECT_EQ(mapped.data[7], 127);
    EXPECT_EQ(mapped.data[11], 255);
    EXPECT_EQ(mapped.data[15], 0);
    EXPECT_TRUE(toneMapTo8Bit(any_image(), 0.18).empty());
    EXPECT_THROW(
        toneMapTo8Bit(any_image::fromTypedImage(makeImage<unsigned char>(1, 1, 1, {1})), 0.18),
        std::runtime_error);
    EXPECT_THROW(toneMapTo8Bit(makeImage<float>(1, 1, 1, {1}), 0.0), std::runtime_error);
}

TEST(OffsetSignedToUnsigned, AddsHalfTheRange) {
    const auto out = offsetSignedToUnsigned(makeImage<short>(3, 1, 1, {-32768, 0, 32767}));
    EXPECT_EQ(samples(out), (std::vector<unsigned short>{0, 32768, 65535}));
    const auto wide = offsetSignedToUnsigned(makeImage<long>(2, 1, 1, {0, -1}));
    EXPECT_EQ(samples(wide), (std::vector<unsigned long>{1UL << 63, (1UL << 63) - 1}));
    // A padded source converts only its pixels; the result is packed.
    typed_image<signed char> padded(4, 2, 1);
    for (size_t i = 0; i < 8; ++i) padded.data[i] = static_cast<signed char>(i * 10 - 40);
    const auto packed = offsetSignedToUnsigned(padded.view(0, 0, 2, 2));
    EXPECT_EQ(packed.stride, 2u);
    EXPECT_EQ(samples(packed), (std::vector<unsigned char>{88, 98, 128, 138}));

    const any_image bytes = any_image::fromTypedImage(makeImage<unsigned char>(1, 1, 1, {5}));
    EXPECT_EQ(offsetSignedToUnsigned(bytes).data, bytes.data);
    any_image empty_int8;
    empty_int8.type = kDataTypeInt8;
    EXPECT_EQ(offsetSignedToUnsigned(empty_int8).type, kDataTypeUndefined);
    EXPECT_EQ(offsetSignedToUnsigned(any_image::fromTypedImage(makeImage<int>(1, 1, 1, {0}))).type,
              kDataTypeUInt32);
}

}  // namespace
}  // namespace quarvel
