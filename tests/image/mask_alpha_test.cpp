#include "image/mask_alpha.h"

#include "core/exceptions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace quarvel {
namespace {

typed_image<unsigned char> stripeMask(size_t width, size_t height) {
    typed_image<unsigned char> mask(width, height, 1);
    for (size_t y = 0; y < height; ++y) {
        for (size_t x = 0; x < width; ++x) mask.row(y)[x] = (x + y) % 2 == 0 ? 0 : 7;
    }
    return mask;
}

template <class T>
any_image filled(size_t width, size_t height, const ChannelLayout& layout, T value) {
    typed_image<T> image(width, height, layout);
    for (size_t i = 0; i < width * height * static_cast<size_t>(layout.count); ++i)
        image.data[i] = value;
    any_image result = any_image::fromTypedImage(image);
    result.value0 = 3.5;
    return result;
}

template <class T>
void expectAlpha(T value, T opaque, const ChannelLayout& layout) {
    any_image image = filled<T>(3, 2, layout, value);
    appendMaskAsAlpha(image, stripeMask(3, 2));
    const int channels = layout.count + 1;
    ASSERT_EQ(image.channels, channels);
    EXPECT_EQ(image.roles.alpha, layout.count);
    EXPECT_EQ(image.value0, 0.0);
    const typed_image<T> typed = typed_image<T>::fromAnyImage(image);
    for (size_t y = 0; y < 2; ++y) {
        for (size_t x = 0; x < 3; ++x) {
            const T* p = typed.pixel(x, y);
            for (int c = 0; c < layout.count; ++c) EXPECT_EQ(p[c], value);
            EXPECT_EQ(p[layout.count], (x + y) % 2 == 0 ? T(0) : opaque);
        }
    }
}

TEST(MaskAlpha, OpaqueIsFullScaleForEveryType) {
    const ChannelLayout rgb(ChannelLayout::RGB);
    const ChannelLayout gray(ChannelLayout::Gray);
    expectAlpha<unsigned char>(9, 255, rgb);
    expectAlpha<signed char>(-9, 127, rgb);
    expectAlpha<short>(-9, 32767, gray);
    expectAlpha<unsigned short>(9, 65535, gray);
    expectAlpha<int>(-9, std::numeric_limits<int>::max(), gray);
    expectAlpha<unsigned int>(9, 4294967295u, gray);
    expectAlpha<long>(-9, std::numeric_limits<long>::max(), rgb);
    expectAlpha<unsigned long>(9, std::numeric_limits<unsigned long>::max(), rgb);
    expectAlpha<float>(0.25f, 1.0f, gray);
    expectAlpha<double>(0.25, 1.0, rgb);
}

TEST(MaskAlpha, AnExistingAlphaIsReplaced) {
    any_image image = filled<unsigned char>(3, 2, ChannelLayout(ChannelLayout::RGBA), 50);
    appendMaskAsAlpha(image, stripeMask(3, 2));
    ASSERT_EQ(image.channels, 4);
    EXPECT_EQ(image.stride, 12u);
    EXPECT_EQ(image.roles.alpha, 3);
    EXPECT_EQ(image.row(0)[0 * 4 + 3], 0);
    EXPECT_EQ(image.row(0)[1 * 4 + 3], 255);
    EXPECT_EQ(image.row(1)[2 * 4 + 3], 255);
    EXPECT_EQ(image.row(1)[2 * 4 + 2], 50);

    // Alpha first: the colour channels after it keep their places.
    ChannelLayout alpha_first;
    alpha_first.count = 2;
    alpha_first.roles.alpha = 0;
    alpha_first.roles.gray = 1;
    any_image front = filled<float>(3, 2, alpha_first, 0.5f);
    appendMaskAsAlpha(front, stripeMask(3, 2));
    ASSERT_EQ(front.channels, 2);
    const typed_image<float> typed = typed_image<float>::fromAnyImage(front);
    EXPECT_EQ(typed.pixel(1, 0)[0], 1.0f);
    EXPECT_EQ(typed.pixel(0, 0)[0], 0.0f);
    EXPECT_EQ(typed.pixel(0, 0)[1], 0.5f);
}

TEST(MaskAlpha, SizeMismatchAndUntouchedTypes) {
    any_image image = filled<unsigned char>(3, 2, ChannelLayout(ChannelLayout::RGB), 1);
    const unsigned char* before = image.data;
    EXPECT_THROW(appendMaskAsAlpha(image, stripeMask(2, 2)), image_size_mismatch);
    EXPECT_THROW(appendMaskAsAlpha(image, stripeMask(3, 1)), image_size_mismatch);
    EXPECT_EQ(image.data, before);
    EXPECT_EQ(image.channels, 3);

    any_image halves;
    halves.allocate(3, 2, 1, kDataTypeFloat16);
    const unsigned char* half_data = halves.data;
    appendMaskAsAlpha(halves, stripeMask(3, 2));
    EXPECT_EQ(halves.data, half_data);
    EXPECT_EQ(halves.channels, 1);
}

TEST(MaskAlpha, ViewsWithLongerRowsAreRead) {
    typed_image<unsigned short> big(5, 4, 1);
    for (size_t i = 0; i < 20; ++i) big.data[i] = static_cast<unsigned short>(i);
    any_image view = any_image::fromTypedImage(big.view(1, 1, 3, 2));
    appendMaskAsAlpha(view, stripeMask(3, 2));
    const typed_image<unsigned short> typed = typed_image<unsigned short>::fromAnyImage(view);
    EXPECT_EQ(typed.pixel(0, 0)[0], 6);
    EXPECT_EQ(typed.pixel(2, 1)[0], 13);
    EXPECT_EQ(typed.pixel(2, 1)[1], 65535);
}

}  // namespace
}  // namespace quarvel
