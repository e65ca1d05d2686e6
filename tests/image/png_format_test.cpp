#include "image/formats/png_format.h"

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

TEST(PngFormat, RoundTripsEveryChannelLayoutExactly) {
    const int presets[] = {
        ChannelLayout::Gray, ChannelLayout::GrayAlpha, ChannelLayout::RGB, ChannelLayout::RGBA};
    for (int type : {kDataTypeUInt8, kDataTypeUInt16}) {
        for (int preset : presets) {
            const ChannelLayout layout(preset);
            SCOPED_TRACE(testing::Message() << "type " << type << " channels " << layout.count);
            const any_image image =
                test::withLayout(patternImage(13, 7, layout.count, type), preset);
            const std::string png = encodeImage(ImageFormatPNG, image);
            ASSERT_FALSE(png.empty());
            ImageInfo info;
            const any_image back = decodeImage(png, 0, &info);
            ASSERT_FALSE(back.empty());
            EXPECT_EQ(back.type, type);
            EXPECT_EQ(info.channelLayout(), layout);
            EXPECT_EQ(pixelBytes(back), pixelBytes(image));
        }
    }
}

TEST(PngFormat, WiderTypesAreRescaledToSixteenBits) {
    // Every sample type is written: 8-bit types as 8 bits, everything else (float16 and the
    // 64-bit types included) as the same values rescaled into 16 bits.
    for (int type = kDataTypeInt8; type <= kDataTypeFloat64; ++type) {
        SCOPED_TRACE(dataTypeName(type));
        const any_image image = test::withLayout(patternImage(9, 5, 3, type), ChannelLayout::RGB);
        const std::string png = encodeImage(ImageFormatPNG, image);
        ASSERT_FALSE(png.empty());
        ImageInfo info;
        const any_image back = decodeImage(png, 0, &info);
        ASSERT_FALSE(back.empty());
        const int stored = type <= kDataTypeUInt8 ? kDataTypeUInt8 : kDataTypeUInt16;
        EXPECT_EQ(info.data_type, stored);
        const any_image expected =
            convertImageScaled(image, ChannelLayout(ChannelLayout::RGB), stored);
        EXPECT_EQ(pixelBytes(back), pixelBytes(expected));
    }
}

TEST(PngFormat, EightBitIsLittleEndianSixteenInHostOrder) {
    any_image image;
    image.allocate(2, 1, 1, kDataTypeUInt16);
    reinterpret_cast<uint16_t*>(image.data)[0] = 0x1234;
    reinterpret_cast<uint16_t*>(image.data)[1] = 0xFF01;
    const std::string png = encodeImage(ImageFormatPNG, image);
    const any_image back = decodeImage(png);
    ASSERT_FALSE(back.empty());
    EXPECT_EQ(reinterpret_cast<const uint16_t*>(back.data)[0], 0x1234);
    EXPECT_EQ(reinterpret_cast<const uint16_t*>(back.data)[1], 0xFF01);
}

TEST(PngFormat, ExifChunkRoundTrips) {
    MetadataMap metadata{{MetaTag::Model, Variant("QV-1")}};
    const std::string png =
        encodeImage(ImageFormatPNG, patternImage(4, 4, 1, kDataTypeUInt8), metadata);
    EXPECT_NE(png.find("eXIf"), std::string::npos);
    EXPECT_LT(png.find("eXIf"), png.find("IDAT"));
    ImageInfo info;
    ASSERT_FALSE(decodeImage(png, 0, &info).empty());
    EXPECT_EQ(info.metadata[MetaTag::Model].toString(), "QV-1");
    const std::string plain = encodeImage(ImageFormatPNG, patternImage(4, 4, 1, kDataTypeUInt8));
    EXPECT_EQ(plain.find("eXIf"), std::string::npos);
}

TEST(PngFormat, CloseFailsWhenRowsAreMissing) {
    ImageInfo header;
    header.width = 8;
    header.height = 4;
    header.channels = 1;
    header.data_type = kDataTypeUInt8;
    std::ostringstream out;
    ImageWriterPNG writer;
    ASSERT_TRUE(writer.open(out, header));
    std::vector<unsigned char> row(8, 7);
    ASSERT_TRUE(writer.writeScanline(0, row.data()));
    EXPECT_FALSE(writer.writeScanline(2, row.data()));
    EXPECT_FALSE(writer.close());
}

