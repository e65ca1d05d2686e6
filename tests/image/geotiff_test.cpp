#include "image/ops/geotiff.h"

#include "image/formats/image_format.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace quarvel {
namespace {

// UTM zone 33 north on WGS 84, as a coordinate system would encode it.
struct Utm33 : GeoKeyEncoder {
    bool storeGeoKeys(MetadataMap& tags) const override {
        const unsigned short keys[] = {1, 1, 0, 3, 1024, 0, 1, 1, 1025, 0, 1, 1, 3072, 0, 1, 32633};
        tags[MetaTag::GeoKeyDirectoryTag] = Variant(keys, 16);
        return true;
    }
};

// A system without GeoKeys.
struct NoKeys : GeoKeyEncoder {
    bool storeGeoKeys(MetadataMap&) const override { return false; }
};

std::vector<double> doubles(const MetadataMap& tags, MetaTag key) {
    const auto it = tags.find(key);
    return it == tags.end() ? std::vector<double>() : it->second.toDoubleVector();
}

matrix2x3<double> matrixOf(double a, double b, double c, double d, double e, double f) {
    matrix2x3<double> m;
    const double v[6] = {a, b, c, d, e, f};
    for (int i = 0; i < 6; ++i) m[i] = v[i];
    return m;
}

TEST(StoreGeoreference, ScaleTiePointOrTransformation) {
    MetadataMap corners;
    storeGeoreference(corners, Utm33(), {100, 200}, {300, 100}, 1000, 500);
    EXPECT_EQ(doubles(corners, MetaTag::ModelPixelScaleTag), (std::vector<double>{0.2, 0.2, 0}));
    EXPECT_EQ(doubles(corners, MetaTag::ModelTiepointTag),
              (std::vector<double>{0, 0, 0, 100, 200, 0}));
    EXPECT_EQ(corners.count(MetaTag::GeoKeyDirectoryTag), 1u);

    MetadataMap north_up;
    storeGeoreference(north_up, NoKeys(), matrixOf(2, 0, 100, 0, -2, 200), 10, 5);
    EXPECT_EQ(doubles(north_up, MetaTag::ModelPixelScaleTag), (std::vector<double>{2, 2, 0}));
    EXPECT_EQ(doubles(north_up, MetaTag::ModelTiepointTag),
              (std::vector<double>{0, 0, 0, 100, 200, 0}));
    EXPECT_EQ(north_up.count(MetaTag::ModelTransformationTag), 0u);
    EXPECT_EQ(north_up.count(MetaTag::GeoKeyDirectoryTag), 0u);

    MetadataMap sheared;
    storeGeoreference(sheared, NoKeys(), matrixOf(2, 0.5, 100, 0, -2, 200), 10, 5);
    EXPECT_EQ(doubles(sheared, MetaTag::ModelTransformationTag),
              (std::vector<double>{2, 0.5, 0, 100, 0, -2, 0, 200, 0, 0, 1, 0, 0, 0, 0, 1}));
    EXPECT_EQ(sheared.count(MetaTag::ModelPixelScaleTag) + sheared.count(MetaTag::ModelTiepointTag),
              0u);
}

typed_image<float> elevationTile(size_t w, size_t h) {
    typed_image<float> tile(w, h, 1);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) tile.row(y)[x] = float(x) + 0.5f * float(y);
    return tile;
}

TEST(WriteElevationGeoTiff, RoundTripsWithRangeAndNoData) {
    auto tile = elevationTile(40, 30);
    tile.row(0)[0] = -32767.0f;
    tile.row(3)[4] = NAN;
    std::stringstream file;
    ASSERT_TRUE(writeElevationGeoTiff(
        tile, file, Utm33(), {500000, 4600000}, {500040, 4599970}, -32767.0f));
    std::vector<ImageInfo> infos;
    file.seekg(0);
    ASSERT_TRUE(readAllImageInfos(file, ImageFormatTIFF, infos));
    ASSERT_EQ(infos.size(), 1u);
    const MetadataMap& meta = infos[0].metadata;
    EXPECT_EQ(meta.at(MetaTag::GDALNoData).toString(), "-32767");
    EXPECT_EQ(doubles(meta, MetaTag::ModelPixelScaleTag), (std::vector<double>{1, 1, 0}));
    EXPECT_EQ(infos[0].tile_width, 0u);
    // The range leaves out the no-data sample and the NaN.
    EXPECT_EQ(meta.at(MetaTag::SMinSampleValue).toDouble(), 0.5);
    EXPECT_EQ(meta.at(MetaTag::SMaxSampleValue).toDouble(), 39.0 + 0.5 * 29);
    file.clear();
    file.seekg(0);
    const auto back = readElevationTiff(file);
    ASSERT_EQ(back.width, 40u);
    ASSERT_EQ(back.height, 30u);
    for (size_t y = 0; y < 30; ++y)
        for (size_t x = 0; x < 40; ++x) {
            const float expected = tile.row(y)[x];
            if (std::isnan(expected))
                EXPECT_TRUE(std::isnan(back.row(y)[x]));
            else
                EXPECT_EQ(back.row(y)[x], expected);
        }
}

