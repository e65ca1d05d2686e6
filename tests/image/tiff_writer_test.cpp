#include "image/formats/tiff_writer.h"

#include "image/formats/image_format.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>

namespace quarvel {
namespace {

any_image rampImage(size_t w, size_t h, int channels, int type) {
    any_image image;
    image.allocate(w, h, channels, type);
    for (size_t y = 0; y < h; ++y)
        for (size_t i = 0; i < image.stride; ++i)
            image.row(y)[i] = static_cast<unsigned char>(y * 31 + i);
    return image;
}

bool samePixels(const any_image& a, const any_image& b) {
    if (a.width != b.width || a.height != b.height || a.channels != b.channels || a.type != b.type)
        return false;
    const size_t bytes = a.width * static_cast<size_t>(a.channels) * a.sampleSize();
    for (size_t y = 0; y < a.height; ++y)
        if (std::string(reinterpret_cast<const char*>(a.row(y)), bytes) !=
            std::string(reinterpret_cast<const char*>(b.row(y)), bytes))
            return false;
    return true;
}

TEST(ImageWriterTIFF, RoundTripsEveryWritableType) {
    const int types[] = {kDataTypeInt8,
                         kDataTypeUInt8,
                         kDataTypeInt16,
                         kDataTypeUInt16,
                         kDataTypeInt32,
                         kDataTypeUInt32,
                         kDataTypeFloat32,
                         kDataTypeFloat64,
                         kDataTypeFloat16};
    for (int type : types) {
        SCOPED_TRACE(type);
        const any_image image = rampImage(37, 21, 3, type);
        std::stringstream file;
        ASSERT_TRUE(writeImage(file, ImageFormatTIFF, image, MetadataMap()));
        file.seekg(0);
        const any_image back = readImage(
            file, ImageFormatUnknown, ChannelLayout(), 0, 0, MetadataMap(), ImageProgress());
        EXPECT_TRUE(samePixels(image, back));
    }
    // 64-bit integers have no TIFF sample format here.
    std::stringstream refused;
    EXPECT_FALSE(
        writeImage(refused, ImageFormatTIFF, rampImage(4, 4, 1, kDataTypeInt64), MetadataMap()));
    EXPECT_FALSE(
        writeImage(refused, ImageFormatSGI, rampImage(4, 4, 1, kDataTypeUInt8), MetadataMap()));
}

TEST(ImageWriterTIFF, WritesToAnOutputOnlyStreamAndAfterOtherData) {
    const any_image image = rampImage(300, 40, 1, kDataTypeUInt16);
    MetadataMap tiles;
    tiles[MetaTag::TileWidth] = Variant(64);
    tiles[MetaTag::TileLength] = Variant(32);
    tiles[MetaTag::ImageDescription] = Variant(std::string("ramp"));
    // A string stream that cannot be read back: seeks past its end are served by appending.
    std::ostringstream out;
    out << "PREFIX";
    ASSERT_TRUE(writeImage(out, ImageFormatTIFF, image, tiles));
    // The file starts after the prefix and all its offsets are relative to that start.
    std::istringstream in(out.str());
    in.seekg(6);
    std::vector<ImageInfo> infos;
    ASSERT_TRUE(readAllImageInfos(in, ImageFormatTIFF, infos));
    EXPECT_EQ(infos[0].tile_width, 64u);
    EXPECT_EQ(infos[0].metadata.at(MetaTag::ImageDescription).toString(), "ramp");
    in.clear();
    in.seekg(6);
    const any_image back =
        readImage(in, ImageFormatTIFF, ChannelLayout(), 0, 0, MetadataMap(), ImageProgress());
    EXPECT_TRUE(samePixels(image, back));
}

TEST(ImageWriterTIFF, RgbaKeepsItsRolesAndConvertsOnRead) {
    any_image rgba = rampImage(5, 4, 4, kDataTypeUInt8);
    rgba.setChannelLayout(ChannelLayout(ChannelLayout::RGBA));
    std::stringstream file;
    ASSERT_TRUE(writeImage(file, ImageFormatTIFF, rgba, MetadataMap()));
    file.seekg(0);
    std::vector<ImageInfo> infos;
    ASSERT_TRUE(readAllImageInfos(file, ImageFormatTIFF, infos));
    EXPECT_EQ(infos[0].roles, ChannelLayout(ChannelLayout::RGBA).roles);
    file.clear();
    file.seekg(0);
    const any_image rgb = readImage(file,
                                    ImageFormatTIFF,
                                    ChannelLayout(ChannelLayout::RGB),
                                    kDataTypeUInt8,
                                    0,
                                    MetadataMap(),
                                    ImageProgress());
    ASSERT_EQ(rgb.channels, 3);
    EXPECT_EQ(rgb.row(1)[3 * 2 + 1], rgba.row(1)[4 * 2 + 1]);
}

TEST(ImageReaderTIFF, RejectsDataThatIsNotAnImage) {
    std::istringstream empty("");
    std::vector<ImageInfo> infos(1);
    EXPECT_FALSE(readAllImageInfos(empty, ImageFormatUnknown, infos));
    EXPECT_EQ(infos.size(), 1u);
    // A valid header followed by garbage where the directory should be.
    std::istringstream broken(std::string("II*\0\x08\0\0\0\xff\xff\x01\x01", 12));
    EXPECT_TRUE(
        readImage(broken, ImageFormatTIFF, ChannelLayout(), 0, 0, MetadataMap(), ImageProgress())
            .empty());
}

TEST(ImageReaderTIFF, CorruptedFilesGiveEmptyImagesOrValidOnes) {
    MetadataMap tiles;
    tiles[MetaTag::TileWidth] = Variant(16);
    tiles[MetaTag::TileLength] = Variant(16);
    for (const MetadataMap& meta : {MetadataMap(), tiles}) {
        std::ostringstream out;
        ASSERT_TRUE(writeImage(out, ImageFormatTIFF, rampImage(40, 30, 2, kDataTypeInt16), meta));
        const std::string good = out.str();
        std::mt19937 rng(12);
        for (int round = 0; round < 150; ++round) {
            std::string bad = good;
            for (int k = 0; k < 4; ++k) bad[rng() % bad.size()] = static_cast<char>(rng());
            if (round % 3 == 0) bad.resize(rng() % bad.size());
            std::istringstream in(bad);
            const any_image image = readImage(
                in, ImageFormatUnknown, ChannelLayout(), 0, 0, MetadataMap(), ImageProgress());
            if (!image.empty()) {
                // Whatever was decoded is a complete image of the declared size.
                EXPECT_GT(image.width, 0u);
                EXPECT_GE(image.stride, image.width * image.sampleSize() * size_t(image.channels));
            }
        }
    }
}

}  // namespace
}  // namespace quarvel
