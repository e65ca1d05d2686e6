#include "image/ops/halve_image.h"

#include "image/channel_layout.h"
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

}  // namespace
}  // namespace quarvel