TEST(WriteElevationGeoTiff, AllNoDataKeepsTheStartRangeAndTextForms) {
    struct Case {
        float no_data;
        const char* text;
    };
    const Case cases[] = {{-32767.0f, "-32767"}, {0.5f, "0.5"}, {1e-10f, "1e-10"}};
    for (const Case& c : cases) {
        typed_image<float> tile(3, 2, 1);
        for (size_t i = 0; i < 6; ++i) tile.data[i] = c.no_data;
        std::stringstream file;
        ASSERT_TRUE(writeElevationGeoTiff(tile, file, NoKeys(), {0, 2}, {3, 0}, c.no_data));
        std::vector<ImageInfo> infos;
        file.seekg(0);
        ASSERT_TRUE(readAllImageInfos(file, ImageFormatTIFF, infos));
        EXPECT_EQ(infos[0].metadata.at(MetaTag::GDALNoData).toString(), c.text);
        EXPECT_EQ(infos[0].metadata.at(MetaTag::SMinSampleValue).toDouble(), double(3.4028235e38f));
        EXPECT_EQ(infos[0].metadata.at(MetaTag::SMaxSampleValue).toDouble(),
                  -double(3.4028235e38f));
    }
    EXPECT_FALSE(writeElevationGeoTiff(typed_image<float>(),
                                       *std::make_unique<std::stringstream>(),
                                       NoKeys(),
                                       {0, 0},
                                       {1, 1},
                                       0.0f));
}

TEST(WriteGeoTiff, LargeImagesAreTiled) {
    const std::pair<size_t, size_t> sizes[] = {{2048, 2047}, {2048, 2048}};
    for (auto [w, h] : sizes) {
        any_image image;
        image.allocate(w, h, 1, kDataTypeUInt8);
        for (size_t y = 0; y < h; ++y)
            for (size_t x = 0; x < w; ++x)
                image.row(y)[x] = static_cast<unsigned char>((x ^ y) & 0xff);
        std::stringstream file;
        ASSERT_TRUE(writeGeoTiff(image, file, Utm33(), matrixOf(0.1, 0, 500000, 0, -0.1, 4600000)));
        file.seekg(0);
        std::vector<ImageInfo> infos;
        ASSERT_TRUE(readAllImageInfos(file, ImageFormatTIFF, infos));
        EXPECT_EQ(infos[0].tile_width, h >= 2048 ? 256u : 0u);
        file.clear();
        file.seekg(0);
        const any_image back =
            readImage(file, ImageFormatTIFF, ChannelLayout(), 0, 0, MetadataMap(), ImageProgress());
        ASSERT_EQ(back.height, h);
        EXPECT_EQ(back.row(h - 1)[w - 1], static_cast<unsigned char>(((w - 1) ^ (h - 1)) & 0xff));
    }
    EXPECT_FALSE(writeGeoTiff(
        any_image(), *std::make_unique<std::stringstream>(), NoKeys(), matrix2x3<double>()));
}

TEST(ReadElevationTiff, NonTiffStreamGivesEmptyImage) {
    std::istringstream junk("not a tiff file at all, just text");
    EXPECT_TRUE(readElevationTiff(junk).empty());
    std::istringstream truncated(std::string("II*\0\x08\0\0\0", 8));
    EXPECT_TRUE(readElevationTiff(truncated).empty());
}

std::string runCommand(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof(buffer), pipe)) out.append(buffer, n);
    pclose(pipe);
    return out;
}

TEST(WriteElevationGeoTiff, GdalReadsSizeGeoreferenceAndNoData) {
    if (std::system("command -v gdalinfo > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "gdalinfo is not installed";
    test::TempDir dir;
    const std::string path = dir.file("tile.tif");
    {
        std::ofstream file(path, std::ios::binary);
        ASSERT_TRUE(writeElevationGeoTiff(
            elevationTile(40, 30), file, Utm33(), {500000, 4600000}, {500080, 4599940}, -32767.0f));
    }
    const std::string info = runCommand("gdalinfo '" + path + "' 2>&1");
    EXPECT_NE(info.find("Size is 40, 30"), std::string::npos) << info;
    EXPECT_NE(info.find("Origin = (500000.000000000000000,4600000.000000000000000)"),
              std::string::npos)
        << info;
    EXPECT_NE(info.find("Pixel Size = (2.000000000000000,-2.000000000000000)"), std::string::npos)
        << info;
    EXPECT_NE(info.find("UTM zone 33N"), std::string::npos) << info;
    EXPECT_NE(info.find("NoData Value=-32767"), std::string::npos) << info;
    EXPECT_NE(info.find("Type=Float32"), std::string::npos) << info;
}

}  // namespace
}  // namespace quarvel
