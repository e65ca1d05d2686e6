#include "core/file_utils.h"
#include "image/formats/image_format.h"
#include "image_file_test_util.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace quarvel {
namespace {

// Runs a command and returns its standard output; empty when it cannot run.
std::string run(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return std::string();
    std::string output;
    char buffer[4096];
    size_t got = 0;
    while ((got = fread(buffer, 1, sizeof buffer, pipe.get())) > 0) output.append(buffer, got);
    return output;
}

bool haveTool(const char* name) {
    return !run(std::string("command -v ") + name + " 2>/dev/null").empty();
}

struct Written {
    const char* name;
    int channels;
    int preset;
    int type;
    MetadataMap metadata;
    const char* identify;  // width height depth channels, as identify prints them
    const char* gdal_type;
    int gdal_bands;
};

std::vector<Written> cases() {
    return {
        {"rgb.jpg", 3, ChannelLayout::RGB, kDataTypeUInt8, {}, "37 23 8 srgb", "Byte", 3},
        {"gray.jpg", 1, ChannelLayout::Gray, kDataTypeUInt8, {}, "37 23 8 gray", "Byte", 1},
        {"rgba16.png", 4, ChannelLayout::RGBA, kDataTypeUInt16, {}, "37 23 16 srgba", "UInt16", 4},
        {"gray8.png", 1, ChannelLayout::Gray, kDataTypeUInt8, {}, "37 23 8 gray", "Byte", 1},
        {"rgb16.tif", 3, ChannelLayout::RGB, kDataTypeUInt16, {}, "37 23 16 srgb", "UInt16", 3},
        {"gray32f.tif",
         1,
         ChannelLayout::Gray,
         kDataTypeFloat32,
         {},
         "37 23 32 gray",
         "Float32",
         1},
        {"tiled.tif",
         4,
         ChannelLayout::RGBA,
         kDataTypeUInt8,
         {{MetaTag::TileWidth, Variant(16)}, {MetaTag::TileLength, Variant(16)}},
         "37 23 8 srgba",
         "Byte",
         4},
        {"int16.tif", 1, ChannelLayout::Gray, kDataTypeInt16, {}, "37 23 16 gray", "Int16", 1},
        {"float64.tif", 3, ChannelLayout::RGB, kDataTypeFloat64, {}, "37 23 64 srgb", "Float64", 3},
    };
}

TEST(ExternalTools, IdentifyReadsWrittenFiles) {
    if (!haveTool("identify")) GTEST_SKIP() << "ImageMagick identify is not installed";
    test::TempDir dir;
    for (const Written& c : cases()) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        ASSERT_TRUE(
            saveImage(path,
                      test::withLayout(test::patternImage(37, 23, c.channels, c.type), c.preset),
                      c.metadata));
        const std::string out = run("identify -format '%w %h %z %[channels]' '" + path + "' 2>&1");
        EXPECT_EQ(out, c.identify);
    }
}

TEST(ExternalTools, GdalinfoReadsWrittenFiles) {
    if (!haveTool("gdalinfo")) GTEST_SKIP() << "gdalinfo is not installed";
    test::TempDir dir;
    for (const Written& c : cases()) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        ASSERT_TRUE(
            saveImage(path,
                      test::withLayout(test::patternImage(37, 23, c.channels, c.type), c.preset),
                      c.metadata));
        const std::string out = run("gdalinfo '" + path + "' 2>&1");
        EXPECT_NE(out.find("Size is 37, 23"), std::string::npos) << out;
        const std::string band = "Band " + std::to_string(c.gdal_bands) + " ";
        EXPECT_NE(out.find(band), std::string::npos) << out;
        EXPECT_EQ(out.find("Band " + std::to_string(c.gdal_bands + 1) + " "), std::string::npos)
            << out;
        EXPECT_NE(out.find(std::string("Type=") + c.gdal_type), std::string::npos) << out;
    }
}

TEST(ExternalTools, ExifWrittenIntoJpegReadsBackElsewhere) {
    if (!haveTool("identify")) GTEST_SKIP() << "ImageMagick identify is not installed";
    test::TempDir dir;
    const std::string path = dir.file("exif.jpg");
    MetadataMap metadata{{MetaTag::Make, Variant("Quarvel")},
                         {MetaTag::FocalLength, Variant(35.0)},
                         {MetaTag::GPSLatitude, Variant(std::vector<double>{52, 31, 12})},
                         {MetaTag::GPSLatitudeRef, Variant("N")}};
    ASSERT_TRUE(saveImage(
        path,
        test::withLayout(test::patternImage(16, 16, 3, kDataTypeUInt8), ChannelLayout::RGB),
        metadata));
    const std::string out =
        run("identify -format '%[EXIF:Make]|%[EXIF:FocalLength]|%[EXIF:GPSLatitude]' '" + path +
            "' 2>&1");
    EXPECT_EQ(out, "Quarvel|35/1|52/1, 31/1, 12/1");
}

}  // namespace
}  // namespace quarvel
