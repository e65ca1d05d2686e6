#include "core/file_utils.h"
#include "core/utf8_fstream.h"
#include "image/formats/image_format.h"
#include "image/formats/tiff_reader.h"
#include "image/formats/tiff_stream.h"
#include "image/formats/tiff_tags.h"
#include "image/formats/tiff_writer.h"
#include "image_file_test_util.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <thread>

namespace quarvel {
namespace {

using test::decodeImage;
using test::encodeImage;
using test::patternImage;
using test::pixelBytes;

// Builds a TIFF in memory with libtiff directly, for layouts this system never writes.
std::string buildTiff(const std::function<void(TIFF*)>& body, const std::string& suffix = "") {
    initTiffLibrary();
    std::stringstream out(std::ios_base::in | std::ios_base::out | std::ios_base::binary);
    CodecStream binding;
    binding.bindInputOutput(out);
    TIFF* tiff = openTiff(binding, suffix);
    EXPECT_NE(tiff, nullptr);
    if (tiff == nullptr) return std::string();
    body(tiff);
    TIFFClose(tiff);
    return out.str();
}

void basicTags(
    TIFF* tiff, uint32_t w, uint32_t h, uint16_t spp, uint16_t bits, uint16_t photometric) {
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, h);
}

TEST(TiffFormat, RoundTripsEveryStoredTypeAndChannelCount) {
    const int types[] = {kDataTypeInt8,
                         kDataTypeUInt8,
                         kDataTypeInt16,
                         kDataTypeUInt16,
                         kDataTypeFloat16,
                         kDataTypeInt32,
                         kDataTypeUInt32,
                         kDataTypeFloat32,
                         kDataTypeFloat64};
    for (int type : types) {
        for (int channels = 1; channels <= 5; ++channels) {
            SCOPED_TRACE(testing::Message() << dataTypeName(type) << " x" << channels);
            any_image image = patternImage(19, 11, channels, type);
            if (channels == 3) image.setChannelLayout(ChannelLayout(ChannelLayout::RGB));
            if (channels == 4) image.setChannelLayout(ChannelLayout(ChannelLayout::RGBA));
            const std::string tiff = encodeImage(ImageFormatTIFF, image);
            ASSERT_FALSE(tiff.empty());
            ImageInfo info;
            const any_image back = decodeImage(tiff, 0, &info);
            ASSERT_FALSE(back.empty());
            EXPECT_EQ(back.type, type);
            EXPECT_EQ(info.channelLayout(), image.channelLayout());
            EXPECT_EQ(pixelBytes(back), pixelBytes(image));
            EXPECT_EQ(info.metadata[MetaTag::Compression].toInt(), COMPRESSION_LZW);
        }
    }
}

TEST(TiffFormat, SixtyFourBitIntegersAreRefused) {
    for (int type : {kDataTypeInt64, kDataTypeUInt64}) {
        std::ostringstream out;
        EXPECT_FALSE(writeImage(out, ImageFormatTIFF, patternImage(3, 3, 1, type), MetadataMap()));
    }
}

TEST(TiffFormat, TiledAndCompressedVariants) {
    const any_image image =
        test::withLayout(patternImage(300, 200, 3, kDataTypeUInt16), ChannelLayout::RGB);
    const struct {
        const char* name;
        int compression;
        uint32_t tile_width;
        uint32_t tile_height;
        int expected_tile;
    } cases[] = {
        {"tiled lzw", COMPRESSION_LZW, 256, 256, 256},
        {"tiled deflate", COMPRESSION_ADOBE_DEFLATE, 64, 32, 64},
        {"one tile size only", COMPRESSION_NONE, 256, 0, 0},
        {"strips none", COMPRESSION_NONE, 0, 0, 0},
        {"strips packbits", COMPRESSION_PACKBITS, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MetadataMap metadata{{MetaTag::Compression, Variant(c.compression)}};
        if (c.tile_width != 0) metadata[MetaTag::TileWidth] = Variant(c.tile_width);
        if (c.tile_height != 0) metadata[MetaTag::TileLength] = Variant(c.tile_height);
        const std::string tiff = encodeImage(ImageFormatTIFF, image, metadata);
        ASSERT_FALSE(tiff.empty());
        ImageInfo info;
        const any_image back = decodeImage(tiff, 0, &info);
        ASSERT_FALSE(back.empty());
        EXPECT_EQ(info.tile_width, c.expected_tile);
        EXPECT_EQ(info.metadata[MetaTag::Compression].toInt(), c.compression);
        EXPECT_EQ(pixelBytes(back), pixelBytes(image));
    }
}

TEST(TiffFormat, JpegCompressionReducesToEightBitRgb) {
    any_image image;
    image.allocate(64, 48, 4, kDataTypeUInt8);
    for (size_t i = 0; i < 64 * 48 * 4; ++i)
        image.data[i] = static_cast<uint8_t>(100 + (i / 4) % 7);
    image.setChannelLayout(ChannelLayout(ChannelLayout::RGBA));
    std::stringstream out;
    ImageWriterTIFF writer;
    ImageInfo header;
    header.width = 64;
    header.height = 48;
    header.channels = 4;
    header.data_type = kDataTypeUInt8;
    header.setChannelLayout(ChannelLayout(ChannelLayout::RGBA));
    header.metadata[MetaTag::Compression] = Variant(COMPRESSION_JPEG);
    ASSERT_TRUE(writer.open(out, header));
    EXPECT_EQ(writer.info().channels, 3);
    ASSERT_TRUE(writer.writeImage(0, 0, image, ImageProgress()));
    ASSERT_TRUE(writer.close());
    ImageInfo info;
    const any_image back = decodeImage(out.str(), 0, &info);
    ASSERT_FALSE(back.empty());
    EXPECT_EQ(back.channels, 3);
    EXPECT_EQ(info.roles.red, 0);
    EXPECT_NEAR(back.row(10)[30], image.row(10)[40], 4);
}

TEST(TiffFormat, JpegCompressedYCbCrReadsAsRgb) {
    const std::string ycbcr = buildTiff([](TIFF* t) {
        basicTags(t, 16, 16, 3, 8, PHOTOMETRIC_YCBCR);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
        TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16u);
        unsigned char row[48];
        for (int i = 0; i < 16; ++i) {
            row[3 * i] = 200;
            row[3 * i + 1] = 60;
            row[3 * i + 2] = 30;
        }
        for (uint32_t y = 0; y < 16; ++y) TIFFWriteScanline(t, row, y, 0);
    });
    ImageInfo info;
    const any_image rgb = decodeImage(ycbcr, 0, &info);
    ASSERT_FALSE(rgb.empty());
    EXPECT_EQ(info.roles.red, 0);
    EXPECT_EQ(info.roles.blue, 2);
    EXPECT_NEAR(rgb.row(8)[24], 200, 6);
    EXPECT_NEAR(rgb.row(8)[25], 60, 6);
    EXPECT_NEAR(rgb.row(8)[26], 30, 6);
}

TEST(TiffFormat, DirectoryTagsAndSubDirectoriesThroughSaveImage) {
    test::TempDir dir;
    MetadataMap metadata;
    metadata[MetaTag::Make] = Variant("Quarvel");
    metadata[MetaTag::Software] = Variant("quarvel test");
    metadata[MetaTag::Orientation] = Variant(static_cast<unsigned short>(3));
    metadata[MetaTag::XResolution] = Variant(300.0);
    metadata[MetaTag::PageNumber] = Variant("1;4");
    metadata[MetaTag::DateTimeOriginal] = Variant("2026:12:17 08:00:00");
    metadata[MetaTag::FocalLength] = Variant(24.5);
    metadata[MetaTag::ISOSpeedRatings] = Variant(static_cast<unsigned short>(200));
    metadata[MetaTag::GPSLatitude] = Variant("52;30;15.25");
    metadata[MetaTag::GPSLongitude] = Variant(std::vector<double>{13.0, 24.0});  // wrong count
    metadata[MetaTag::GPSLatitudeRef] = Variant("N");
    metadata[MetaTag::GPSAltitude] = Variant(120.5);
    metadata[MetaTag::GPSPitch] = Variant(-3.5);
    metadata[MetaTag::ModelPixelScaleTag] = Variant(std::vector<double>{0.5, 0.5, 0.0});
    metadata[MetaTag::GDALNoData] = Variant("-9999");
    const std::string path = dir.file("tagged.tif");
    ASSERT_TRUE(saveImage(path, patternImage(8, 6, 1, kDataTypeFloat32), metadata));

    ImageInfo info;
    ASSERT_FALSE(loadImage(path, ChannelLayout(), 0, info).empty());
    MetadataMap& m = info.metadata;
    EXPECT_EQ(m[MetaTag::Make].toString(), "Quarvel");
    EXPECT_EQ(m[MetaTag::Orientation].toInt(), 3);
    EXPECT_FLOAT_EQ(m[MetaTag::XResolution].toFloat(), 300.0f);
    EXPECT_EQ(m[MetaTag::PageNumber].toUShortVector(), (std::vector<unsigned short>{1, 4}));
    EXPECT_EQ(m[MetaTag::DateTimeOriginal].toString(), "2026:12:17 08:00:00");
    EXPECT_FLOAT_EQ(m[MetaTag::FocalLength].toFloat(), 24.5f);
    EXPECT_EQ(m[MetaTag::ISOSpeedRatings].toInt(), 200);
    const std::vector<float> latitude = m[MetaTag::GPSLatitude].toFloatVector();
    ASSERT_EQ(latitude.size(), 3u);
    EXPECT_FLOAT_EQ(latitude[2], 15.25f);
    EXPECT_EQ(m.count(MetaTag::GPSLongitude), 0u);
    EXPECT_EQ(m[MetaTag::GPSLatitudeRef].toString(), "N");
    EXPECT_FLOAT_EQ(m[MetaTag::GPSAltitude].toFloat(), 120.5f);
    EXPECT_FLOAT_EQ(m[MetaTag::GPSPitch].toFloat(), -3.5f);
    EXPECT_EQ(m[MetaTag::ModelPixelScaleTag].toDoubleVector(),
              (std::vector<double>{0.5, 0.5, 0.0}));
    EXPECT_EQ(m[MetaTag::GDALNoData].toString(), "-9999");
}

TEST(TiffFormat, SubDirectoriesNeedAReadableStream) {
    const any_image image = patternImage(4, 4, 1, kDataTypeUInt8);
    std::ostringstream output_only;
    EXPECT_FALSE(writeImage(output_only,
                            ImageFormatTIFF,
                            image,
                            {{MetaTag::DateTimeOriginal, Variant("2026:01:01 00:00:00")}}));
    // A failed close still releases the handle: a second close has nothing left to do.
    std::ostringstream sink;
    ImageWriterTIFF writer;
    ImageInfo header;
    header.width = 4;
    header.height = 4;
    header.channels = 1;
    header.data_type = kDataTypeUInt8;
    header.metadata[MetaTag::GPSAltitude] = Variant(10.0);
    ASSERT_TRUE(writer.open(sink, header));
    ASSERT_TRUE(writer.writeImage(0, 0, image, ImageProgress()));
    EXPECT_FALSE(writer.close());
    EXPECT_TRUE(writer.close());
    std::ostringstream plain;
    EXPECT_TRUE(writeImage(plain, ImageFormatTIFF, image, {{MetaTag::Make, Variant("x")}}));
    EXPECT_FALSE(decodeImage(plain.str()).empty());
}

TEST(TiffFormat, AsciiTagsLoseTheTopBit) {
    MetadataMap metadata{{MetaTag::Artist, Variant(std::string("caf\xC3\xA9"))}};
    ImageInfo info;
    ASSERT_FALSE(
        decodeImage(
            encodeImage(ImageFormatTIFF, patternImage(2, 2, 1, kDataTypeUInt8), metadata), 0, &info)
            .empty());
    EXPECT_EQ(info.metadata[MetaTag::Artist].toString(), "caf\x43\x29");
}

TEST(TiffFormat, MinIsWhiteInvertsEverySample) {
    const std::string bilevel = buildTiff([](TIFF* t) {
        basicTags(t, 8, 2, 1, 1, PHOTOMETRIC_MINISWHITE);
        unsigned char rows[2] = {0xA0, 0x0F};
        TIFFWriteScanline(t, &rows[0], 0, 0);
        TIFFWriteScanline(t, &rows[1], 1, 0);
    });
    const any_image one = decodeImage(bilevel);
    ASSERT_FALSE(one.empty());
    EXPECT_EQ(std::vector<int>(one.row(0), one.row(0) + 8),
              (std::vector<int>{0, 255, 0, 255, 255, 255, 255, 255}));
    const std::string wide = buildTiff([](TIFF* t) {
        basicTags(t, 3, 1, 1, 16, PHOTOMETRIC_MINISWHITE);
        uint16_t row[3] = {0, 1000, 65535};
        TIFFWriteScanline(t, row, 0, 0);
    });
    const any_image sixteen = decodeImage(wide);
    ASSERT_FALSE(sixteen.empty());
    const auto* s = reinterpret_cast<const uint16_t*>(sixteen.data);
    EXPECT_EQ(s[0], 65535);
    EXPECT_EQ(s[1], 64535);
    EXPECT_EQ(s[2], 0);
}

TEST(TiffFormat, PaletteAndPackedDepths) {
    const std::string palette = buildTiff([](TIFF* t) {
        basicTags(t, 4, 1, 1, 4, PHOTOMETRIC_PALETTE);
        std::vector<uint16_t> r(16, 0), g(16, 0), b(16, 0);
        r[1] = 65535;
        g[2] = 257 * 100;
        b[15] = 257 * 7;
        TIFFSetField(t, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
        unsigned char row[2] = {0x12, 0xF0};
        TIFFWriteScanline(t, row, 0, 0);
    });
    ImageInfo info;
    const any_image rgb = decodeImage(palette, 0, &info);
    ASSERT_FALSE(rgb.empty());
    EXPECT_EQ(info.channels, 3);
    EXPECT_EQ(std::vector<int>(rgb.data, rgb.data + 12),
              (std::vector<int>{255, 0, 0, 0, 100, 0, 0, 0, 7, 0, 0, 0}));

    const std::string twelve = buildTiff([](TIFF* t) {
        basicTags(t, 2, 1, 1, 12, PHOTOMETRIC_MINISBLACK);
        unsigned char row[3] = {0xAB, 0xC1, 0x23};
        TIFFWriteScanline(t, row, 0, 0);
    });
    const any_image wide = decodeImage(twelve);
    ASSERT_FALSE(wide.empty());
    EXPECT_EQ(wide.type, kDataTypeUInt16);
    EXPECT_EQ(reinterpret_cast<const uint16_t*>(wide.data)[0], 0xABC0);
    EXPECT_EQ(reinterpret_cast<const uint16_t*>(wide.data)[1], 0x1230);

    for (uint16_t bits : {9, 24}) {
        const std::string odd = buildTiff([bits](TIFF* t) {
            basicTags(t, 2, 1, 1, bits, PHOTOMETRIC_MINISBLACK);
            unsigned char row[8] = {};
            TIFFWriteScanline(t, row, 0, 0);
        });
        EXPECT_TRUE(decodeImage(odd).empty()) << bits;
    }
}

TEST(TiffFormat, PlanarAndExtraSamples) {
    const std::string planar = buildTiff([](TIFF* t) {
        basicTags(t, 2, 1, 3, 8, PHOTOMETRIC_RGB);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE);
        unsigned char planes[3][2] = {{1, 2}, {3, 4}, {5, 6}};
        for (uint16_t s = 0; s < 3; ++s) TIFFWriteScanline(t, planes[s], 0, s);
    });
    const any_image interleaved = decodeImage(planar);
    ASSERT_FALSE(interleaved.empty());
    EXPECT_EQ(std::vector<int>(interleaved.data, interleaved.data + 6),
              (std::vector<int>{1, 3, 5, 2, 4, 6}));

    for (uint16_t kind : {EXTRASAMPLE_UNASSALPHA, EXTRASAMPLE_UNSPECIFIED}) {
        const std::string extra = buildTiff([kind](TIFF* t) {
            basicTags(t, 1, 1, 4, 8, PHOTOMETRIC_RGB);
            TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &kind);
            unsigned char row[4] = {1, 2, 3, 4};
            TIFFWriteScanline(t, row, 0, 0);
        });
        ImageInfo info;
        ASSERT_FALSE(decodeImage(extra, 0, &info).empty());
        EXPECT_EQ(info.channels, 4);
        EXPECT_EQ(info.roles.alpha, kind == EXTRASAMPLE_UNASSALPHA ? 3 : -1);
    }
}

