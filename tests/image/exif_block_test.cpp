#include "image/exif_block.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace quarvel {
namespace {

// Builds a TIFF structure byte by byte in either byte order.
class TiffBuilder {
public:
    explicit TiffBuilder(bool big) : big_(big) {}

    void u8(unsigned v) { bytes.push_back(static_cast<unsigned char>(v)); }
    void u16(unsigned v) {
        if (big_) {
            u8(v >> 8);
            u8(v & 0xFF);
        } else {
            u8(v & 0xFF);
            u8(v >> 8);
        }
    }
    void u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) u8(big_ ? (v >> (8 * (3 - i))) & 0xFF : (v >> (8 * i)) & 0xFF);
    }
    void header(uint32_t ifd0) {
        if (big_) {
            bytes.insert(bytes.end(), {0x4D, 0x4D, 0x00, 0x2A});
        } else {
            bytes.insert(bytes.end(), {0x49, 0x49, 0x2A, 0x00});
        }
        u32(ifd0);
    }
    // One entry whose value field holds v (a number of the type's width, left-aligned).
    void entry(unsigned tag, unsigned type, uint32_t count, uint32_t field) {
        u16(tag);
        u16(type);
        u32(count);
        u32(field);
    }
    void entryInline16(unsigned tag, unsigned type, uint32_t count, unsigned value) {
        u16(tag);
        u16(type);
        u32(count);
        u16(value);
        u16(0);
    }
    // An entry of count 4 whose bytes sit in the value field.
    void entryBytes(unsigned tag, unsigned type, const std::string& text) {
        u16(tag);
        u16(type);
        u32(4);
        for (size_t i = 0; i < 4; ++i)
            u8(i < text.size() ? static_cast<unsigned char>(text[i]) : 0);
    }
    // An ASCII entry of count 4 held in the value field (three characters and a zero, or four).
    void entryText(unsigned tag, const std::string& text) {
        u16(tag);
        u16(2);
        u32(4);
        for (size_t i = 0; i < 4; ++i)
            u8(i < text.size() ? static_cast<unsigned char>(text[i]) : 0);
    }
    void text(const std::string& s) {
        for (char c : s) u8(static_cast<unsigned char>(c));
        u8(0);
    }
    size_t size() const { return bytes.size(); }

    std::vector<unsigned char> bytes;

private:
    bool big_;
};

// IFD0 with Make (inline), Model (out of line) and both sub-directory pointers; an Exif IFD with
// FocalLength, DateTimeOriginal and ISO; a GPS IFD with latitude, longitude and altitude.
std::vector<unsigned char> sampleTiff(bool big) {
    TiffBuilder b(big);
    b.header(8);
    // IFD0 at 8: 4 entries -> 2 + 48 + 4 = 54 bytes, values from 62.
    b.u16(4);
    b.entryText(0x010F, "Cam");
    b.entry(0x0110, 2, 8, 62);  // "Model X" + NUL
    b.entry(0x8769, 4, 1, 70);
    b.entry(0x8825, 4, 1, 124);
    b.u32(0);
    EXPECT_EQ(b.size(), 62u);
    b.text("Model X");
    // Exif IFD at 70: 3 entries -> 2 + 36 + 4 = 42 bytes, values from 112.
    EXPECT_EQ(b.size(), 70u);
    b.u16(3);
    b.entryInline16(0x8827, 3, 1, 200);
    b.entry(0x9003, 2, 20, 240);  // placed after the GPS values
    b.entry(0x920A, 5, 1, 112);
    b.u32(0);
    EXPECT_EQ(b.size(), 112u);
    b.u32(35);
    b.u32(1);
    b.u32(0);  // filler to 124
    EXPECT_EQ(b.size(), 124u);
    // GPS IFD at 124: 4 entries -> 2 + 48 + 4 = 54 bytes, values from 178.
    b.u16(4);
    b.entryText(0x0001, "N");
    b.entry(0x0002, 5, 3, 178);
    b.entry(0x0004, 5, 3, 202);
    b.entry(0x0006, 5, 1, 226);
    b.u32(0);
    EXPECT_EQ(b.size(), 178u);
    for (uint32_t v : {50u, 1u, 30u, 1u, 1530u, 100u}) b.u32(v);
    for (uint32_t v : {8u, 1u, 15u, 1u, 0u, 1u}) b.u32(v);
    b.u32(2505);
    b.u32(10);
    EXPECT_EQ(b.size(), 234u);
    while (b.size() < 240) b.u8(0);
    b.text("2024:05:06 07:08:09");
    return b.bytes;
}

