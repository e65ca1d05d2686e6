#include "image/formats/cr2_reader.h"
#include "image/formats/dng_development.h"
#include "image/formats/image_format.h"
#include "image/formats/tiff_reader.h"
#include "image/formats/tiff_stream.h"
#include "image/formats/tiff_tags.h"
#include "image_file_test_util.h"
#include "lossless_jpeg_encoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace quarvel {
namespace {

using test::decodeImage;

// The DNG tags a fixture sets, as metadata rows with private keys.
enum DngKey : int32_t {
    kVersion = 1001,
    kPatternDim,
    kPattern,
    kBlack,
    kWhite,
    kNeutral,
    kColorMatrix,
    kActiveArea,
    kCropOrigin,
    kCropSize,
    kForwardMatrix,
};

const TIFF_tag_info kDngRows[] = {
    {kVersion, 50706, 0},
    {kPatternDim, 33421, 0},
    {kPattern, 33422, 0},
    {kBlack, 50714, 0},
    {kWhite, 50717, 0},
    {kNeutral, 50728, 0},
    {kColorMatrix, 50721, 0},
    {kActiveArea, 50829, 0},
    {kCropOrigin, 50719, 0},
    {kCropSize, 50720, 0},
    {kForwardMatrix, 50964, 0},
};

struct DngFixture {
    uint32_t width = 10;
    uint32_t length = 8;
    std::vector<uint16_t> samples = std::vector<uint16_t>(80, 600);
    MetadataMap tags;
    bool lossless_jpeg = false;

    DngFixture() {
        tags[MetaTag(kVersion)] = Variant(std::vector<unsigned char>{1, 4, 0, 0});
        tags[MetaTag(kPatternDim)] = Variant(std::vector<unsigned short>{2, 2});
        tags[MetaTag(kPattern)] = Variant(std::vector<unsigned char>{0, 1, 1, 2});
        tags[MetaTag(kBlack)] = Variant(100.0);
        tags[MetaTag(kWhite)] = Variant(1100u);
        tags[MetaTag(kNeutral)] = Variant(std::vector<double>{1, 1, 1});
        tags[MetaTag(kActiveArea)] = Variant(std::vector<unsigned int>{1, 1, 7, 9});
        tags[MetaTag(kCropOrigin)] = Variant(std::vector<double>{1, 1});
        tags[MetaTag(kCropSize)] = Variant(std::vector<double>{6, 4});
    }

    std::string build() const {
        initTiffLibrary();
        std::stringstream out;
        CodecStream binding;
        binding.bindInputOutput(out);
        TIFF* t = openTiff(binding, "");
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, length);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, 32803);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, length);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        writeTiffTagRows(t, kDngRows, int(sizeof kDngRows / sizeof kDngRows[0]), tags);
        if (lossless_jpeg) {
            // Two samples per coded column, as cameras store them.
            const std::vector<unsigned char> coded =
                test::encodeLosslessJpeg(samples, int(length), int(width / 2), 2);
            TIFFWriteRawStrip(
                t, 0, const_cast<unsigned char*>(coded.data()), tmsize_t(coded.size()));
        } else {
            for (uint32_t y = 0; y < length; ++y) {
                TIFFWriteScanline(t, const_cast<uint16_t*>(samples.data() + y * width), y, 0);
            }
        }
        TIFFClose(t);
        std::string bytes = out.str();
        if (lossless_jpeg) {
            // Mark the strip as lossless JPEG without letting libtiff's JPEG codec touch it.
            const std::string none("\x03\x01\x03\x00\x01\x00\x00\x00\x01\x00", 10);
            const size_t at = bytes.find(none);
            EXPECT_NE(at, std::string::npos);
            if (at != std::string::npos) bytes[at + 8] = 7;
        }
        return bytes;
    }
};

uint16_t developedGray(uint16_t linear) {
    static const std::vector<uint16_t> table = srgbTransferTable(0.0031308);
    return table[static_cast<size_t>(std::trunc(1.5 * linear))];
}