TEST(TiffFormat, PagesAreImages) {
    const std::string pages = buildTiff([](TIFF* t) {
        for (uint32_t page = 0; page < 2; ++page) {
            basicTags(t, 3 + page, 2, 1, 8, PHOTOMETRIC_MINISBLACK);
            unsigned char row[4] = {1, 2, 3, 4};
            TIFFWriteScanline(t, row, 0, 0);
            TIFFWriteScanline(t, row, 1, 0);
            TIFFWriteDirectory(t);
        }
    });
    std::istringstream in(pages);
    std::vector<ImageInfo> infos;
    ASSERT_TRUE(readAllImageInfos(in, 0, infos));
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(infos[1].width, 4u);
    ImageReaderTIFF reader;
    std::istringstream again(pages);
    ASSERT_TRUE(reader.open(again, {}));
    EXPECT_TRUE(reader.selectImage(0));
    EXPECT_FALSE(reader.selectImage(5));
    EXPECT_EQ(reader.currentImage(), -1);
}

TEST(TiffFormat, BigTiffAndEmbeddedStart) {
    const std::string big = buildTiff(
        [](TIFF* t) {
            basicTags(t, 2, 2, 1, 8, PHOTOMETRIC_MINISBLACK);
            unsigned char row[2] = {9, 8};
            TIFFWriteScanline(t, row, 0, 0);
            TIFFWriteScanline(t, row, 1, 0);
        },
        "8");
    ASSERT_GE(big.size(), 4u);
    EXPECT_EQ(big[2], 0x2B);  // the BigTIFF version number
    const any_image back = decodeImage(big);
    ASSERT_FALSE(back.empty());
    EXPECT_EQ(back.data[1], 8);

    // Written after other data: offsets count from where the TIFF starts.
    std::stringstream out;
    out << "prefix--";
    ASSERT_TRUE(
        writeImage(out, ImageFormatTIFF, patternImage(5, 5, 1, kDataTypeUInt8), MetadataMap()));
    std::istringstream in(out.str());
    in.seekg(8);
    EXPECT_FALSE(readImage(in, 0, ChannelLayout(), 0, 0, MetadataMap(), ImageProgress()).empty());
}