std::vector<unsigned char> withExifPrefix(const std::vector<unsigned char>& tiff) {
    std::vector<unsigned char> block = {'E', 'x', 'i', 'f', 0, 0};
    block.insert(block.end(), tiff.begin(), tiff.end());
    return block;
}

std::vector<double> doubles(const Variant& v) {
    EXPECT_EQ(v.type(), Variant::kDoubleArray);
    const double* p = static_cast<const double*>(v.data());
    return std::vector<double>(p, p + v.count());
}

TEST(ExifBlock, ReadsAHandBuiltBlockInBothByteOrders) {
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian" : "little-endian");
        std::vector<unsigned char> tiff = sampleTiff(big);
        const std::vector<unsigned char> block = withExifPrefix(tiff);
        MetadataMap tags;
        ASSERT_TRUE(readExifBlock(block.data(), block.size(), tags));
        EXPECT_EQ(tags[MetaTag::Make].toString(), "Cam");
        EXPECT_EQ(tags[MetaTag::Model].toString(), "Model X");
        EXPECT_EQ(doubles(tags[MetaTag::FocalLength]), std::vector<double>{35.0});
        EXPECT_EQ(tags[MetaTag::DateTimeOriginal].toString(), "2024:05:06 07:08:09");
        const Variant iso = tags[MetaTag::ISOSpeedRatings];
        EXPECT_EQ(iso.type(), Variant::kUShortArray);
        EXPECT_EQ(*static_cast<const unsigned short*>(iso.data()), 200);
        EXPECT_EQ(tags[MetaTag::GPSLatitudeRef].toString(), "N");
        EXPECT_EQ(doubles(tags[MetaTag::GPSLatitude]), (std::vector<double>{50.0, 30.0, 15.3}));
        EXPECT_EQ(doubles(tags[MetaTag::GPSLongitude]), (std::vector<double>{8.0, 15.0, 0.0}));
        EXPECT_EQ(doubles(tags[MetaTag::GPSAltitude]), std::vector<double>{250.5});
        EXPECT_EQ(tags.count(MetaTag::ExifIFDPointer), 0u);
        EXPECT_EQ(tags.size(), 9u);
    }
}

TEST(ExifBlock, SignaturesAndShortBlocks) {
    MetadataMap tags;
    const unsigned char tiff[8] = {0x49, 0x49, 0x2A, 0x00, 0, 0, 0, 0};
    EXPECT_FALSE(readExifTiff(tiff, 3, tags));
    for (uint64_t size = 4; size <= 8; ++size) EXPECT_TRUE(readExifTiff(tiff, size, tags));
    const unsigned char wrong[4] = {0x49, 0x4D, 0x2A, 0x00};
    EXPECT_FALSE(readExifTiff(wrong, 4, tags));
    const unsigned char exif[6] = {'E', 'x', 'i', 'f', 0, 1};
    EXPECT_FALSE(readExifBlock(exif, 6, tags));
    EXPECT_FALSE(readExifBlock(exif, 5, tags));
    const unsigned char mpf[12] = {'M', 'P', 'F', 0, 0x4D, 0x4D, 0x00, 0x2A, 0, 0, 0, 0};
    EXPECT_FALSE(readMpfBlock(mpf, 3, tags));
    EXPECT_FALSE(readMpfBlock(mpf, 7, tags));
    EXPECT_TRUE(readMpfBlock(mpf, 8, tags));
    EXPECT_TRUE(readMpfBlock(mpf, 12, tags));
    EXPECT_TRUE(tags.empty());
}

