#include "image/ops/tone_map.h"

#include "image/channel_layout.h"
#include "image_ops_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quarvel {
namespace {

using test::makeImage;
using test::samples;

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

}  // namespace
}  // namespace quarvel