TEST(TiffFormat, ParallelReadersAndWriters) {
    std::vector<std::thread> threads;
    std::vector<int> ok(8, 0);
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&ok, i] {
            const any_image image = patternImage(40, 30, 1, kDataTypeUInt16, unsigned(i));
            const std::string tiff = encodeImage(ImageFormatTIFF, image);
            ok[size_t(i)] = pixelBytes(decodeImage(tiff)) == pixelBytes(image);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok, std::vector<int>(8, 1));
}

TEST(TiffFormat, BadDataGivesNoImage) {
    const std::string tiff = encodeImage(ImageFormatTIFF,
                                         patternImage(64, 48, 3, kDataTypeUInt8),
                                         {{MetaTag::Compression, Variant(COMPRESSION_NONE)}});
    const std::string lying = buildTiff([](TIFF* t) {
        basicTags(t, 50000, 50000, 3, 16, PHOTOMETRIC_RGB);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 1u);
        uint16_t row[150000] = {};
        TIFFWriteScanline(t, row, 0, 0);
    });
    std::string corrupt = tiff;
    for (size_t i = 8; i < corrupt.size(); i += 3)
        corrupt[i] = static_cast<char>(corrupt[i] ^ 0xA5);
    const struct {
        const char* name;
        std::string data;
    } cases[] = {
        {"empty", ""},
        {"header only", tiff.substr(0, 8)},
        {"truncated", tiff.substr(0, tiff.size() / 2)},
        {"lying size", lying},
        {"corrupt", corrupt},
        {"directory beyond end", std::string("II*\0\xFF\xFF\xFF\x0F", 8) + std::string(32, '\0')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(decodeImage(c.data, ImageFormatTIFF).empty());
    }
}

}  // namespace
}  // namespace quarvel