// A little-endian TIFF structure holding one IFD0 with the given raw entries and value bytes.
std::vector<unsigned char> singleIfd(const std::vector<std::vector<uint32_t>>& entries,
                                     const std::vector<unsigned char>& values = {},
                                     uint32_t next = 0,
                                     int claimed_count = -1) {
    TiffBuilder b(false);
    b.header(8);
    b.u16(claimed_count < 0 ? static_cast<unsigned>(entries.size())
                            : static_cast<unsigned>(claimed_count));
    for (const auto& e : entries) b.entry(e[0], e[1], e[2], e[3]);
    b.u32(next);
    b.bytes.insert(b.bytes.end(), values.begin(), values.end());
    return b.bytes;
}

TEST(ExifBlock, LenientReadingOfOddEntries) {
    const uint32_t values_at = 8 + 2 + 12 * 1 + 4;
    struct Case {
        const char* name;
        std::vector<unsigned char> tiff;
        bool stored;
    };
    // XResolution (0x011A) as RATIONAL 0/0 and 1/0; Make with bit 7 set and no terminating zero.
    const std::vector<unsigned char> zero_zero = {0, 0, 0, 0, 0, 0, 0, 0};
    const std::vector<unsigned char> one_zero = {1, 0, 0, 0, 0, 0, 0, 0};
    const Case cases[] = {
        {"rational 0/0", singleIfd({{0x011A, 5, 1, values_at}}, zero_zero), true},
        {"rational 1/0", singleIfd({{0x011A, 5, 1, values_at}}, one_zero), false},
        {"unknown tag", singleIfd({{0x0999, 3, 1, 5}}), false},
        {"invalid type", singleIfd({{0x0112, 14, 1, 5}}), false},
        {"zero count", singleIfd({{0x0112, 3, 0, 5}}), false},
        {"value past the end", singleIfd({{0x0110, 2, 40, values_at}}), false},
        {"huge count", singleIfd({{0x0110, 4, (1u << 30) + 1, values_at}}), false},
        {"ifd type", singleIfd({{0x0112, 13, 1, 5}}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MetadataMap tags;
        EXPECT_TRUE(readExifTiff(c.tiff.data(), c.tiff.size(), tags));
        EXPECT_EQ(tags.size(), c.stored ? 1u : 0u);
    }
    MetadataMap tags;
    tags[MetaTag::XResolution] = Variant(72.0);
    const std::vector<unsigned char> bad = singleIfd({{0x011A, 5, 1, values_at}}, one_zero);
    EXPECT_TRUE(readExifTiff(bad.data(), bad.size(), tags));
    EXPECT_EQ(tags[MetaTag::XResolution], Variant(72.0));
    const std::vector<unsigned char> zero = singleIfd({{0x011A, 5, 1, values_at}}, zero_zero);
    EXPECT_TRUE(readExifTiff(zero.data(), zero.size(), tags));
    EXPECT_EQ(doubles(tags[MetaTag::XResolution]), std::vector<double>{0.0});
}

TEST(ExifBlock, TextAndTypeRules) {
    const uint32_t values_at = 8 + 2 + 12 * 2 + 4;
    // Make: "Caf\xE9X" without a zero; PixelXDimension (an Exif tag) read from IFD0 is not in
    // the IFD0 table, so use Orientation as LONG to show the block's type wins.
    const std::vector<unsigned char> text = {'C', 'a', 'f', 0xE9, 'X'};
    const std::vector<unsigned char> tiff =
        singleIfd({{0x010F, 2, 5, values_at}, {0x0112, 4, 1, 7}}, text);
    MetadataMap tags;
    EXPECT_TRUE(readExifTiff(tiff.data(), tiff.size(), tags));
    EXPECT_EQ(tags[MetaTag::Make].toString(), "CafiX");
    EXPECT_EQ(tags[MetaTag::Orientation].type(), Variant::kUIntArray);
    EXPECT_EQ(*static_cast<const unsigned int*>(tags[MetaTag::Orientation].data()), 7u);
}

TEST(ExifBlock, TruncatedDirectoriesAndChains) {
    // 200 entries claimed, 10 present: the 10 are read (Orientation = 1 .. 10, last wins).
    std::vector<std::vector<uint32_t>> entries;
    for (uint32_t i = 1; i <= 10; ++i) entries.push_back({0x0112, 3, 1, i});
    std::vector<unsigned char> tiff = singleIfd(entries, {}, 0, 200);
    tiff.resize(tiff.size() - 4);  // the block ends after the tenth entry
    MetadataMap tags;
    EXPECT_TRUE(readExifTiff(tiff.data(), tiff.size(), tags));
    ASSERT_EQ(tags.count(MetaTag::Orientation), 1u);
    EXPECT_EQ(*static_cast<const unsigned short*>(tags[MetaTag::Orientation].data()), 10);

    // IFD0 chains on to an IFD1 holding Make: not read.
    TiffBuilder b(false);
    b.header(8);
    b.u16(1);
    b.entry(0x0112, 3, 1, 6);
    b.u32(26);
    b.u16(1);
    b.entryText(0x010F, "Cam");
    b.u32(0);
    MetadataMap chain;
    EXPECT_TRUE(readExifTiff(b.bytes.data(), b.size(), chain));
    EXPECT_EQ(chain.count(MetaTag::Make), 0u);
    EXPECT_EQ(chain.count(MetaTag::Orientation), 1u);
}

TEST(ExifBlock, EveryPrefixOfABlockReadsSafely) {
    for (bool big : {false, true}) {
        const std::vector<unsigned char> tiff = sampleTiff(big);
        for (size_t size = 0; size <= tiff.size(); ++size) {
            // A copy of exactly size bytes, so reading past it is caught by the sanitizer.
            std::vector<unsigned char> prefix(tiff.begin(), tiff.begin() + size);
            MetadataMap tags;
            readExifTiff(prefix.data(), prefix.size(), tags);
        }
        // Offsets bent to point anywhere, one byte at a time.
        for (size_t at = 4; at < tiff.size(); ++at) {
            std::vector<unsigned char> bent = tiff;
            bent[at] = 0xFF;
            MetadataMap tags;
            readExifTiff(bent.data(), bent.size(), tags);
        }
    }
}

TEST(MpfBlock, ReadsTheChainAndStopsAtCycles) {
    // Two IFDs: the index IFD (MPFVersion "0100", NumberOfImages 2) and the attribute IFD
    // (MPFVersion "0101", MPIndividualNum 2); then the same with the second pointing back.
    for (bool cyclic : {false, true}) {
        SCOPED_TRACE(cyclic ? "cyclic" : "plain");
        TiffBuilder b(true);
        b.header(8);
        b.u16(2);
        b.entryBytes(0xB000, 7, "0100");
        b.entry(0xB001, 4, 1, 2);
        b.u32(38);
        b.u16(2);
        b.entryBytes(0xB000, 7, "0101");
        b.entry(0xB101, 4, 1, 2);
        b.u32(cyclic ? 8 : 0);
        std::vector<unsigned char> block = {'M', 'P', 'F', 0};
        block.insert(block.end(), b.bytes.begin(), b.bytes.end());
        MetadataMap tags;
        EXPECT_TRUE(readMpfBlock(block.data(), block.size(), tags));
        const Variant version = tags[MetaTag::MPFVersion];
        EXPECT_EQ(version.type(), Variant::kUCharArray);
        ASSERT_EQ(version.count(), 4u);
        EXPECT_EQ(std::string(static_cast<const char*>(version.data()), 4), "0101");
        EXPECT_EQ(*static_cast<const unsigned int*>(tags[MetaTag::NumberOfImages].data()), 2u);
        EXPECT_EQ(*static_cast<const unsigned int*>(tags[MetaTag::MPIndividualNum].data()), 2u);
    }
}

TEST(ExifBlock, WritesTheFocalLengthLayout) {
    MetadataMap tags;
    tags[MetaTag::FocalLength] = Variant(35.0);
    std::vector<unsigned char> bytes;
    ASSERT_TRUE(writeExifBlock(bytes, tags));
    const std::vector<unsigned char> expected = {
        'E',  'x',  'i',  'f',  0,    0,                              // prefix
        0x49, 0x49, 0x2A, 0x00, 0x08, 0x00, 0x00, 0x00,               // header
        0x01, 0x00,                                                   // IFD0: one entry
        0x69, 0x87, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 26, 0, 0, 0,  // ExifIFDPointer -> 26
        0,    0,    0,    0,                                          // no next IFD
        0x01, 0x00,                                                   // Exif IFD: one entry
        0x0A, 0x92, 0x05, 0x00, 0x01, 0x00, 0x00, 0x00, 44, 0, 0, 0,  // FocalLength at 44
        0,    0,    0,    0,                                          // no next IFD
        0x23, 0,    0,    0,    0x01, 0,    0,    0,                  // 35 / 1
    };
    EXPECT_EQ(bytes, expected);
}

// The rational pair written for one value of FocalLength (RATIONAL) or ExposureBiasValue
// (SRATIONAL): both land at block offset 50 in the layout above.
std::pair<int64_t, int64_t> writtenPair(MetaTag tag, double value, bool is_signed) {
    MetadataMap tags;
    tags[tag] = Variant(value);
    std::vector<unsigned char> bytes;
    EXPECT_TRUE(writeExifBlock(bytes, tags));
    EXPECT_EQ(bytes.size(), 58u);
    uint32_t parts[2];
    std::memcpy(parts, bytes.data() + 50, 8);
    if (is_signed) return {static_cast<int32_t>(parts[0]), static_cast<int32_t>(parts[1])};
    return {parts[0], parts[1]};
}

TEST(ExifBlock, RationalEncoding) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        int64_t numerator;
        int64_t denominator;
    };
    const Case unsigned_cases[] = {{28.0, 28, 1},
                                   {0.5, 2147483647, 4294967295},
                                   {2.5, 4294967295, 1717986918},
                                   {-3.0, 0, 1},
                                   {nan, 0, 1},
                                   {1e12, 4294967295, 1},
                                   {inf, 4294967295, 1},
                                   {4294967296.5, 4294967295, 1}};
    for (const Case& c : unsigned_cases) {
        SCOPED_TRACE(c.value);
        const auto pair = writtenPair(MetaTag::FocalLength, c.value, false);
        EXPECT_EQ(pair.first, c.numerator);
        EXPECT_EQ(pair.second, c.denominator);
    }
    const Case signed_cases[] = {{28.0, 28, 1},
                                 {0.5, 1073741823, 2147483647},
                                 {1.5, 2147483647, 1431655764},
                                 {-0.5, -1073741823, 2147483647},
                                 {-1.5, -2147483647, 1431655764},
                                 {-7.0, -7, 1},
                                 {nan, 0, 1},
                                 {1e12, 2147483647, 1},
                                 {-inf, -2147483647, 1}};
    for (const Case& c : signed_cases) {
        SCOPED_TRACE(c.value);
        const auto pair = writtenPair(MetaTag::ExposureBiasValue, c.value, true);
        EXPECT_EQ(pair.first, c.numerator);
        EXPECT_EQ(pair.second, c.denominator);
    }
}