TEST(DngDevelopment, TransferTable) {
    const std::vector<uint16_t> table = srgbTransferTable(0.0031308);
    ASSERT_EQ(table.size(), 65536u);
    EXPECT_EQ(table[0], 0);
    EXPECT_EQ(table[65535], 65535);
    EXPECT_EQ(table[100], static_cast<uint16_t>(12.92 * 100));
    const size_t above = 206;  // 206 / 65535 is just above the linear threshold
    EXPECT_EQ(table[above],
              static_cast<uint16_t>((1.055 * std::pow(above / 65535.0, 1 / 2.4) - 0.055) * 65535));
}

TEST(DngDevelopment, UniformFieldWithoutCalibrationKeepsItsLevel) {
    DngFixture fixture;
    ImageInfo info;
    const any_image image = decodeImage(fixture.build(), 0, &info);
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(image.width, 6u);
    EXPECT_EQ(image.height, 4u);
    EXPECT_EQ(image.type, kDataTypeUInt16);
    EXPECT_EQ(info.roles.red, 0);
    // (600 - 100) of a 1000 range is 32767; no colour matrix keeps camera colours as they are.
    const uint16_t expected = developedGray(32767);
    const auto* p = reinterpret_cast<const uint16_t*>(image.data);
    for (size_t i = 0; i < 6 * 4 * 3; ++i) ASSERT_EQ(p[i], expected) << i;
}

TEST(DngDevelopment, LosslessJpegStripEqualsUncompressed) {
    DngFixture plain;
    for (size_t i = 0; i < plain.samples.size(); ++i)
        plain.samples[i] = uint16_t(300 + (i * 37) % 700);
    DngFixture packed = plain;
    packed.lossless_jpeg = true;
    const any_image a = decodeImage(plain.build());
    const any_image b = decodeImage(packed.build());
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    EXPECT_EQ(test::pixelBytes(a), test::pixelBytes(b));
}

TEST(DngDevelopment, NeutralInputDevelopsToGray) {
    DngFixture fixture;
    fixture.tags[MetaTag(kColorMatrix)] = Variant(std::vector<double>{
        0.6722, -0.0635, -0.0963, -0.4287, 1.2460, 0.2028, -0.0908, 0.2162, 0.5668});
    fixture.tags[MetaTag(kNeutral)] = Variant(std::vector<double>{0.5, 1.0, 0.8});
    // Large enough that the crop keeps clear of the demosaicing borders.
    fixture.width = 40;
    fixture.length = 30;
    fixture.samples.assign(40 * 30, 0);
    fixture.tags[MetaTag(kActiveArea)] = Variant(std::vector<unsigned int>{1, 1, 29, 39});
    fixture.tags[MetaTag(kCropOrigin)] = Variant(std::vector<double>{6, 6});
    fixture.tags[MetaTag(kCropSize)] = Variant(std::vector<double>{24, 14});
    // A neutral surface gives raw values in proportion to the neutral.
    for (uint32_t y = 0; y < fixture.length; ++y) {
        for (uint32_t x = 0; x < fixture.width; ++x) {
            // The pattern starts at the active area's corner (1, 1).
            const uint32_t ay = y + 1;
            const uint32_t ax = x + 1;
            const int colour = (ay % 2 == 0) ? (ax % 2 == 0 ? 0 : 1) : (ax % 2 == 0 ? 1 : 2);
            const double n[3] = {0.5, 1.0, 0.8};
            fixture.samples[y * fixture.width + x] = uint16_t(100 + 400 * n[colour]);
        }
    }
    const any_image image = decodeImage(fixture.build());
    ASSERT_FALSE(image.empty());
    const auto* p = reinterpret_cast<const uint16_t*>(image.data);
    ASSERT_EQ(image.width, 24u);
    for (size_t i = 0; i < 24 * 14; ++i) {
        EXPECT_GT(p[3 * i], 1000);
        EXPECT_NEAR(p[3 * i], p[3 * i + 1], 200) << i;
        EXPECT_NEAR(p[3 * i + 2], p[3 * i + 1], 200) << i;
    }
}

