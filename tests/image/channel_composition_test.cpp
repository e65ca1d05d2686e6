#include "image/channel_composition.h"

#include "resample_test_util.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace quarvel {
namespace {

using test::makeImage;
using test::samplesOf;

any_image rgbImage(std::vector<unsigned char> samples, size_t w, size_t h) {
    auto t = makeImage<unsigned char>(w, h, 3, samples);
    t.setChannelLayout(ChannelLayout(ChannelLayout::RGB));
    return any_image::fromTypedImage(t);
}

TEST(AppendImageChannels, AlphaAfterColour) {
    const any_image rgb = rgbImage({1, 2, 3, 4, 5, 6}, 2, 1);
    auto alpha = makeImage<unsigned char>(2, 1, 1, {200, 201});
    alpha.roles.alpha = 0;
    const any_image out = appendImageChannels(rgb, any_image::fromTypedImage(alpha));
    EXPECT_EQ(out.channels, 4);
    EXPECT_EQ(out.roles, ChannelLayout(ChannelLayout::RGBA).roles);
    EXPECT_EQ(samplesOf<unsigned char>(out),
              (std::vector<unsigned char>{1, 2, 3, 200, 4, 5, 6, 201}));
    EXPECT_EQ(out.value0, 0.0);
}

TEST(AppendImageChannels, FirstImageRolesWin) {
    const any_image a = rgbImage({1, 2, 3}, 1, 1);
    const any_image b = rgbImage({4, 5, 6}, 1, 1);
    const any_image six = appendImageChannels(a, b);
    EXPECT_EQ(six.channels, 6);
    EXPECT_EQ(six.roles, a.roles);
    EXPECT_EQ(samplesOf<unsigned char>(six), (std::vector<unsigned char>{1, 2, 3, 4, 5, 6}));

    auto g1 = makeImage<float>(1, 1, 1, {0.5f});
    g1.roles.gray = 0;
    auto g2 = g1;
    const any_image two =
        appendImageChannels(any_image::fromTypedImage(g1), any_image::fromTypedImage(g2));
    EXPECT_EQ(two.roles.gray, 0);
    EXPECT_EQ(two.channels, 2);
}

TEST(AppendImageChannels, MismatchesGiveEmptyImages) {
    const any_image a = rgbImage({1, 2, 3, 4, 5, 6}, 2, 1);
    const any_image narrow = rgbImage({1, 2, 3}, 1, 1);
    const any_image tall = rgbImage({1, 2, 3, 4, 5, 6}, 1, 2);
    const any_image other_type = any_image::fromTypedImage(makeImage<short>(2, 1, 1, {1, 2}));
    EXPECT_TRUE(appendImageChannels(a, narrow).empty());
    EXPECT_TRUE(appendImageChannels(a, tall).empty());
    EXPECT_TRUE(appendImageChannels(a, other_type).empty());
    EXPECT_TRUE(appendImageChannels(a, any_image()).empty());
    const any_image gray = any_image::fromTypedImage(makeImage<unsigned char>(2, 1, 1, {7, 8}));
    EXPECT_EQ(appendImageChannels(a, gray).channels, 4);
}

TEST(AppendImageChannels, PaddedInputsGivePackedResult) {
    auto a = makeImage<half>(
        2, 2, 2, {half(1), half(2), half(3), half(4), half(5), half(6), half(7), half(8)});
    auto b = makeImage<half>(2, 2, 1, {half(-1), half(-2), half(-3), half(-4)});
    const auto out =
        appendImageChannels(test::paddedCopy(a, 3, half(99)), test::paddedCopy(b, 1, half(99)));
    EXPECT_EQ(out.stride, 6u);
    std::vector<float> values;
    for (half h : samplesOf(out)) values.push_back(float(h));
    EXPECT_EQ(values, (std::vector<float>{1, 2, -1, 3, 4, -2, 5, 6, -3, 7, 8, -4}));
}

TEST(RemoveAlphaChannel, DropsAlphaAndShiftsRoles) {
    auto rgba = makeImage<unsigned short>(1, 1, 4, {10, 20, 30, 40});
    rgba.setChannelLayout(ChannelLayout(ChannelLayout::RGBA));
    const any_image rgb = removeAlphaChannel(any_image::fromTypedImage(rgba));
    EXPECT_EQ(rgb.type, kDataTypeUInt16);
    EXPECT_EQ(rgb.channels, 3);
    EXPECT_EQ(rgb.roles, ChannelLayout(ChannelLayout::RGB).roles);
    EXPECT_EQ(samplesOf<unsigned short>(rgb), (std::vector<unsigned short>{10, 20, 30}));

    auto argb = makeImage<unsigned char>(1, 1, 4, {255, 1, 2, 3});
    argb.roles.alpha = 0;
    argb.roles.red = 1;
    argb.roles.green = 2;
    argb.roles.blue = 3;
    const any_image out = removeAlphaChannel(any_image::fromTypedImage(argb));
    EXPECT_EQ(out.roles.red, 0);
    EXPECT_EQ(out.roles.green, 1);
    EXPECT_EQ(out.roles.blue, 2);
    EXPECT_EQ(out.roles.alpha, -1);
    EXPECT_EQ(samplesOf<unsigned char>(out), (std::vector<unsigned char>{1, 2, 3}));
}

TEST(RemoveAlphaChannel, WithoutAlphaSharesThePixels) {
    auto four = makeImage<unsigned char>(1, 1, 4, {1, 2, 3, 4});
    four.roles.red = 0;
    const any_image in = any_image::fromTypedImage(four);
    for (int alpha : {-1, 4}) {
        any_image img = in;
        img.roles.alpha = alpha;
        const any_image out = removeAlphaChannel(img);
        EXPECT_EQ(out.data, img.data);
        EXPECT_EQ(out.roles, img.roles);
        EXPECT_EQ(out.channels, 4);
    }
    EXPECT_TRUE(removeAlphaChannel(any_image()).empty());
}

}  // namespace
}  // namespace quarvel
