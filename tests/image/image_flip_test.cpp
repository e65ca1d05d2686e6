#include "image/image_flip.h"

#include "resample_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

namespace quarvel {
namespace {

using test::makeImage;
using test::samplesOf;

TEST(FlipImage, MirrorsRowsColumnsAndBoth) {
    const auto in =
        any_image::fromTypedImage(makeImage<unsigned char>(3, 2, 1, {1, 2, 3, 4, 5, 6}));
    struct Case {
        bool h, v;
        std::vector<unsigned char> expected;
    };
    for (const Case& c : {Case{false, true, {4, 5, 6, 1, 2, 3}},
                          Case{true, false, {3, 2, 1, 6, 5, 4}},
                          Case{true, true, {6, 5, 4, 3, 2, 1}}}) {
        SCOPED_TRACE(std::to_string(c.h) + std::to_string(c.v));
        const any_image out = flipImage(in, c.h, c.v);
        EXPECT_EQ(samplesOf<unsigned char>(out), c.expected);
        EXPECT_NE(out.data, in.data);
    }
}

TEST(FlipImage, KeepsChannelOrderRolesAndBits) {
    auto rgb = makeImage<unsigned char>(2, 1, 3, {10, 20, 30, 40, 50, 60});
    rgb.setChannelLayout(ChannelLayout(ChannelLayout::BGR));
    const auto out = flipImage(rgb, true, false);
    EXPECT_EQ(samplesOf(out), (std::vector<unsigned char>{40, 50, 60, 10, 20, 30}));
    EXPECT_EQ(out.roles, rgb.roles);

    const half nan = std::numeric_limits<half>::quiet_NaN();
    const auto f16 = makeImage<half>(2, 1, 1, {nan, half(1)});
    const auto flipped = flipImage(f16, true, true);
    EXPECT_EQ(flipped.data[1].bits(), nan.bits());
}

TEST(FlipImage, PaddedInputGivesPackedResult) {
    std::vector<double> v(5 * 3 * 2);
    for (size_t i = 0; i < v.size(); ++i) v[i] = double(i) * 0.5;
    const auto packed = makeImage<double>(5, 3, 2, v);
    const auto padded = test::paddedCopy(packed, 4, -1.0);
    for (int mode = 1; mode < 4; ++mode) {
        const auto a = flipImage(packed, mode & 1, mode & 2);
        const auto b = flipImage(padded, mode & 1, mode & 2);
        EXPECT_EQ(samplesOf(a), samplesOf(b));
        EXPECT_EQ(b.stride, 10u);
    }
}

TEST(FlipImage, NoFlagSharesThePixels) {
    auto typed = makeImage<float>(2, 2, 1, {1, 2, 3, 4});
    const any_image in = any_image::fromTypedImage(test::paddedCopy(typed, 1, 0.0f));
    const any_image out = flipImage(in, false, false);
    EXPECT_EQ(out.data, in.data);
    EXPECT_EQ(out.stride, in.stride);
    float value = 9.0f;
    std::memcpy(out.data, &value, sizeof value);
    EXPECT_EQ(typed_image<float>::fromAnyImage(in).data[0], 9.0f);
}

TEST(FlipImage, EmptyAndUnknownTypes) {
    EXPECT_TRUE(flipImage(any_image(), true, true).empty());
    test::expectThrowMessage<std::runtime_error>(
        [] { flipImage(test::imageOfType(12), false, true); },
        "Unsupported data type: unknown (12)");
}

}  // namespace
}  // namespace quarvel