TEST(DngDevelopment, MissingOrBrokenCalibrationNeverGivesBlack) {
    const struct {
        const char* name;
        std::function<void(DngFixture&)> change;
    } cases[] = {
        {"no white level", [](DngFixture& f) { f.tags.erase(MetaTag(kWhite)); }},
        {"zero neutral",
         [](DngFixture& f) {
             f.tags[MetaTag(kNeutral)] = Variant(std::vector<double>{0, 0, 0});
         }},
        {"no neutral", [](DngFixture& f) { f.tags.erase(MetaTag(kNeutral)); }},
        {"singular matrix",
         [](DngFixture& f) {
             f.tags[MetaTag(kColorMatrix)] = Variant(std::vector<double>(9, 1.0));
         }},
        {"singular forward matrix",
         [](DngFixture& f) {
             f.tags[MetaTag(kForwardMatrix)] = Variant(std::vector<double>(9, 1.0));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DngFixture fixture;
        c.change(fixture);
        const any_image image = decodeImage(fixture.build());
        ASSERT_FALSE(image.empty());
        EXPECT_GT(reinterpret_cast<const uint16_t*>(image.data)[4], 1000);
    }
}

TEST(DngDevelopment, SamplesBelowBlackAndAboveWhite) {
    DngFixture fixture;
    std::fill(fixture.samples.begin(), fixture.samples.end(), 50);
    const any_image dark = decodeImage(fixture.build());
    ASSERT_FALSE(dark.empty());
    EXPECT_EQ(reinterpret_cast<const uint16_t*>(dark.data)[0], 0);
    std::fill(fixture.samples.begin(), fixture.samples.end(), 5000);
    const any_image bright = decodeImage(fixture.build());
    ASSERT_FALSE(bright.empty());
    EXPECT_EQ(reinterpret_cast<const uint16_t*>(bright.data)[0], 65535);
}

TEST(DngDevelopment, PreviewDirectoryLeadsToTheRawSubDirectory) {
    // Directory 0: an 8-bit RGB preview marked as reduced resolution, with the DNG colour tags;
    // its sub-directory holds the raw mosaic.
    DngFixture raw;
    initTiffLibrary();
    std::stringstream out;
    CodecStream binding;
    binding.bindInputOutput(out);
    TIFF* t = openTiff(binding, "");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, 1u);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 2u);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 2u);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_MAKE, "Preview Camera");
    const MetadataMap version{{MetaTag(kVersion), raw.tags.at(MetaTag(kVersion))}};
    writeTiffTagRows(t, kDngRows, 1, version);
    uint64_t sub_offsets[1] = {0};
    TIFFSetField(t, TIFFTAG_SUBIFD, 1, sub_offsets);
    unsigned char preview[6] = {1, 2, 3, 4, 5, 6};
    TIFFWriteScanline(t, preview, 0, 0);
    TIFFWriteScanline(t, preview, 1, 0);
    ASSERT_TRUE(TIFFWriteDirectory(t));
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, 0u);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, raw.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, raw.length);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, 32803);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, raw.length);
    MetadataMap raw_tags = raw.tags;
    raw_tags.erase(MetaTag(kVersion));
    writeTiffTagRows(t, kDngRows, int(sizeof kDngRows / sizeof kDngRows[0]), raw_tags);
    for (uint32_t y = 0; y < raw.length; ++y) {
        TIFFWriteScanline(t, raw.samples.data() + y * raw.width, y, 0);
    }
    ASSERT_TRUE(TIFFWriteDirectory(t));
    TIFFClose(t);

    ImageInfo info;
    const any_image image = decodeImage(out.str(), 0, &info);
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(image.width, 6u);
    EXPECT_EQ(image.height, 4u);
    EXPECT_EQ(info.metadata[MetaTag::Make].toString(), "Preview Camera");
    EXPECT_EQ(reinterpret_cast<const uint16_t*>(image.data)[0], developedGray(32767));
}

