#include "image/formats/exr_format.h"

#include "core/utf8_fstream.h"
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

std::string fixture(const std::string& name) {
    return readFileToString(std::string(QUARVEL_TEST_DATA) + "/" + name);
}

TEST(ExrFormat, MipMapLevelsAreImagesReadByTiles) {
    std::istringstream in(fixture("mip_floor.exr"));
    std::vector<ImageInfo> levels;
    ASSERT_TRUE(readAllImageInfos(in, 0, levels));
    ASSERT_EQ(levels.size(), 6u);
    const uint64_t sizes[6][2] = {{33, 17}, {16, 8}, {8, 4}, {4, 2}, {2, 1}, {1, 1}};
    for (size_t l = 0; l < 6; ++l) {
        EXPECT_EQ(levels[l].width, sizes[l][0]) << l;
        EXPECT_EQ(levels[l].height, sizes[l][1]) << l;
        EXPECT_EQ(levels[l].tile_width, 8) << l;
    }
    EXPECT_EQ(levels[0].data_type, kDataTypeFloat16);
    for (int l : {0, 1}) {
        std::istringstream again(fixture("mip_floor.exr"));
        const any_image image =
            readImage(again, 0, ChannelLayout(ChannelLayout::RGBA), kDataTypeFloat32, l, {}, {});
        ASSERT_FALSE(image.empty());
        ASSERT_EQ(image.width, sizes[l][0]);
        for (size_t y = 0; y < image.height; ++y) {
            const float* row = reinterpret_cast<const float*>(image.row(y));
            for (size_t x = 0; x < image.width; ++x) {
                ASSERT_EQ(row[4 * x], float(x + 100 * size_t(l))) << x << "," << y;
                ASSERT_EQ(row[4 * x + 1], float(y));
                ASSERT_EQ(row[4 * x + 3], 1.0f);
            }
        }
    }
    std::istringstream ceiling(fixture("mip_ceil.exr"));
    ASSERT_TRUE(readAllImageInfos(ceiling, 0, levels));
    ASSERT_EQ(levels.size(), 7u);
    EXPECT_EQ(levels[1].width, 17u);
    EXPECT_EQ(levels[1].height, 9u);
}

TEST(ExrFormat, DataWindowAndChannelOrder) {
    ImageInfo info;
    const any_image image = decodeImage(fixture("window.exr"), 0, &info);
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(image.width, 10u);
    EXPECT_EQ(image.height, 5u);
    ASSERT_EQ(image.channels, 5);
    EXPECT_EQ(info.roles.red, 0);
    EXPECT_EQ(info.roles.green, 1);
    EXPECT_EQ(info.roles.blue, 2);
    EXPECT_EQ(info.roles.depth, 3);
    const float* row = reinterpret_cast<const float*>(image.row(2));
    // Row 2 is the file's line 22; R was written as 2000 + 10 y + x, Z as 3000 + ..., extra 4000.
    EXPECT_EQ(row[5 * 3 + 0], 2023.0f);
    EXPECT_EQ(row[5 * 3 + 1], 1023.0f);
    EXPECT_EQ(row[5 * 3 + 2], 23.0f);
    EXPECT_EQ(row[5 * 3 + 3], 3023.0f);
    EXPECT_EQ(row[5 * 3 + 4], 4023.0f);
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
