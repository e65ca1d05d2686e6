#include "crs/geoid_grid.h"

#include "core/exceptions.h"
#include "core/parallel.h"
#include "crs/coordinate_system.h"
#include "crs/crs_test_tools.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace quarvel {
namespace {

using CS = CoordinateSystem;

constexpr int kWidth = 20, kHeight = 18, kTile = 16;
constexpr float kNoData = -9999;

// A tiled float32 grid on WGS 84 covering longitudes -1 to 9 and latitudes 43 to 52 in half
// degree cells; sample (c, r) holds c + 100 r, so bilinear interpolation is exact.
struct GridPlacement {
    CS crs{std::string("EPSG::4326")};
    double left = -1, top = 52, cell = 0.5;
};

float sampleValue(int col, int row, int channel) {
    return static_cast<float>(col + 100 * row + 1000 * channel);
}

void writeGrid(const std::string& path,
               const std::string& description,
               int no_data_column = -1,
               int channels = 1,
               const GridPlacement& placement = GridPlacement(),
               float (*value)(int, int, int) = sampleValue) {
    std::vector<uint16_t> keys;
    std::vector<double> doubles;
    std::string ascii;
    placement.crs.geoKeys(keys, doubles, ascii);
    std::vector<std::vector<uint8_t>> tiles;
    for (int ty = 0; ty < (kHeight + kTile - 1) / kTile; ++ty)
        for (int tx = 0; tx < (kWidth + kTile - 1) / kTile; ++tx) {
            std::vector<float> t(static_cast<std::size_t>(kTile * kTile * channels), 0);
            for (int r = 0; r < kTile; ++r)
                for (int c = 0; c < kTile; ++c)
                    for (int ch = 0; ch < channels; ++ch) {
                        const int col = tx * kTile + c, row = ty * kTile + r;
                        float v = value(col, row, ch);
                        if (col == no_data_column && row == 5) v = kNoData;
                        t[static_cast<std::size_t>((r * kTile + c) * channels + ch)] = v;
                    }
            std::vector<uint8_t> bytes(t.size() * sizeof(float));
            std::memcpy(bytes.data(), t.data(), bytes.size());
            tiles.push_back(bytes);
        }
    std::vector<uint16_t> bits(static_cast<std::size_t>(channels), 32);
    std::vector<uint16_t> formats(static_cast<std::size_t>(channels), 3);
    std::vector<uint32_t> counts(tiles.size(), static_cast<uint32_t>(kTile * kTile * channels * 4));
    const std::vector<test::TiffTag> tags = {
        test::tiffLongs(256, {kWidth}),
        test::tiffLongs(257, {kHeight}),
        test::tiffShorts(258, bits),
        test::tiffShorts(259, {1}),
        test::tiffShorts(262, {1}),
        test::tiffAscii(270, description),
        test::tiffShorts(277, {static_cast<uint16_t>(channels)}),
        test::tiffShorts(284, {1}),
        test::tiffLongs(322, {kTile}),
        test::tiffLongs(323, {kTile}),
        test::tiffLongs(325, counts),
        test::tiffShorts(339, formats),
        test::tiffDoubles(33550, {placement.cell, placement.cell, 0}),
        test::tiffDoubles(33922, {0, 0, 0, placement.left, placement.top, 0}),
        test::tiffShorts(34735, keys),
        test::tiffDoubles(34736, doubles),
        test::tiffAscii(34737, ascii),
        test::tiffAscii(42113, "-9999"),
    };
    test::writeTiff(path, tags, 324, tiles);
}

// Longitude and latitude of the point at fractional sample position (col, row).
double lonAt(double col) {
    return -1 + (col + 0.5) * 0.5;
}
double latAt(double row) {
    return 52 - (row + 0.5) * 0.5;
}

TEST(GeoidGrid, ReadsRecordAndInterpolates) {
    test::TempDir dir;
    writeGrid(dir.file("g.tif"), "VERT_DATUM[\"Quarvel test datum A\",2005]");
    GeoidGrid g;
    ASSERT_TRUE(g.read(dir.file("g.tif")));
    EXPECT_EQ(g.name, "Quarvel test datum A");
    EXPECT_EQ(g.authority, "");
    EXPECT_EQ(g.width, 20u);
    EXPECT_EQ(g.tile_width, 16u);
    EXPECT_EQ(g.left, -1);
    EXPECT_EQ(g.right, 9);
    EXPECT_EQ(g.bottom, 43);
    EXPECT_EQ(g.no_data, kNoData);
    EXPECT_EQ(g.crs.authority(), "EPSG::4326");

    Geoids geoids(2);
    ASSERT_EQ(geoids.addFile(dir.file("g.tif")), 0);
    // Same content under another path: the first registration stands.
    writeGrid(dir.file("copy.tif"), "VERT_DATUM[\"Quarvel test datum A\",2005]");
    EXPECT_EQ(geoids.addFile(dir.file("copy.tif")), 0);
    EXPECT_EQ(geoids.grid(0).path, dir.file("g.tif"));

    struct Case {
        double col, row;
        bool ok;
    };
    const Case cases[] = {
        {3.25, 2.5, true},    // inside one tile
        {15.5, 14.75, true},  // straddles the tile corner
        {18.5, 1, true},      // between the last two sample centres
        {19.2, 1, false},     // past the last sample centre, still inside the extent
        {-0.2, 1, false},     // before the first sample centre
        {2, 17.5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.col);
        double v = -1;
        EXPECT_EQ(geoids.interpolate(0, &v, 1, lonAt(c.col), latAt(c.row)), c.ok);
        if (c.ok) {
            EXPECT_NEAR(v, c.col + 100 * c.row, 1e-9);
        }
    }
    double three[3];
    EXPECT_FALSE(geoids.interpolate(0, three, 3, lonAt(2), latAt(2)));
    EXPECT_FALSE(geoids.interpolate(5, three, 1, lonAt(2), latAt(2)));
}

TEST(GeoidGrid, NoDataAndRefusedFiles) {
    test::TempDir dir;
    writeGrid(dir.file("holes.tif"), "VERT_DATUM[\"holes\",2005]", 7);
    writeGrid(dir.file("not_vertical.tif"), "DATUM[\"x\",SPHEROID[\"s\",1,1]]");
    Geoids geoids(4);
    ASSERT_EQ(geoids.addFile(dir.file("holes.tif")), 0);
    double v;
    // A no-data sample among the four neighbours fails even with weight 0.
    EXPECT_FALSE(geoids.interpolate(0, &v, 1, lonAt(6), latAt(5)));
    EXPECT_TRUE(geoids.interpolate(0, &v, 1, lonAt(8.5), latAt(5)));
    EXPECT_EQ(geoids.addFile(dir.file("not_vertical.tif")), -1);
    writeGrid(dir.file("two_bands.tif"), "VERT_DATUM[\"two\",2005]", -1, 2);
    EXPECT_EQ(geoids.addFile(dir.file("two_bands.tif")), -1);
    // A tile size far beyond any grid is refused before anything is allocated for it.
    test::writeTiff(dir.file("huge_tiles.tif"),
                    {test::tiffLongs(256, {100}),
                     test::tiffLongs(257, {100}),
                     test::tiffShorts(258, {32, 32, 32}),
                     test::tiffShorts(259, {1}),
                     test::tiffShorts(262, {1}),
                     test::tiffAscii(270, "VERT_DATUM[\"huge\",2005]"),
                     test::tiffShorts(277, {3}),
                     test::tiffShorts(284, {1}),
                     test::tiffLongs(322, {1u << 15}),
                     test::tiffLongs(323, {1u << 15}),
                     test::tiffLongs(325, {16}),
                     test::tiffShorts(339, {3, 3, 3})},
                    324,
                    {std::vector<uint8_t>(16, 0)});
    EXPECT_EQ(geoids.addFile(dir.file("huge_tiles.tif")), -1);
    EXPECT_THROW(geoids.addFile(dir.file("missing.tif")), file_io_error);
}

TEST(GeoidGrid, FindsGridsByDatumAndConvertsHeights) {
    test::TempDir dir;
    writeGrid(dir.file("b.tif"), "VERT_DATUM[\"Quarvel test datum B\",2005]");
    writeGrid(dir.file("c.tif"), "VERT_DATUM[\"Other name\",2005,AUTHORITY[\"QUARVEL\",\"77\"]]");
    int b = -1, c = -1;
    ASSERT_TRUE(addGeoidFile(dir.file("b.tif"), &b));
    ASSERT_TRUE(addGeoidFile(dir.file("c.tif"), &c));
    const CS wgs(std::string("EPSG::4326"));
    EXPECT_EQ(findGeoid("Quarvel test datum B", "", wgs), b);
    EXPECT_EQ(findGeoid("anything", "QUARVEL::77", wgs), c);
    EXPECT_EQ(findGeoid("Other name", "", wgs), -1);
    EXPECT_EQ(findGeoid("Quarvel test datum B", "", CS(std::string("EPSG::4258"))), -1);
    EXPECT_EQ(geoidsForCrs(wgs).size(), geoidGrids().size());

    CS compound;
    ASSERT_TRUE(compound.init(
        "COMPD_CS[\"test\",GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,"
        "298.257223563]],AUTHORITY[\"EPSG\",\"4326\"]],VERT_CS[\"h\",VERT_DATUM[\"Quarvel test "
        "datum B\",2005],UNIT[\"metre\",1]]]"));
    ASSERT_EQ(compound.geoid(), b);
    const double lon = lonAt(4.25), lat = latAt(3.5);
    const vector3<double> p = wgs.unproject({lon, lat, 1000});
    const vector3<double> q = compound.project(p);
    EXPECT_NEAR(q.z(), 1000 - (4.25 + 350), 1e-6);
    EXPECT_NEAR((compound.unproject(q) - p).norm(), 0, 1e-6);
    EXPECT_THROW(compound.project(wgs.unproject({30, 30, 0})), vertical_datum_range);
}

TEST(GeoidGrid, TileCacheEvictsLeastRecentlyUsed) {
    test::TempDir dir;
    writeGrid(dir.file("t.tif"), "VERT_DATUM[\"tiles\",2005]");
    Geoids geoids(1);
    ASSERT_EQ(geoids.addFile(dir.file("t.tif")), 0);
    double v;
    ASSERT_TRUE(geoids.interpolate(0, &v, 1, lonAt(2), latAt(2)));
    // Once read, a tile stays usable from the cache even when the file has gone.
    std::remove(dir.file("t.tif").c_str());
    EXPECT_TRUE(geoids.interpolate(0, &v, 1, lonAt(3), latAt(3)));
    // Another tile evicts it and cannot itself be read any more.
    EXPECT_THROW(geoids.interpolate(0, &v, 1, lonAt(17), latAt(2)), file_io_error);
    EXPECT_TRUE(geoids.interpolate(0, &v, 1, lonAt(3), latAt(3)));
}

TEST(GeoidGrid, ConcurrentLookupsAgreeWithSerialOnesUnderEviction) {
    // Two cached tiles for a grid of four: threads keep evicting each other's tiles while they
    // interpolate; every value must equal the one computed alone.
    test::TempDir dir;
    writeGrid(dir.file("t.tif"), "VERT_DATUM[\"threads\",2005]");
    Geoids geoids(2);
    ASSERT_EQ(geoids.addFile(dir.file("t.tif")), 0);
    constexpr int kPoints = 4000;
    std::vector<double> serial(kPoints), parallel(kPoints);
    std::vector<char> ok_serial(kPoints), ok_parallel(kPoints);
    auto position = [](int i) {
        return std::pair<double, double>(lonAt(0.1 + (i * 7919 % 1800) / 100.0),
                                         latAt(0.1 + (i * 104729 % 1600) / 100.0));
    };
    for (int i = 0; i < kPoints; ++i) {
        const auto [x, y] = position(i);
        ok_serial[i] = geoids.interpolate(0, &serial[i], 1, x, y);
    }
    parallelFor(kPoints, [&](std::int64_t i) {
        const auto [x, y] = position(static_cast<int>(i));
        ok_parallel[i] = geoids.interpolate(0, &parallel[i], 1, x, y);
    });
    int found = 0;
    for (int i = 0; i < kPoints; ++i) {
        ASSERT_EQ(ok_serial[i], ok_parallel[i]) << i;
        if (!ok_serial[i]) continue;
        ++found;
        EXPECT_EQ(serial[i], parallel[i]) << i;
    }
    EXPECT_GT(found, kPoints / 2);
}

TEST(GeoidGrid, LoadsAFolderAndReportsBadFiles) {
    test::TempDir dir;
    writeGrid(dir.file("a.tif"), "VERT_DATUM[\"Quarvel folder datum\",2005]");
    { std::ofstream(dir.file("b.tiff")) << "not a tiff"; }
    { std::ofstream(dir.file("c.txt")) << "ignored"; }
    testing::internal::CaptureStderr();
    EXPECT_EQ(loadGeoidFolder(dir.path()), 1);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("Can't load geoid: "), std::string::npos);
    EXPECT_EQ(errors.find("c.txt"), std::string::npos);
    EXPECT_GE(findGeoid("Quarvel folder datum", "", CS(std::string("EPSG::4326"))), 0);
    EXPECT_EQ(loadGeoidFolder(dir.file("missing")), 0);
}

