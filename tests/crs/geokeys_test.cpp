#include "crs/coordinate_system.h"
#include "crs/crs_test_tools.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace quarvel {
namespace {

using CS = CoordinateSystem;

struct Directory {
    std::vector<uint16_t> keys;
    std::vector<double> doubles;
    std::string ascii;
};

Directory keysOf(const CS& s) {
    Directory d;
    EXPECT_TRUE(s.geoKeys(d.keys, d.doubles, d.ascii));
    return d;
}

// The value field of a key, or -1.
int keyValue(const Directory& d, int key) {
    for (std::size_t i = 4; i + 4 <= d.keys.size(); i += 4)
        if (d.keys[i] == key) return d.keys[i + 3];
    return -1;
}

TEST(GeoKeys, WritesGeographicWgs84) {
    const Directory d = keysOf(CS(std::string("EPSG::4326")));
    ASSERT_GE(d.keys.size(), 4u);
    EXPECT_EQ(d.keys[3], 14);
    EXPECT_EQ(d.keys.size(), 4u + 14 * 4);
    EXPECT_EQ(keyValue(d, 1024), 2);
    EXPECT_EQ(keyValue(d, 1025), 1);
    EXPECT_EQ(keyValue(d, 2048), 4326);
    EXPECT_EQ(keyValue(d, 2050), 6326);
    EXPECT_EQ(keyValue(d, 2051), 8901);
    EXPECT_EQ(keyValue(d, 2056), 7030);
    EXPECT_EQ(keyValue(d, 4099), 9001);
    EXPECT_EQ(d.doubles.size(), 11u);
    EXPECT_EQ(d.doubles[1], 6378137);
    EXPECT_EQ(d.doubles[2], 298.257223563);
    EXPECT_EQ(d.ascii, "WGS 84|");
}

TEST(GeoKeys, WritesProjectedUtmWithItsCodeAndParameters) {
    const Directory d = keysOf(CS(std::string("EPSG::32633")));
    EXPECT_EQ(d.keys[3], 25);
    EXPECT_EQ(keyValue(d, 1024), 1);
    EXPECT_EQ(keyValue(d, 3072), 32633);
    EXPECT_EQ(keyValue(d, 3074), 16033);
    EXPECT_EQ(keyValue(d, 3075), 1);
    EXPECT_EQ(keyValue(d, 3076), 9001);
    EXPECT_EQ(keyValue(d, 2048), 4326);
    EXPECT_EQ(d.doubles.size(), 17u);
    EXPECT_EQ(d.ascii, "WGS 84|WGS 84 / UTM zone 33N|");
    // Keys are in ascending order.
    for (std::size_t i = 8; i + 4 <= d.keys.size(); i += 4) EXPECT_LT(d.keys[i - 4], d.keys[i]);
}

TEST(GeoKeys, CatalogueSystemsReadBackEqual) {
    for (const char* definition : {"EPSG::4326",
                                   "EPSG::32633",
                                   "EPSG::27700",
                                   "EPSG::2204",
                                   "EPSG::28992",
                                   "EPSG::3031",
                                   "EPSG::2056",
                                   "EPSG::27572",
                                   "EPSG::4230"}) {
        SCOPED_TRACE(definition);
        const CS s{std::string(definition)};
        const Directory d = keysOf(s);
        CS back;
        ASSERT_TRUE(back.initFromGeoKeys(d.keys, d.doubles, d.ascii));
        EXPECT_TRUE(back == s);
    }
    // A compound system reads back as its horizontal part.
    const Directory c = keysOf(CS(std::string("EPSG::32633+5773")));
    CS back;
    ASSERT_TRUE(back.initFromGeoKeys(c.keys, c.doubles, c.ascii));
    EXPECT_EQ(back.authority(), "EPSG::32633");
}

TEST(GeoKeys, UserDefinedSystemsAreRebuiltAndIdentified) {
    // Without a usable code the keys are rebuilt from their parameters.
    CS::CRS utm = CS(std::string("EPSG::32633")).crs();
    utm.authority = "EPSG::102633";
    const Directory d = keysOf(CS(utm));
    EXPECT_EQ(keyValue(d, 3072), 32767);
    EXPECT_EQ(keyValue(d, 3074), 32767);
    CS back;
    ASSERT_TRUE(back.initFromGeoKeys(d.keys, d.doubles, d.ascii));
    EXPECT_EQ(back.authority(), "EPSG::32633");

    // A user-defined system in US survey feet keeps its false easting in feet.
    CS::CRS feet = CS(std::string("EPSG::2204")).crs();
    feet.authority.clear();
    feet.name = "my feet";
    feet.projection.parameters[4] = 1234567;
    const Directory f = keysOf(CS(feet));
    ASSERT_TRUE(back.initFromGeoKeys(f.keys, f.doubles, f.ascii));
    EXPECT_EQ(back.name(), "my feet");
    EXPECT_EQ(back.crs().unit.code(), 9003);
    EXPECT_EQ(back.crs().projection.parameters[4], 1234567);

    // Oblique Mercator variant B reads back as variant A without its centre offsets.
    CS::CRS swiss = CS(std::string("EPSG::2056")).crs();
    swiss.authority = "";
    swiss.name = "swiss copy";
    const Directory s = keysOf(CS(swiss));
    ASSERT_TRUE(back.initFromGeoKeys(s.keys, s.doubles, s.ascii));
    EXPECT_EQ(back.projectionMethod(), 16);
    EXPECT_EQ(back.crs().projection.parameters[4], 0);
}

TEST(GeoKeys, ReadsOtherSoftwaresDirectories) {
    struct Case {
        const char* name;
        std::vector<uint16_t> keys;
        std::vector<double> doubles;
        std::string ascii;
        bool accepted;
        const char* authority;
    };
    const std::string esri =
        "ESRI PE String = GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\","
        "6378137,298.257223563]],PRIMEM[\"Greenwich\",0],UNIT[\"Degree\",0.0174532925199433]]|";
    const Case cases[] = {
        {"projected code only",
         {1, 1, 0, 2, 1024, 0, 1, 1, 3072, 0, 1, 32633},
         {},
         "",
         true,
         "EPSG::32633"},
        {"too short", {1, 1, 0}, {}, "", false, ""},
        {"geocentric", {1, 1, 0, 2, 1024, 0, 1, 3, 2048, 0, 1, 4326}, {}, "", true, ""},
        {"ESRI citation",
         {1, 1, 0, 2, 1024, 0, 1, 2, 1026, 34737, static_cast<uint16_t>(esri.size()), 0},
         {},
         esri,
         true,
         "EPSG::4326"},
        {"text past the end",
         {1, 1, 0, 2, 1024, 0, 1, 2, 1026, 34737, 500, 0},
         {},
         "short|",
         false,
         ""},
        {"double past the end",
         {1, 1, 0, 3, 1024, 0, 1, 2, 2056, 0, 1, 7030, 2054, 34736, 1, 40},
         {1.0},
         "",
         false,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CS s(std::string("LOCAL"));
        EXPECT_EQ(s.initFromGeoKeys(c.keys, c.doubles, c.ascii), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(s.authority(), c.authority);
        } else {
            EXPECT_TRUE(s.isLocal());
        }
    }
}

TEST(GeoKeys, CitationsAndDatumShifts) {
    std::map<std::string, std::string> map;
    parseCitation("GCS Name = GCS_WGS_1984|Datum = D_WGS_1984|Primem = Greenwich|loose|", map);
    EXPECT_EQ(map["GCS Name"], "GCS_WGS_1984");
    EXPECT_EQ(map["Datum"], "D_WGS_1984");
    EXPECT_EQ(map.count("loose"), 0u);

    // A user-defined geographic system with seven shift values.
    const std::string ascii = "GCS Name = my geo|Datum = my datum|Primem = Greenwich|";
    std::vector<uint16_t> keys = {1,
                                  1,
                                  0,
                                  6,
                                  1024,
                                  0,
                                  1,
                                  2,
                                  2049,
                                  34737,
                                  static_cast<uint16_t>(ascii.size()),
                                  0,
                                  2054,
                                  0,
                                  1,
                                  9102,
                                  2057,
                                  34736,
                                  1,
                                  0,
                                  2059,
                                  34736,
                                  1,
                                  1,
                                  2062,
                                  34736,
                                  7,
                                  2};
    std::vector<double> doubles = {6378000, 299, 10, 20, 30, 1, 2, 3, 4};
    CS s;
    ASSERT_TRUE(s.initFromGeoKeys(keys, doubles, ascii));
    EXPECT_EQ(s.name(), "my geo");
    EXPECT_EQ(s.datum().name, "my datum");
    EXPECT_EQ(s.datum().prime_meridian.code(), 8901);
    EXPECT_TRUE(s.hasToWGS84());
    EXPECT_EQ(s.toWGS84().dx, 10);
    EXPECT_EQ(s.toWGS84().ds, 4);
    keys.back() = 3;
    keys[keys.size() - 2] = 6;
    doubles.resize(9);
    CS six;
    ASSERT_TRUE(six.initFromGeoKeys(keys, doubles, ascii));
    EXPECT_FALSE(six.hasToWGS84());
}

// A one-pixel GeoTIFF carrying the keys, for the outside readers.
void writeGeoTiff(const std::string& path, const CS& s) {
    const Directory d = keysOf(s);
    const std::vector<test::TiffTag> tags = {
        test::tiffLongs(256, {1}),
        test::tiffLongs(257, {1}),
        test::tiffShorts(258, {8}),
        test::tiffShorts(259, {1}),
        test::tiffShorts(262, {1}),
        test::tiffShorts(277, {1}),
        test::tiffLongs(278, {1}),
        test::tiffLongs(279, {1}),
        test::tiffDoubles(33550, {1, 1, 0}),
        test::tiffDoubles(33922, {0, 0, 0, 500000, 5000000, 0}),
        test::tiffShorts(34735, d.keys),
        test::tiffDoubles(34736, d.doubles),
        test::tiffAscii(34737, d.ascii),
    };
    test::writeTiff(path, tags, 273, {{7}});
}

TEST(GeoKeys, OutsideReadersSeeTheSameSystem) {
    const bool gdal = test::toolAvailable("gdalinfo");
    const bool listgeo = test::toolAvailable("listgeo");
    if (!gdal && !listgeo) GTEST_SKIP() << "neither gdalinfo nor listgeo is installed";
    test::TempDir dir;
    struct Case {
        const char* name;
        CS system;
        const char* gdal_text;     // expected in gdalinfo's output
        const char* listgeo_text;  // expected in listgeo's output
    };
    CS::CRS above = CS(std::string("EPSG::32633")).crs();
    above.authority = "EPSG::102633";
    above.name = "UTM 33 under a code past the GeoTIFF range";
    CS::CRS feet = CS(std::string("EPSG::2204")).crs();
    feet.authority.clear();
    feet.name = "my feet";
    const Case cases[] = {
        {"4326", CS(std::string("EPSG::4326")), "ID[\"EPSG\",4326]]", "GCS_WGS_84"},
        {"32633", CS(std::string("EPSG::32633")), "ID[\"EPSG\",32633]]", "PCS_WGS84_UTM_zone_33N"},
        {"above",
         CS(above),
         "PARAMETER[\"Longitude of natural origin\",15",
         "ProjNatOriginLongGeoKey"},
        {"feet", CS(feet), "\"Easting at false origin\",2000000", "ProjFalseOriginEastingGeoKey"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string(c.name) + ".tif");
        writeGeoTiff(path, c.system);
        if (gdal) {
            const std::string out = test::runTool("gdalinfo '" + path + "'", "", dir.path());
            EXPECT_NE(out.find(c.gdal_text), std::string::npos) << out;
            EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
        }
        if (listgeo) {
            const std::string out = test::runTool("listgeo '" + path + "'", "", dir.path());
            EXPECT_NE(out.find(c.listgeo_text), std::string::npos) << out;
            EXPECT_EQ(out.find("rror"), std::string::npos) << out;
        }
    }
}

}  // namespace
}  // namespace quarvel