TEST(ExifBlock, WrittenBlocksReadBack) {
    MetadataMap tags;
    tags[MetaTag::Make] = Variant("Cam");     // inline: 3 characters and a zero
    tags[MetaTag::Model] = Variant("Model");  // out of line: count 6
    tags[MetaTag::Orientation] = Variant(6);
    tags[MetaTag::ModelPixelScaleTag] = Variant(std::vector<double>{0.5, 0.5, 0.0});
    tags[MetaTag::ExposureTime] = Variant(0.5);
    tags[MetaTag::ExposureBiasValue] = Variant(-1.5);
    tags[MetaTag::DateTimeOriginal] = Variant("2024:05:06 07:08:09");
    tags[MetaTag::MakerNote] = Variant(std::vector<unsigned char>{1, 2, 3, 4, 5, 6, 7});
    tags[MetaTag::GPSLatitude] = Variant(std::vector<double>{50.0, 30.0, 15.25});
    tags[MetaTag::GPSLatitudeRef] = Variant("S");
    tags[MetaTag::GPSAltitudeRef] = Variant(std::vector<unsigned char>{1});
    tags[MetaTag::SubjectArea] = Variant(std::vector<unsigned short>{});  // no elements: skipped
    tags[static_cast<MetaTag>(25)] = Variant("not in any table");
    std::vector<unsigned char> bytes;
    ASSERT_TRUE(writeExifBlock(bytes, tags));
    MetadataMap back;
    ASSERT_TRUE(readExifBlock(bytes.data(), bytes.size(), back));
    EXPECT_EQ(back[MetaTag::Make].toString(), "Cam");
    EXPECT_EQ(back[MetaTag::Model].toString(), "Model");
    EXPECT_EQ(back[MetaTag::Orientation].type(), Variant::kUShortArray);
    EXPECT_EQ(*static_cast<const unsigned short*>(back[MetaTag::Orientation].data()), 6);
    EXPECT_EQ(doubles(back[MetaTag::ModelPixelScaleTag]), (std::vector<double>{0.5, 0.5, 0.0}));
    EXPECT_EQ(doubles(back[MetaTag::ExposureTime]),
              std::vector<double>{2147483647.0 / 4294967295.0});
    EXPECT_EQ(doubles(back[MetaTag::ExposureBiasValue]),
              std::vector<double>{-2147483647.0 / 1431655764.0});
    EXPECT_EQ(back[MetaTag::DateTimeOriginal].toString(), "2024:05:06 07:08:09");
    EXPECT_EQ(back[MetaTag::MakerNote], tags[MetaTag::MakerNote]);
    // Fractions are not reduced: 15.25 becomes 4294967295 / trunc(4294967295 / 15.25).
    EXPECT_EQ(doubles(back[MetaTag::GPSLatitude]),
              (std::vector<double>{50.0, 30.0, 4294967295.0 / 281637199.0}));
    EXPECT_EQ(back[MetaTag::GPSLatitudeRef].toString(), "S");
    EXPECT_EQ(back.count(MetaTag::SubjectArea), 0u);
    EXPECT_EQ(back.size(), 11u);
}

