#include "image/formats/exr_format.h"

#include "image/formats/image_format.h"
#include "image/image_conversion.h"
#include "image_file_test_util.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace quarvel {
namespace {

using test::decodeImage;
using test::encodeImage;
using test::patternImage;
using test::pixelBytes;

TEST(ExrFormat, RoundTripsStoredTypesExactly) {
    const int presets[] = {
        ChannelLayout::Gray, ChannelLayout::GrayAlpha, ChannelLayout::RGB, ChannelLayout::RGBA};
    for (int type : {kDataTypeFloat16, kDataTypeUInt32, kDataTypeFloat32}) {
        for (int preset : presets) {
            const ChannelLayout layout(preset);
            SCOPED_TRACE(testing::Message() << dataTypeName(type) << " x" << layout.count);
            const any_image image =
                test::withLayout(patternImage(17, 9, layout.count, type), preset);
            const std::string exr = encodeImage(ImageFormatEXR, image);
            ASSERT_FALSE(exr.empty());
            ImageInfo info;
            const any_image back = decodeImage(exr, 0, &info);
            ASSERT_FALSE(back.empty());
            EXPECT_EQ(back.type, type);
            ASSERT_EQ(back.channels, layout.count);
            if (preset == ChannelLayout::Gray || preset == ChannelLayout::GrayAlpha) {
                // Gray has no channel name of its own: it comes back as an unnamed channel,
                // after the alpha channel.
                EXPECT_EQ(info.roles.gray, -1);
                if (layout.count == 1) {
                    EXPECT_EQ(pixelBytes(back), pixelBytes(image));
                }
                continue;
            }
            EXPECT_EQ(info.channelLayout(), layout);
            EXPECT_EQ(pixelBytes(back), pixelBytes(image));
        }
    }
}

TEST(ExrFormat, OtherTypesAreStoredAsFloat) {
    const any_image image =
        test::withLayout(patternImage(6, 4, 3, kDataTypeUInt8), ChannelLayout::RGB);
    ImageInfo info;
    const any_image back = decodeImage(encodeImage(ImageFormatEXR, image), 0, &info);
    ASSERT_FALSE(back.empty());
    EXPECT_EQ(info.data_type, kDataTypeFloat32);
    const any_image expected =
        convertImageScaled(image, ChannelLayout(ChannelLayout::RGB), kDataTypeFloat32);
    EXPECT_EQ(pixelBytes(back), pixelBytes(expected));
}

TEST(ExrFormat, ChannelNamesFollowRoles) {
    const any_image rgba =
        test::withLayout(patternImage(3, 2, 4, kDataTypeFloat32), ChannelLayout::RGBA);
    const std::string named = encodeImage(ImageFormatEXR, rgba);
    for (const char* name : {"R\0", "G\0", "B\0", "A\0"}) {
        EXPECT_NE(named.find(std::string(name, 2)), std::string::npos) << name;
    }
    const std::string unnamed =
        encodeImage(ImageFormatEXR, patternImage(3, 2, 4, kDataTypeFloat32));
    for (int i = 0; i < 4; ++i) {
        EXPECT_NE(unnamed.find("unknown " + std::to_string(i)), std::string::npos) << i;
    }
    any_image depth = patternImage(3, 2, 1, kDataTypeFloat32);
    ChannelLayout z;
    z.count = 1;
    z.roles.depth = 0;
    depth.setChannelLayout(z);
    ImageInfo info;
    ASSERT_FALSE(decodeImage(encodeImage(ImageFormatEXR, depth), 0, &info).empty());
    EXPECT_EQ(info.roles.depth, 0);
    EXPECT_EQ(info.roles.red, -1);
}

TEST(ExrFormat, CompressionNames) {
    const any_image image =
        test::withLayout(patternImage(64, 32, 3, kDataTypeFloat16), ChannelLayout::RGB);
    for (const char* name : {"none", "rle", "zips", "zip", "piz", "pxr24", "PIZ", "bogus"}) {
        SCOPED_TRACE(name);
        const std::string exr =
            encodeImage(ImageFormatEXR, image, {{MetaTag::Compression, Variant(name)}});
        ASSERT_FALSE(exr.empty());
        const any_image back = decodeImage(exr);
        ASSERT_FALSE(back.empty());
        if (std::string(name) != "pxr24") {
            EXPECT_EQ(pixelBytes(back), pixelBytes(image));
        }
    }
    const any_image big =
        test::withLayout(patternImage(64, 32, 3, kDataTypeFloat32), ChannelLayout::RGB);
    const size_t none =
        encodeImage(ImageFormatEXR, big, {{MetaTag::Compression, Variant("none")}}).size();
    EXPECT_GT(none, 64u * 32 * 12);
}

TEST(ExrFormat, FailedWriteFails) {
    const any_image image =
        test::withLayout(patternImage(64, 64, 3, kDataTypeFloat32), ChannelLayout::RGB);
    // A stream that refuses every write after its first kilobyte.
    class LimitedBuffer : public std::stringbuf {
    protected:
        std::streamsize xsputn(const char* s, std::streamsize n) override {
            if (str().size() + static_cast<size_t>(n) > 1024) return 0;
            return std::stringbuf::xsputn(s, n);
        }
        int_type overflow(int_type) override { return traits_type::eof(); }
    } buffer;
    std::ostream out(&buffer);
    EXPECT_FALSE(writeImage(out, ImageFormatEXR, image, MetadataMap()));
}

TEST(ExrFormat, MissingRowsFailClose) {
    ImageInfo header;
    header.width = 4;
    header.height = 3;
    header.channels = 1;
    header.data_type = kDataTypeFloat32;
    std::ostringstream out;
    ImageWriterEXR writer;
    ASSERT_TRUE(writer.open(out, header));
    const float row[4] = {1, 2, 3, 4};
    ASSERT_TRUE(writer.writeScanline(0, row));
    EXPECT_FALSE(writer.writeScanline(2, row));
    EXPECT_FALSE(writer.close());
}

TEST(ExrFormat, ScanlinesInAnyOrder) {
    const any_image image = patternImage(5, 4, 1, kDataTypeFloat32);
    const std::string exr = encodeImage(ImageFormatEXR, image);
    ImageReaderEXR reader;
    std::istringstream in(exr);
    ASSERT_TRUE(reader.open(in, {}));
    float row[5];
    for (int r : {3, 0, 2}) {
        ASSERT_TRUE(reader.readScanline(r, row));
        EXPECT_EQ(0, std::memcmp(row, image.row(size_t(r)), sizeof row)) << r;
    }
    EXPECT_FALSE(reader.readScanline(4, row));
    EXPECT_FALSE(reader.readTile(0, 0, row));
    EXPECT_FALSE(reader.selectImage(1));
}

TEST(ExrFormat, BadDataGivesNoImage) {
    const std::string exr = encodeImage(ImageFormatEXR, patternImage(40, 30, 3, kDataTypeFloat32));
    std::string corrupt = exr;
    for (size_t i = exr.size() / 2; i < exr.size(); i += 5)
        corrupt[i] = static_cast<char>(corrupt[i] ^ 0x33);
    const struct {
        const char* name;
        std::string data;
    } cases[] = {
        {"empty", ""},
        {"magic only", exr.substr(0, 8)},
        {"header cut", exr.substr(0, 120)},
        {"pixels cut", exr.substr(0, exr.size() - 200)},
        {"corrupt chunks", corrupt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(decodeImage(c.data, ImageFormatEXR).empty());
    }
}

}  // namespace
}  // namespace quarvel
