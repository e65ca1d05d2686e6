#include "document/mesh/texture.h"

#include "image/data_type.h"
#include "image/formats/image_format.h"

#include <gtest/gtest.h>

#include <string>

namespace quarvel {
namespace {

any_image makeImage(int type, int channels, ChannelRoles roles) {
    any_image image;
    image.allocate(4, 3, channels, type);
    image.setZero();
    image.roles = roles;
    return image;
}

ChannelRoles roles(int red, int green, int blue, int alpha) {
    ChannelRoles r;
    r.red = red, r.green = green, r.blue = blue, r.alpha = alpha;
    return r;
}

TEST(Texture, AutomaticFormatFollowsTypeAndLayout) {
    const struct {
        const char* name;
        int type;
        int channels;
        ChannelRoles roles;
        int format;
    } cases[] = {
        {"8-bit BGR", kDataTypeUInt8, 3, roles(2, 1, 0, -1), ImageFormatTIFF},
        {"8-bit RGBA", kDataTypeUInt8, 4, roles(0, 1, 2, 3), ImageFormatPNG},
        {"8-bit four bands", kDataTypeUInt8, 4, roles(0, 1, 2, -1), ImageFormatTIFF},
        {"16-bit RGB", kDataTypeUInt16, 3, roles(0, 1, 2, -1), ImageFormatPNG},
        {"float RGB", kDataTypeFloat32, 3, roles(0, 1, 2, -1), ImageFormatEXR},
        {"16-bit signed", kDataTypeInt16, 1, roles(-1, -1, -1, -1), ImageFormatTIFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes;
        ASSERT_TRUE(encodeImage(bytes, makeImage(c.type, c.channels, c.roles), 0));
        EXPECT_EQ(makeTexture(bytes)->format(), c.format);
    }
}

TEST(Texture, EncodedPixelsDecodeBack) {
    any_image image = makeImage(kDataTypeUInt8, 3, roles(0, 1, 2, -1));
    image.row(1)[3 * 2 + 1] = 200;
    std::string bytes;
    ASSERT_TRUE(encodeImage(bytes, image, ImageFormatPNG));
    const any_image back = decodeImage(bytes, nullptr);
    ASSERT_FALSE(back.empty());
    EXPECT_EQ(back.width, 4u);
    EXPECT_EQ(back.row(1)[3 * 2 + 1], 200);
    const ImageInfo info = imageInfoFromData(bytes);
    EXPECT_EQ(info.height, 3u);

    ChannelLayout gray(ChannelLayout::Gray);
    const typed_image<unsigned char> one = decodeTextureImage(bytes, gray, nullptr);
    EXPECT_EQ(one.channels, 1);
    EXPECT_EQ(one.width, 4u);
}

TEST(Texture, EmptyInputsGiveEmptyResults) {
    std::string out = "kept";
    EXPECT_FALSE(encodeImage(out, any_image(), 0));
    EXPECT_EQ(out, "kept");
    EXPECT_TRUE(decodeImage("", nullptr).empty());
    EXPECT_EQ(imageInfoFromData("").width, 0u);
    EXPECT_TRUE(decodeImage("not an image at all", nullptr).empty());

    const struct {
        std::string bytes;
        int format;
    } cases[] = {{"\x89", 0},
                 {"\x89PNG", 3},
                 {"BZh9", 9},
                 {"II*", 2},
                 {"\xFF\xD8", 1},
                 {"v/1", 5},
                 {"P6", 6},
                 {"xx", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(imageFormatFromData(c.bytes), c.format);
    }
    Texture texture;
    EXPECT_EQ(texture.format(), 0);
    EXPECT_TRUE(texture.loaded);
    EXPECT_TRUE(texture.modified);
}

}  // namespace
}  // namespace quarvel
