#include "image/formats/jpeg_format.h"

#include "image/formats/image_format.h"
#include "image_file_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>

namespace quarvel {
namespace {

using test::decodeImage;
using test::encodeImage;

// A smooth image, which JPEG keeps closely.
any_image gradient(size_t w, size_t h, int channels) {
    any_image image;
    image.allocate(w, h, channels, kDataTypeUInt8);
    for (size_t y = 0; y < h; ++y) {
        for (size_t x = 0; x < w; ++x) {
            for (int c = 0; c < channels; ++c) {
                image.row(y)[x * channels + c] =
                    static_cast<uint8_t>(20 + (x * 2 + y + size_t(c) * 30) % 230);
            }
        }
    }
    image.setChannelLayout(ChannelLayout(channels == 3 ? ChannelLayout::RGB : ChannelLayout::Gray));
    return image;
}

double meanAbsoluteError(const any_image& a, const any_image& b) {
    double sum = 0;
    const size_t n = a.width * a.height * size_t(a.channels);
    for (size_t i = 0; i < n; ++i) sum += std::abs(int(a.data[i]) - int(b.data[i]));
    return sum / double(n);
}

TEST(JpegFormat, RoundTripsGrayAndRgbWithinTolerance) {
    for (int channels : {1, 3}) {
        SCOPED_TRACE(channels);
        const any_image image = gradient(64, 48, channels);
        MetadataMap quality{{MetaTag::Quality, Variant(95)}};
        const std::string jpeg = encodeImage(ImageFormatJPEG, image, quality);
        ASSERT_FALSE(jpeg.empty());
        ImageInfo info;
        const any_image back = decodeImage(jpeg, 0, &info);
        ASSERT_FALSE(back.empty());
        ASSERT_EQ(back.channels, channels);
        EXPECT_LT(meanAbsoluteError(image, back), 2.0);
        if (channels == 1) {
            EXPECT_EQ(info.roles.gray, 0);
        } else {
            EXPECT_EQ(info.roles.red, 0);
            EXPECT_EQ(info.roles.blue, 2);
        }
    }
}

TEST(JpegFormat, WriterHeaderIsGrayOrRgb) {
    const struct {
        int channels;
        int preset;
        int written;
    } cases[] = {
        {4, ChannelLayout::RGBA, 3}, {2, ChannelLayout::GrayAlpha, 1}, {3, ChannelLayout::BGR, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channels);
        ImageInfo header;
        header.width = 8;
        header.height = 8;
        header.channels = c.channels;
        header.data_type = kDataTypeFloat32;
        header.setChannelLayout(ChannelLayout(c.preset));
        std::ostringstream out;
        ImageWriterJPEG writer;
        ASSERT_TRUE(writer.open(out, header));
        EXPECT_EQ(writer.info().channels, c.written);
        EXPECT_EQ(writer.info().data_type, kDataTypeUInt8);
    }
}

TEST(JpegFormat, GrayAndEighthSizeOptions) {
    const std::string jpeg = encodeImage(ImageFormatJPEG, gradient(400, 300, 3));
    ImageReaderJPEG reader;
    std::istringstream in(jpeg);
    ASSERT_TRUE(
        reader.open(in, {{MetaTag::ReadGray, Variant(1)}, {MetaTag::ReadScale, Variant(8)}}));
    EXPECT_EQ(reader.info().channels, 1);
    EXPECT_EQ(reader.info().width, 50u);
    EXPECT_EQ(reader.info().height, 38u);
    std::istringstream again(jpeg);
    ASSERT_TRUE(reader.open(again, {{MetaTag::ReadScale, Variant(2)}}));
    EXPECT_EQ(reader.info().width, 400u);
    EXPECT_EQ(reader.info().channels, 3);
}

TEST(JpegFormat, RowsOnlyInOrder) {
    const std::string jpeg = encodeImage(ImageFormatJPEG, gradient(16, 16, 1));
    ImageReaderJPEG reader;
    std::istringstream in(jpeg);
    ASSERT_TRUE(reader.open(in, {}));
    std::vector<unsigned char> row(16);
    EXPECT_FALSE(reader.readScanline(1, row.data()));
    EXPECT_TRUE(reader.readScanline(0, row.data()));
    EXPECT_FALSE(reader.readScanline(0, row.data()));
    EXPECT_TRUE(reader.selectImage(0));
    EXPECT_TRUE(reader.readScanline(1, row.data()));
    EXPECT_FALSE(reader.readScanline(16, row.data()));
    EXPECT_FALSE(reader.selectImage(1));
}

TEST(JpegFormat, CloseCompletesMissingRowsWithBlack) {
    const any_image image = gradient(32, 100, 1);
    ImageInfo header;
    header.width = 32;
    header.height = 100;
    header.channels = 1;
    header.data_type = kDataTypeUInt8;
    header.roles.gray = 0;
    std::ostringstream out;
    {
        ImageWriterJPEG writer;
        ASSERT_TRUE(writer.open(out, header));
        for (int r = 0; r < 10; ++r) ASSERT_TRUE(writer.writeScanline(r, image.row(size_t(r))));
        EXPECT_FALSE(writer.writeScanline(20, image.row(0)));
        ASSERT_TRUE(writer.close());
    }
    const any_image back = decodeImage(out.str());
    ASSERT_FALSE(back.empty());
    ASSERT_EQ(back.height, 100u);
    EXPECT_LE(back.row(99)[5], 2);
    EXPECT_GT(back.row(2)[5], 15);
}

TEST(JpegFormat, ExifAndXmpReadBack) {
    const std::string xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'>flight 7</x:xmpmeta>";
    MetadataMap metadata;
    metadata[MetaTag::Make] = Variant("Quarvel Camera");
    metadata[MetaTag::DateTimeOriginal] = Variant("2026:12:17 10:11:12");
    const double latitude[3] = {52.0, 30.0, 15.5};
    metadata[MetaTag::GPSLatitude] = Variant(latitude, 3);
    metadata[MetaTag::GPSLatitudeRef] = Variant("N");
    metadata[MetaTag::Orientation] = Variant(static_cast<unsigned short>(6));
    metadata[MetaTag::XMLPacket] = Variant(std::vector<unsigned char>(xmp.begin(), xmp.end()));
    const std::string jpeg = encodeImage(ImageFormatJPEG, gradient(16, 8, 3), metadata);
    ASSERT_FALSE(jpeg.empty());
    // The Exif APP1 comes right after the JFIF APP0, the XMP APP1 after it.
    const size_t exif_at = jpeg.find("Exif");
    const size_t xmp_at = jpeg.find("http://ns.adobe.com/xap/1.0/");
    ASSERT_NE(exif_at, std::string::npos);
    ASSERT_NE(xmp_at, std::string::npos);
    EXPECT_LT(exif_at, xmp_at);

    ImageInfo info;
    ASSERT_FALSE(decodeImage(jpeg, 0, &info).empty());
    EXPECT_EQ(info.metadata[MetaTag::Make].toString(), "Quarvel Camera");
    EXPECT_EQ(info.metadata[MetaTag::DateTimeOriginal].toString(), "2026:12:17 10:11:12");
    const std::vector<double> back = info.metadata[MetaTag::GPSLatitude].toDoubleVector();
    ASSERT_EQ(back.size(), 3u);
    EXPECT_NEAR(back[2], 15.5, 1e-6);
    EXPECT_EQ(info.metadata[MetaTag::Orientation].toInt(), 6);
    const Variant packet = info.metadata[MetaTag::XMLPacket];
    EXPECT_EQ(packet.type(), Variant::kCharArray);
    const std::vector<char> chars = packet.toCharVector();
    EXPECT_EQ(std::string(chars.begin(), chars.end()), xmp);
}

TEST(JpegFormat, NoMetadataNoApp1) {
    const std::string jpeg = encodeImage(ImageFormatJPEG, gradient(8, 8, 1));
    EXPECT_EQ(jpeg.find("Exif"), std::string::npos);
    EXPECT_EQ(jpeg.find("\xFF\xE1"), std::string::npos);
}

void put32be(std::string& s, uint32_t v) {
    for (int k = 3; k >= 0; --k) s += static_cast<char>((v >> (8 * k)) & 0xFF);
}
void put16be(std::string& s, uint16_t v) {
    s += static_cast<char>(v >> 8);
    s += static_cast<char>(v & 0xFF);
}

// Two pictures joined with a big-endian MPF index in the first; entries gives the MP entry
// byte count (32 for two pictures).
std::string makeMpo(const std::string& first,
                    const std::string& second,
                    uint32_t count,
                    size_t entry_bytes) {
    std::string mpf("MPF\0", 4);
    mpf += std::string("MM\0*", 4);
    put32be(mpf, 8);
    put16be(mpf, 3);
    const uint32_t entries_offset = 8 + 2 + 3 * 12 + 4;
    put16be(mpf, 0xB000);
    put16be(mpf, 7);
    put32be(mpf, 4);
    mpf += "0100";
    put16be(mpf, 0xB001);
    put16be(mpf, 4);
    put32be(mpf, 1);
    put32be(mpf, count);
    put16be(mpf, 0xB002);
    put16be(mpf, 7);
    put32be(mpf, static_cast<uint32_t>(entry_bytes));
    put32be(mpf, entries_offset);
    put32be(mpf, 0);
    // SOI (2 bytes), then the APP2 marker (4 bytes of marker and length) and the payload.
    const size_t segment = 4 + mpf.size() + entry_bytes;
    const size_t first_size = first.size() + segment;
    const uint32_t endian_position = 2 + 4 + 4;
    std::string entries;
    put32be(entries, 0x20030000);
    put32be(entries, static_cast<uint32_t>(first_size));
    put32be(entries, 0);
    put32be(entries, 0);
    put32be(entries, 0x00020002);
    put32be(entries, static_cast<uint32_t>(second.size()));
    put32be(entries, static_cast<uint32_t>(first_size - endian_position));
    put32be(entries, 0);
    entries.resize(entry_bytes, '\0');
    std::string app2("\xFF\xE2", 2);
    put16be(app2, static_cast<uint16_t>(2 + mpf.size() + entry_bytes));
    return first.substr(0, 2) + app2 + mpf + entries + first.substr(2) + second;
}

TEST(JpegFormat, MultiPictureFileSelectsEachPicture) {
    const std::string left = encodeImage(ImageFormatJPEG, gradient(24, 16, 3));
    const std::string right = encodeImage(ImageFormatJPEG, gradient(40, 8, 1));
    const std::string mpo = makeMpo(left, right, 2, 32);
    ImageReaderJPEG reader;
    std::istringstream in(mpo);
    ASSERT_TRUE(reader.open(in, {}));
    EXPECT_EQ(reader.pictures().size(), 2u);
    EXPECT_EQ(reader.info().metadata.at(MetaTag::NumberOfImages).toInt(), 2);
    ASSERT_TRUE(reader.selectImage(1));
    EXPECT_EQ(reader.info().width, 40u);
    EXPECT_EQ(reader.info().channels, 1);
    std::vector<unsigned char> row(40);
    EXPECT_TRUE(reader.readScanline(0, row.data()));
    EXPECT_FALSE(reader.selectImage(2));
    ASSERT_TRUE(reader.selectImage(0));
    EXPECT_EQ(reader.info().width, 24u);

    std::istringstream all(mpo);
    std::vector<ImageInfo> infos;
    ASSERT_TRUE(readAllImageInfos(all, 0, infos));
    EXPECT_EQ(infos.size(), 2u);
}

TEST(JpegFormat, MismatchedMpEntryIsIgnored) {
    const std::string left = encodeImage(ImageFormatJPEG, gradient(24, 16, 3));
    const std::string right = encodeImage(ImageFormatJPEG, gradient(40, 8, 1));
    ImageReaderJPEG reader;
    std::istringstream in(makeMpo(left, right, 3, 32));
    ASSERT_TRUE(reader.open(in, {}));
    EXPECT_TRUE(reader.pictures().empty());
    EXPECT_FALSE(reader.selectImage(1));
}

TEST(JpegFormat, TruncatedScanStillYieldsEveryRow) {
    const std::string jpeg = encodeImage(ImageFormatJPEG, gradient(64, 64, 3));
    const any_image back = decodeImage(jpeg.substr(0, jpeg.size() * 3 / 4));
    ASSERT_FALSE(back.empty());
    EXPECT_EQ(back.height, 64u);
}

TEST(JpegFormat, BadDataGivesNoImage) {
    const std::string jpeg = encodeImage(ImageFormatJPEG, gradient(64, 64, 3));
    // A header claiming 60000 x 60000 pixels in front of a few hundred bytes of data.
    std::string lying = jpeg;
    const size_t sof = lying.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    lying[sof + 5] = static_cast<char>(0xEA);
    lying[sof + 6] = static_cast<char>(0x60);
    lying[sof + 7] = static_cast<char>(0xEA);
    lying[sof + 8] = static_cast<char>(0x60);
    const struct {
        const char* name;
        std::string data;
    } cases[] = {
        {"empty", ""},
        {"only start marker", std::string("\xFF\xD8", 2)},
        {"header cut", jpeg.substr(0, 100)},
        {"lying size", lying.substr(0, 700)},
        {"garbage", std::string("\xFF\xD8\xFF\xC0\x00\x02\x00\x00", 8) + std::string(100, '\x7F')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(decodeImage(c.data, ImageFormatJPEG).empty());
    }
}

}  // namespace
}  // namespace quarvel