TEST(PngFormat, RowsInAnyOrder) {
    const any_image image = patternImage(5, 6, 1, kDataTypeUInt8);
    const std::string png = encodeImage(ImageFormatPNG, image);
    ImageReaderPNG reader;
    std::istringstream in(png);
    ASSERT_TRUE(reader.open(in, {}));
    std::vector<unsigned char> row(5);
    for (int r : {5, 0, 3, 3}) {
        ASSERT_TRUE(reader.readScanline(r, row.data()));
        EXPECT_EQ(0, std::memcmp(row.data(), image.row(size_t(r)), 5)) << r;
    }
    EXPECT_FALSE(reader.readScanline(6, row.data()));
    EXPECT_FALSE(reader.readTile(0, 0, row.data()));
}

std::string fixture(const std::string& name) {
    return readFileToString(std::string(QUARVEL_TEST_DATA) + "/" + name);
}

TEST(PngFormat, PaletteTransparencyAndLowDepthsExpand) {
    ImageInfo info;
    const any_image palette = decodeImage(fixture("palette.png"), 0, &info);
    ASSERT_FALSE(palette.empty());
    EXPECT_EQ(palette.channels, 3);
    EXPECT_EQ(palette.row(0)[0], 255);
    EXPECT_EQ(palette.row(0)[1], 0);
    EXPECT_EQ(palette.row(1)[1 * 3 + 2], 255);

    const any_image transparent = decodeImage(fixture("palette_trns.png"), 0, &info);
    ASSERT_FALSE(transparent.empty());
    ASSERT_EQ(transparent.channels, 4);
    EXPECT_EQ(info.roles.alpha, 3);
    EXPECT_EQ(transparent.row(0)[3], 255);
    EXPECT_EQ(transparent.row(2)[2 * 4 + 3], 0);
    EXPECT_EQ(transparent.row(1)[1 * 4 + 2], 255);

    const any_image bilevel = decodeImage(fixture("gray1.png"), 0, &info);
    ASSERT_FALSE(bilevel.empty());
    EXPECT_EQ(bilevel.channels, 1);
    EXPECT_EQ(info.roles.gray, 0);
    for (size_t x = 0; x < 9; ++x) {
        const int value = bilevel.row(0)[x];
        EXPECT_TRUE(value == 0 || value == 255) << value;
    }
    EXPECT_NE(bilevel.row(0)[0], bilevel.row(0)[1]);
}

TEST(PngFormat, InterlacedMatchesPlain) {
    const any_image plain = decodeImage(fixture("noise.png"));
    const any_image interlaced = decodeImage(fixture("noise_interlaced.png"));
    ASSERT_FALSE(plain.empty());
    ASSERT_FALSE(interlaced.empty());
    EXPECT_EQ(pixelBytes(plain), pixelBytes(interlaced));
}

TEST(PngFormat, BadDataGivesNoImage) {
    const std::string png = encodeImage(ImageFormatPNG, patternImage(60, 50, 3, kDataTypeUInt8));
    std::string lying = png;
    // IHDR width and height (bytes 16 to 23) raised to 1,000,000 each, CRC left stale.
    const std::string big("\x00\x0F\x42\x40\x00\x0F\x42\x40", 8);
    lying.replace(16, 8, big);
    std::string corrupt = png;
    for (size_t i = 60; i < corrupt.size() - 20; i += 7)
        corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5A);
    const struct {
        const char* name;
        std::string data;
    } cases[] = {
        {"empty", ""},
        {"signature only", png.substr(0, 8)},
        {"not png", std::string(64, 'P')},
        {"truncated data", png.substr(0, png.size() / 2)},
        {"lying header", lying},
        {"corrupt data", corrupt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(decodeImage(c.data, ImageFormatPNG).empty());
    }
}

}  // namespace
}  // namespace quarvel