// Three bands of easting and northing shifts and geoid separation, sampled at ETRS89 grid
// coordinates, drive the British grid-shift path.
float shiftValue(int col, int row, int channel) {
    const float base[3] = {95.5f, -72.25f, 48.0f};
    return base[channel] + 0.01f * static_cast<float>(col) - 0.02f * static_cast<float>(row);
}

TEST(GeoidGrid, BritishGridShiftPath) {
    test::TempDir dir;
    GridPlacement placement;
    placement.crs = etrs89BritishNationalGrid();
    placement.left = 300000;
    placement.top = 500000;
    placement.cell = 1000;
    writeGrid(dir.file("shift.tif"),
              "VERT_DATUM[\"Ordnance Datum Newlyn\",2005,AUTHORITY[\"EPSG\",\"5101\"]]",
              -1,
              3,
              placement,
              shiftValue);
    ASSERT_TRUE(addGeoidFile(dir.file("shift.tif")));
    const CS osgb(std::string("EPSG::7405"));
    ASSERT_TRUE(osgb.hasGeoid());
    const CS& bng = etrs89BritishNationalGrid();
    const vector3<double> p = bng.unproject({310250, 490500, 100});
    const vector3<double> q = osgb.project(p);
    // At (310250, 490500) the cell position is column 9.75, row 9.0.
    const double col = 9.75, row = 9.0;
    EXPECT_NEAR(q.x(), 310250 + 95.5 + 0.01 * col - 0.02 * row, 1e-3);
    EXPECT_NEAR(q.y(), 490500 - 72.25 + 0.01 * col - 0.02 * row, 1e-3);
    EXPECT_NEAR(q.z(), 100 - (48 + 0.01 * col - 0.02 * row), 1e-3);
    // Three fixed-point steps bring the inverse back to well under a millimetre here.
    EXPECT_NEAR((osgb.unproject(q) - p).norm(), 0, 1e-4);
    const matrix4x4<double> lin = osgb.projectMatrix(p);
    EXPECT_NEAR((lin.transformPoint(p) - q).norm(), 0, 1e-6);
    EXPECT_THROW(osgb.project(bng.unproject({100000, 100000, 0})), vertical_datum_range);
    EXPECT_TRUE(CS::worldCrs(osgb).isGeocentric());
    EXPECT_EQ(osgb.effectiveDatum().code(), 6258);
}

}  // namespace
}  // namespace quarvel
