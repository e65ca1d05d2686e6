#include "document/raster/encoded_images.h"

#include "image/channel_layout.h"
#include "image/data_type.h"
#include "image/formats/image_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace quarvel {
namespace {

any_image image8(int channels, ChannelRoles roles, int type = kDataTypeUInt8) {
    any_image image;
    image.allocate(5, 4, channels, type);
    image.setZero();
    image.roles = roles;
    return image;
}

ChannelRoles roles(int red, int green, int blue, int alpha) {
    ChannelRoles r;
    r.red = red, r.green = green, r.blue = blue, r.alpha = alpha;
    return r;
}

TEST(EncodedImages, ThumbnailFormatFollowsTheImage) {
    const struct {
        const char* name;
        any_image image;
        int format;
    } cases[] = {
        {"gray", image8(1, roles(-1, -1, -1, -1)), ImageFormatJPEG},
        {"BGR", image8(3, roles(2, 1, 0, -1)), ImageFormatJPEG},
        {"RGBA", image8(4, roles(0, 1, 2, 3)), ImageFormatPNG},
        {"two bands without alpha", image8(2, roles(-1, -1, -1, -1)), ImageFormatTIFF},
        {"gray with alpha", image8(2, roles(-1, -1, -1, 1)), ImageFormatPNG},
        {"five bands", image8(5, roles(0, 1, 2, -1)), ImageFormatTIFF},
        {"16-bit RGB", image8(3, roles(0, 1, 2, -1), kDataTypeUInt16), ImageFormatTIFF},
        {"float gray", image8(1, roles(-1, -1, -1, -1), kDataTypeFloat32), ImageFormatTIFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes;
        encodeThumbnail(bytes, c.image);
        ASSERT_FALSE(bytes.empty());
        std::istringstream stream(bytes);
        EXPECT_EQ(detectImageFormat(stream), c.format);
        const any_image back = decodeThumbnail(bytes);
        EXPECT_EQ(back.width, 5u);
        EXPECT_EQ(back.channels, c.image.channels);
        EXPECT_EQ(back.type, c.image.type);
    }
}

TEST(EncodedImages, MasksDecodeToOneGrayChannel) {
    typed_image<unsigned char> rgb(6, 3, ChannelLayout(ChannelLayout::RGB));
    for (size_t y = 0; y < 3; ++y)
        for (size_t x = 0; x < 18; ++x) rgb.data[y * rgb.stride + x] = 255;
    std::string bytes;
    encodeImageU8(bytes, rgb);
    ASSERT_FALSE(bytes.empty());
    const typed_image<unsigned char> mask = decodeImageU8(bytes);
    EXPECT_EQ(mask.channels, 1);
    EXPECT_EQ(mask.width, 6u);
    EXPECT_EQ(mask.height, 3u);
    EXPECT_EQ(mask.data[0], 255);

    std::string kept = "old";
    encodeImageU8(kept, typed_image<unsigned char>());
    EXPECT_TRUE(kept.empty());
}

TEST(EncodedImages, DepthMapsKeep24BitFloats) {
    typed_image<float> depth(4, 2, 1);
    const float values[8] = {0, 1.5f, 123.456f, -7.25f, 1e-3f, 3e4f, 0, 2.0f / 3};
    for (int i = 0; i < 8; ++i) depth.data[(i / 4) * depth.stride + i % 4] = values[i];
    std::string bytes;
    encodeImageF32(bytes, depth);
    ASSERT_FALSE(bytes.empty());
    const typed_image<float> back = decodeImageF32(bytes);
    ASSERT_EQ(back.width, 4u);
    ASSERT_EQ(back.height, 2u);
    for (int i = 0; i < 8; ++i) {
        const float v = back.data[(i / 4) * back.stride + i % 4];
        if (values[i] == 0)
            EXPECT_EQ(v, 0.0f);
        else
            EXPECT_NEAR(v, values[i], std::fabs(values[i]) * 1e-4);
    }
}

TEST(EncodedImages, EmptyBytesGiveEmptyImages) {
    EXPECT_EQ(decodeImageU8("").data, nullptr);
    EXPECT_EQ(decodeImageF32("").data, nullptr);
    EXPECT_TRUE(decodeThumbnail("").empty());
    EXPECT_TRUE(decodeThumbnail("no image in here at all").empty());
}

}  // namespace
}  // namespace quarvel