TEST(DngDevelopment, AreasOutsideTheSensorAreRefused) {
    const struct {
        const char* name;
        std::function<void(DngFixture&)> change;
    } cases[] = {
        {"active area past the edge",
         [](DngFixture& f) {
             f.tags[MetaTag(kActiveArea)] = Variant(std::vector<unsigned int>{0, 0, 9, 10});
         }},
        {"empty active area",
         [](DngFixture& f) {
             f.tags[MetaTag(kActiveArea)] = Variant(std::vector<unsigned int>{4, 4, 4, 9});
         }},
        {"crop past the active area",
         [](DngFixture& f) {
             f.tags[MetaTag(kCropSize)] = Variant(std::vector<double>{8, 4});
         }},
        {"white below black", [](DngFixture& f) { f.tags[MetaTag(kWhite)] = Variant(50u); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DngFixture fixture;
        c.change(fixture);
        EXPECT_TRUE(decodeImage(fixture.build()).empty());
    }
}

// A CR2 file in memory: directory 0 with an EXIF directory and maker note, and the raw
// directory with the sensor data in one lossless JPEG strip of two vertical slices.
struct Cr2Fixture {
    int sensor_width = 16;
    int sensor_height = 8;
    int left = 2, top = 1, right = 13, bottom = 6;
    uint16_t slices[3] = {1, 8, 8};
    uint32_t model = 0x12345678;
    uint32_t colour_count = 582;
    uint16_t wb[4] = {1024, 1024, 1024, 1024};
    std::vector<uint16_t> sensor = std::vector<uint16_t>(16 * 8, 1000);
    bool cut_strip = false;

    std::string build() const {
        std::string file(16, '\0');
        auto put16 = [](std::string& s, size_t at, uint16_t v) {
            s[at] = char(v & 0xFF);
            s[at + 1] = char(v >> 8);
        };
        auto put32 = [](std::string& s, size_t at, uint32_t v) {
            for (int k = 0; k < 4; ++k) s[at + size_t(k)] = char((v >> (8 * k)) & 0xFF);
        };
        auto append = [&](const std::string& data) {
            const size_t at = file.size();
            file += data;
            return uint32_t(at);
        };
        auto ifd = [&](const std::vector<std::array<uint32_t, 4>>& entries) {
            std::string d(2 + 12 * entries.size() + 4, '\0');
            put16(d, 0, uint16_t(entries.size()));
            for (size_t i = 0; i < entries.size(); ++i) {
                put16(d, 2 + 12 * i, uint16_t(entries[i][0]));
                put16(d, 4 + 12 * i, uint16_t(entries[i][1]));
                put32(d, 6 + 12 * i, entries[i][2]);
                put32(d, 10 + 12 * i, entries[i][3]);
            }
            return append(d);
        };
        file[0] = 'I';
        file[1] = 'I';
        put16(file, 2, 42);
        file[8] = 'C';
        file[9] = 'R';
        put16(file, 10, 2);

        std::string sensor_info(34, '\0');
        const int info[17] = {
            34, sensor_width, sensor_height, 0, 0, left, top, right, bottom, 0, 0, 0, 0};
        for (int i = 0; i < 17; ++i) put16(sensor_info, size_t(2 * i), uint16_t(info[i]));
        const uint32_t sensor_at = append(sensor_info);
        std::string colour(2 * colour_count, '\0');
        if (colour_count >= 29) {
            for (int k = 0; k < 4; ++k) put16(colour, size_t(2 * (25 + k)), wb[k]);
        }
        const uint32_t colour_at = append(colour);
        const uint32_t maker =
            ifd({{16, 4, 1, model}, {224, 3, 17, sensor_at}, {16385, 3, colour_count, colour_at}});
        const uint32_t exif = ifd({{37500, 7, 64, maker}});
        const uint32_t make_at = append(std::string("Canon\0\0\0", 8));
        const uint32_t ifd0 = ifd({{271, 2, 6, make_at}, {34665, 4, 1, exif}});

        // Slice order: every slice from top to bottom, then the next slice.
        std::vector<uint16_t> coded;
        for (int j = 0; j <= slices[0]; ++j) {
            const int first = j * slices[1];
            const int width = j < slices[0] ? slices[1] : slices[2];
            for (int y = 0; y < sensor_height; ++y) {
                for (int x = 0; x < width; ++x)
                    coded.push_back(sensor[size_t(y * sensor_width + first + x)]);
            }
        }
        std::vector<unsigned char> jpeg =
            test::encodeLosslessJpeg(coded, sensor_height, sensor_width / 2, 2);
        const uint32_t strip = append(std::string(jpeg.begin(), jpeg.end()));
        std::string slice_values(6, '\0');
        for (int k = 0; k < 3; ++k) put16(slice_values, size_t(2 * k), slices[k]);
        const uint32_t slice_at = append(slice_values);
        const uint32_t raw =
            ifd({{273, 4, 1, strip}, {279, 4, 1, uint32_t(jpeg.size())}, {50752, 3, 3, slice_at}});
        put32(file, 4, ifd0);
        put32(file, 12, raw);
        if (cut_strip) file.resize(strip + jpeg.size() / 2);
        return file;
    }
};

TEST(Cr2Reader, DevelopsTheImageArea) {
    Cr2Fixture fixture;
    ImageInfo info;
    const std::string bytes = fixture.build();
    std::istringstream probe(bytes);
    EXPECT_EQ(detectImageFormat(probe), ImageFormatCR2);
    const any_image image = decodeImage(bytes, 0, &info);
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(image.width, 12u);
    EXPECT_EQ(image.height, 6u);
    EXPECT_EQ(info.metadata[MetaTag::Make].toString(), "Canon");
    // Default model levels: black 128, white 4095. Equal balance keeps the field neutral.
    const int64_t range = 4095 - 128;
    const uint32_t scale = uint32_t(0xFFFFFFFFull / uint64_t(range));
    const uint16_t level = uint16_t(uint32_t((1000 - 128) * scale) >> 16);
    static const std::vector<uint16_t> table = srgbTransferTable(0.00304);
    const uint16_t expected = table[size_t(std::trunc(1.5 * level))];
    const auto* p = reinterpret_cast<const uint16_t*>(image.data);
    for (size_t i = 0; i < 12 * 6 * 3; ++i) ASSERT_NEAR(p[i], expected, 3) << i;
}

TEST(Cr2Reader, ZeroWhiteBalanceDoesNotBlackOut) {
    Cr2Fixture fixture;
    fixture.wb[2] = 0;
    const any_image image = decodeImage(fixture.build());
    ASSERT_FALSE(image.empty());
    EXPECT_GT(reinterpret_cast<const uint16_t*>(image.data)[0], 1000);
}

TEST(Cr2Reader, BelowBlackIsZero) {
    Cr2Fixture fixture;
    std::fill(fixture.sensor.begin(), fixture.sensor.end(), 20);
    const any_image image = decodeImage(fixture.build());
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(reinterpret_cast<const uint16_t*>(image.data)[0], 0);
}

TEST(Cr2Reader, InconsistentFilesAreRefused) {
    const struct {
        const char* name;
        std::function<void(Cr2Fixture&)> change;
    } cases[] = {
        {"short colour data", [](Cr2Fixture& f) { f.colour_count = 400; }},
        {"empty colour data", [](Cr2Fixture& f) { f.colour_count = 0; }},
        {"slices do not add up", [](Cr2Fixture& f) { f.slices[2] = 6; }},
        {"borders outside the sensor", [](Cr2Fixture& f) { f.right = 16; }},
        {"borders reversed", [](Cr2Fixture& f) { f.bottom = 0; }},
        {"strip cut short", [](Cr2Fixture& f) { f.cut_strip = true; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Cr2Fixture fixture;
        c.change(fixture);
        EXPECT_TRUE(decodeImage(fixture.build(), ImageFormatCR2).empty());
    }
    std::string big_endian = Cr2Fixture().build();
    big_endian[0] = big_endian[1] = 'M';
    big_endian[2] = 0;
    big_endian[3] = 42;
    EXPECT_TRUE(decodeImage(big_endian, ImageFormatCR2).empty());
    ImageReaderCR2 reader;
    std::istringstream in(Cr2Fixture().build());
    ASSERT_TRUE(reader.open(in, {}));
    EXPECT_FALSE(reader.readTile(0, 0, nullptr));
    EXPECT_EQ(reader.info().tile_width, 0);
}

}  // namespace
}  // namespace quarvel