TEST(ExifBlock, WritesNoDirectoryWithoutEntries) {
    std::vector<unsigned char> bytes = {9};
    EXPECT_TRUE(writeExifBlock(bytes, MetadataMap()));
    EXPECT_TRUE(bytes.empty());

    // Only unknown keys, or only a sub-directory pointer, or only empty values: no block, so
    // no offset points at a directory that is not there.
    MetadataMap unknown;
    unknown[static_cast<MetaTag>(25)] = Variant("xmp");
    unknown[MetaTag::ExifIFDPointer] = Variant(0u);
    unknown[MetaTag::FNumber] = Variant(std::vector<double>{});
    bytes = {9};
    EXPECT_TRUE(writeExifBlock(bytes, unknown));
    EXPECT_TRUE(bytes.empty());

    // A pointer key of the caller with a Make: IFD0 holds Make alone.
    MetadataMap make;
    make[MetaTag::Make] = Variant("Cam");
    make[MetaTag::GPSInfoIFDPointer] = Variant(0u);
    ASSERT_TRUE(writeExifBlock(bytes, make));
    EXPECT_EQ(bytes.size(), 6u + 8 + 2 + 12 + 4);
}

TEST(ExifBlock, ABlockTooLargeForOneSegmentFails) {
    MetadataMap tags;
    tags[MetaTag::MakerNote] = Variant(std::vector<unsigned char>(70000, 7));
    std::vector<unsigned char> bytes = {1, 2, 3};
    EXPECT_FALSE(writeExifBlock(bytes, tags));
    EXPECT_EQ(bytes, (std::vector<unsigned char>{1, 2, 3}));
}

}  // namespace
}  // namespace quarvel
