#include "crs/coordinate_system.h"
#include "crs/crs_test_tools.h"
#include "crs/wkt1.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace quarvel {
namespace {

using CS = CoordinateSystem;

std::string fmt(double v) {
    std::ostringstream out;
    out.precision(17);
    out << v;
    return out.str();
}

TEST(CoordinateSystemText, Proj4StringsOfWellKnownSystems) {
    struct Case {
        const char* definition;
        const char* proj4;
    };
    const Case cases[] = {
        {"EPSG::32633", "+proj=utm +zone=33 +ellps=WGS84 +datum=WGS84 +units=m"},
        {"EPSG::32733", "+proj=utm +zone=33 +south +ellps=WGS84 +datum=WGS84 +units=m"},
        {"EPSG::4326", "+proj=latlong +ellps=WGS84 +datum=WGS84"},
        {"EPSG::4978", "+proj=geocent +ellps=WGS84 +datum=WGS84 +units=m"},
        {"EPSG::28992",
         "+proj=sterea +lon_0=5.38763888888889 +lat_0=52.15616055555555 +k_0=0.9999079 "
         "+x_0=155000 +y_0=463000 +ellps=bessel +units=m"},
        {"EPSG::3857",
         "+proj=merc +lat_ts=0 +lon_0=0 +k_0=1.0 +x_0=0 +y_0=0 +a=6378137 +b=6378137 +units=m"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.definition);
        EXPECT_EQ(CS(std::string(c.definition)).proj4(), c.proj4);
    }
    // A transverse Mercator that is not UTM keeps all five parameters.
    CS::CRS tm = CS(std::string("EPSG::32633")).crs();
    tm.authority.clear();
    tm.name = "not utm";
    tm.projection.parameters[4] = 400000;
    EXPECT_EQ(CS(tm).proj4(),
              "+proj=tmerc +k_0=0.9996 +lon_0=15 +lat_0=0 +x_0=400000 +y_0=0 +ellps=WGS84 "
              "+datum=WGS84 +units=m");
    // An ellipsoid without a code is written by its axes with 16 digits.
    CS::CRS geo = CS(std::string("EPSG::4326")).crs();
    geo.authority.clear();
    geo.name = "odd";
    geo.datum = CS::Datum();
    geo.datum.kind = 1;
    geo.datum.name = "odd datum";
    geo.datum.ellipsoid.name = "odd";
    geo.datum.ellipsoid.semi_major_axis = 6400000;
    geo.datum.ellipsoid.inverse_flattening = 300;
    EXPECT_EQ(CS(geo).proj4(),
              "+proj=latlong +a=6400000 +b=" + fmt(6400000 * (1 - 1 / 300.0)).substr(0, 17));
    EXPECT_EQ(CS().proj4(), "+a=0 +b=0");
}

// Every WGS 84 UTM zone is recognised, whatever rounding its stored central meridian carries.
TEST(CoordinateSystemText, EveryUtmZoneIsRecognised) {
    for (int zone = 1; zone <= 60; ++zone) {
        SCOPED_TRACE(zone);
        EXPECT_EQ(
            CS("EPSG::" + std::to_string(32600 + zone)).proj4(),
            "+proj=utm +zone=" + std::to_string(zone) + " +ellps=WGS84 +datum=WGS84 +units=m");
        EXPECT_EQ(CS("EPSG::" + std::to_string(32700 + zone)).proj4(),
                  "+proj=utm +zone=" + std::to_string(zone) +
                      " +south +ellps=WGS84 +datum=WGS84 +units=m");
    }
}

// Each catalogue system's PROJ string, given to PROJ itself, converts points as the system does.
TEST(CoordinateSystemText, Proj4StringsAreWhatProjComputes) {
    if (!test::toolAvailable("cs2cs")) GTEST_SKIP() << "cs2cs is not installed";
    test::TempDir dir;
    struct Case {
        int code;
        double lon, lat;
    };
    const Case cases[] = {
        {3857, 10, 50},     {5514, 15.5, 49.8}, {3395, 20, 30},     {3388, 51, 42},
        {27572, 2.5, 46.5}, {2154, 3, 46.5},    {2204, -86, 36},    {3068, 13.4, 52.5},
        {32633, 15, 50},    {32733, 15, -30},   {27700, -2, 53},    {2046, 15, -28},
        {28992, 5.4, 52.1}, {5041, 20, 80},     {3031, 40, -75},    {2985, 140, -66.5},
        {3079, -85, 45},    {2056, 8, 46.8},    {2065, 15.5, 49.8}, {5513, 15.5, 49.8},
        {3005, -125, 54},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const CS projected("EPSG::" + std::to_string(c.code));
        const CS base(projected.crs().baseCRS());
        const double angle = base.crs().unit.factor;
        const double pm = base.datum().prime_meridian.longitude;
        const std::string command = "cs2cs -f %.9f " + base.proj4() + " +to " + projected.proj4();
        std::string input;
        std::vector<vector3<double>> points;
        for (double d : {-0.3, 0.0, 0.3}) {
            const double lon = c.lon + d - pm, lat = c.lat + d / 2;
            points.push_back({lon * M_PI / 180 / angle, lat * M_PI / 180 / angle, 0});
            input += fmt(lon) + " " + fmt(lat) + "\n";
        }
        const std::vector<double> out = test::numbersIn(test::runTool(command, input, dir.path()));
        ASSERT_EQ(out.size(), points.size() * 3) << command;
        const double unit = projected.crs().unit.factor;
        for (std::size_t i = 0; i < points.size(); ++i) {
            const vector3<double> ours = CS::transform(points[i], base, projected);
            EXPECT_NEAR(ours.x() * unit, out[3 * i] * unit, 1e-3) << command;
            EXPECT_NEAR(ours.y() * unit, out[3 * i + 1] * unit, 1e-3) << command;
        }
    }
}

TEST(CoordinateSystemText, DescriptionOfCompoundAndNumbers) {
    const CS compound(std::string("EPSG::4326+5773"));
    const std::string text = compound.description();
    EXPECT_EQ(text.rfind("Compound Coordinate System: WGS 84 + EGM96 height\n", 0), 0u);
    const std::size_t horizontal = text.find("Geographic Coordinate System: WGS 84 (EPSG::4326)");
    const std::size_t vertical = text.find("Vertical Coordinate System: EGM96 height (EPSG::5773)");
    ASSERT_NE(horizontal, std::string::npos);
    ASSERT_NE(vertical, std::string::npos);
    EXPECT_LT(horizontal, vertical);
    EXPECT_NE(text.find("Vertical Units: metre (EPSG::9001)"), std::string::npos);
    EXPECT_NE(text.find("Vertical Datum: EGM96 geoid (EPSG::5171)"), std::string::npos);
    EXPECT_EQ(CS().description(), "");

    CS::CRS tm = CS(std::string("EPSG::32633")).crs();
    tm.authority.clear();
    tm.name = "thirds";
    tm.projection.parameters[3] = 0.999601272;
    tm.projection.parameters[4] = 1.0 / 3;
    const std::string d = CS(tm).description();
    EXPECT_NE(d.find("    Scale factor at natural origin: 0.999601272\n"), std::string::npos);
    EXPECT_NE(d.find("    False easting: 0.333333333\n"), std::string::npos);
    EXPECT_NE(d.find("Projection Method: Transverse Mercator\n"), std::string::npos);
}

TEST(CoordinateSystemText, WorkedExampleOfTheWktWriter) {
    CS::CRS geo;
    geo.kind = 1;
    geo.name = "Geo";
    geo.datum.kind = 1;
    geo.datum.name = "Datum";
    geo.datum.ellipsoid.name = "Ell";
    geo.datum.ellipsoid.semi_major_axis = 6378137;
    geo.datum.ellipsoid.inverse_flattening = 298.257223563;
    geo.datum.prime_meridian.name = "Greenwich";
    geo.unit = CS::Unit("degree", 0.0174532925199433);
    CS::CRS p;
    p.kind = 3;
    p.name = "Example";
    p.projection.method = 12;
    p.projection.parameters = {0, 15, 0, 0.9996, 500000, 0};
    p.unit = CS::Unit("metre", 1);
    p.setBaseCRS(geo);
    EXPECT_EQ(WKT::toString(WKT::buildCRS1(p)),
              "PROJCS[\"Example\",GEOGCS[\"Geo\",DATUM[\"Datum\",SPHEROID[\"Ell\",6378137,298."
              "257223563]],PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]],"
              "PROJECTION[\"Transverse_Mercator\",AUTHORITY[\"EPSG\",\"9807\"]],PARAMETER["
              "\"latitude_of_origin\",0],PARAMETER[\"central_meridian\",15],PARAMETER["
              "\"scale_factor\",0.9996],PARAMETER[\"false_easting\",500000],PARAMETER[\"false_"
              "northing\",0],UNIT[\"metre\",1]]");
}

TEST(CoordinateSystemText, WktReadsBackEqualAndGdalAcceptsIt) {
    const bool gdal = test::toolAvailable("gdalsrsinfo");
    test::TempDir dir;
    const char* definitions[] = {
        "EPSG::4326",
        "EPSG::4978",
        "EPSG::32633",
        "EPSG::27700",
        "EPSG::2204",
        "EPSG::28992",
        "EPSG::3031",
        "EPSG::2056",
        "EPSG::3079",
        "EPSG::5514",
        "EPSG::2065",
        "EPSG::27572",
        "EPSG::3005",
        "EPSG::9707",
        "EPSG::5773",
        "LOCAL",
        "EPSG::3857",
        "EPSG::4230",
    };
    for (const char* definition : definitions) {
        SCOPED_TRACE(definition);
        const CS s{std::string(definition)};
        ASSERT_TRUE(s.isValid());
        const std::string text = s.wkt();
        CS back;
        ASSERT_TRUE(back.initFromWKT(text)) << text;
        EXPECT_TRUE(back == s) << text;
        EXPECT_EQ(back.hasToWGS84(), s.hasToWGS84());
        if (s.hasToWGS84()) {
            EXPECT_EQ(back.toWGS84().dx, s.toWGS84().dx);
        }
        // The same text without authorities identifies against the catalogue again.
        if (gdal && !s.isLocal()) {
            { std::ofstream(dir.file("srs.wkt")) << text; }
            const std::string out =
                test::runTool("gdalsrsinfo -o wkt1 '" + dir.file("srs.wkt") + "'", "", dir.path());
            EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
            EXPECT_NE(out.find("CS["), std::string::npos) << out;
        }
    }
}

TEST(CoordinateSystemText, CompoundOfTwoCodesReadsBackAsTheCatalogueCompound) {
    const CS s(std::string("EPSG::4326+5773"));
    CS back;
    ASSERT_TRUE(back.initFromWKT(s.wkt()));
    EXPECT_TRUE(back.crs().horizontalCRS() == s.crs().horizontalCRS());
    EXPECT_TRUE(back.crs().verticalCRS() == s.crs().verticalCRS());
    EXPECT_EQ(back.name(), s.name());
}

TEST(CoordinateSystemText, WktWithoutAuthoritiesIsIdentified) {
    const CS utm(std::string("EPSG::32633"));
    std::string text = utm.wkt();
    // Strip every AUTHORITY node.
    for (std::size_t pos; (pos = text.find(",AUTHORITY[")) != std::string::npos;)
        text.erase(pos, text.find(']', pos) - pos + 1);
    CS back;
    ASSERT_TRUE(back.initFromWKT(text)) << text;
    EXPECT_EQ(back.authority(), "EPSG::32633");
}

TEST(CoordinateSystemText, WktReaderVariantsAndRefusals) {
    const std::string geog =
        "GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\",6378137,298.257223563]]"
        ","
        "PRIMEM[\"Greenwich\",0],UNIT[\"Degree\",0.0174532925199433]]";
    const auto projcs = [&geog](const std::string& projection, const std::string& parameters) {
        return "PROJCS[\"p\"," + geog + ",PROJECTION[\"" + projection + "\"]," + parameters +
               "UNIT[\"Meter\",1]]";
    };
    const std::string lcc =
        "PARAMETER[\"False_Easting\",0],PARAMETER[\"False_Northing\",0],PARAMETER[\"Central_"
        "Meridian\",3],PARAMETER[\"Standard_Parallel_1\",44],PARAMETER[\"Latitude_Of_Origin\",46],";
    struct Case {
        std::string text;
        bool accepted;
        int method;
    };
    const Case cases[] = {
        {projcs("Lambert_Conformal_Conic", lcc + "PARAMETER[\"Standard_Parallel_2\",30],"),
         true,
         10},
        {projcs("Lambert_Conformal_Conic", lcc), true, 9},
        {projcs("transverse_mercator", ""), false, 0},
        {projcs(
             "Krovak",
             "PARAMETER[\"X_Scale\",-1],PARAMETER[\"Y_Scale\",1],PARAMETER[\"XY_Plane_Rotation\","
             "90],"),
         true,
         5},
        {projcs(
             "Transverse_Mercator",
             "PARAMETER[\"X_Scale\",-1],PARAMETER[\"Y_Scale\",1],PARAMETER[\"XY_Plane_Rotation\","
             "90],"),
         false,
         0},
        {projcs("Mercator_Auxiliary_Sphere", "PARAMETER[\"Auxiliary_Sphere_Type\",0],"), true, 3},
        {projcs("Mercator_Auxiliary_Sphere", "PARAMETER[\"Auxiliary_Sphere_Type\",2],"), false, 0},
        {projcs("Transverse_Mercator", "PARAMETER[\"bogus\",2],"), false, 0},
        {"COMPD_CS[\"c\",GEOCCS[\"g\",DATUM[\"d\",SPHEROID[\"s\",6378137,298]]],VERT_CS[\"v\","
         "VERT_DATUM[\"vd\",2005]]]",
         false,
         0},
        {"GEOGCS[\"broken\"", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CS s(std::string("EPSG::4326"));
        EXPECT_EQ(s.initFromWKT(c.text), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(s.projectionMethod(), c.method);
        } else {
            EXPECT_EQ(s.authority(), "EPSG::4326");
        }
    }
    // An ESRI geographic definition identifies as the catalogue's WGS 84; a text without PRIMEM
    // and UNIT gets Greenwich and degrees.
    CS esri;
    ASSERT_TRUE(esri.initFromWKT(geog));
    EXPECT_EQ(esri.authority(), "EPSG::4326");
    CS bare;
    ASSERT_TRUE(bare.initFromWKT("GEOGCS[\"x\",DATUM[\"y\",SPHEROID[\"z\",6378000,299]]]"));
    EXPECT_EQ(bare.datum().prime_meridian.code(), 8901);
    EXPECT_EQ(bare.crs().unit.code(), 9102);
    // An authority wins over the text, but a TOWGS84 inside still counts.
    CS shifted;
    ASSERT_TRUE(
        shifted.initFromWKT("GEOGCS[\"x\",DATUM[\"y\",SPHEROID[\"wrong\",1,1],TOWGS84[1,2,3]],"
                            "AUTHORITY[\"EPSG\",\"4326\"]]"));
    EXPECT_EQ(shifted.authority(), "EPSG::4326");
    EXPECT_EQ(shifted.toWGS84().dz, 3);
    EXPECT_EQ(shifted.toWGS84().rx, 0);
}

TEST(CoordinateSystemText, GeoidHeightTravelsWithTheFlag) {
    CS s(std::string("EPSG::4326+5773"));
    s.setGeoidHeight(12.5);
    CS with, without;
    ASSERT_TRUE(with.initFromWKT(s.wkt(true)));
    ASSERT_TRUE(without.initFromWKT(s.wkt(false)));
    EXPECT_TRUE(with.hasGeoidHeight());
    EXPECT_EQ(with.geoidHeight(), 12.5);
    EXPECT_FALSE(without.hasGeoidHeight());

    // A fitted system keeps its affine values.
    CS::CRS fitted;
    fitted.kind = 6;
    fitted.name = "fitted";
    fitted.projection.method = 1;
    fitted.projection.parameters[10] = 2;
    fitted.projection.parameters[12] = 100;
    fitted.projection.parameters[14] = 2;
    fitted.projection.parameters[15] = -50;
    fitted.setBaseCRS(CS(std::string("LOCAL")).crs());
    fitted.unit = fitted.baseCRS().unit;
    const CS f(fitted);
    CS f2;
    ASSERT_TRUE(f2.initFromWKT(f.wkt()));
    for (int i = 10; i < 16; ++i)
        EXPECT_NEAR(f2.crs().projection.parameters[static_cast<std::size_t>(i)],
                    fitted.projection.parameters[static_cast<std::size_t>(i)],
                    1e-12);
    EXPECT_NEAR(f.metersPerUnit({0, 0}).first, 0.5, 1e-12);
}

}  // namespace
}  // namespace quarvel

namespace quarvel {
namespace {

// Every prefix of a valid definition, and bytes flipped inside it, give a clean refusal or a
// system; the system is unchanged after a refusal.
TEST(CoordinateSystemText, DamagedDefinitionsAreRefusedCleanly) {
    const std::string texts[] = {CoordinateSystem(std::string("EPSG::2056")).wkt(),
                                 CoordinateSystem(std::string("EPSG::9707")).wkt(true),
                                 CoordinateSystem(std::string("EPSG::32633")).crs().wkt2()};
    for (const std::string& text : texts) {
        for (std::size_t n = 0; n < text.size(); n += 3) {
            CoordinateSystem s(std::string("EPSG::4326"));
            if (!s.initFromWKT(text.substr(0, n))) {
                EXPECT_EQ(s.authority(), "EPSG::4326");
            }
            std::string flipped = text;
            flipped[n] = static_cast<char>(flipped[n] ^ 0x5a);
            CoordinateSystem t(std::string("EPSG::4326"));
            if (!t.initFromWKT(flipped)) {
                EXPECT_EQ(t.authority(), "EPSG::4326");
            }
        }
    }
    std::vector<uint16_t> keys;
    std::vector<double> doubles;
    std::string ascii;
    ASSERT_TRUE(CoordinateSystem(std::string("EPSG::2204")).geoKeys(keys, doubles, ascii));
    for (std::size_t i = 0; i < keys.size(); ++i) {
        std::vector<uint16_t> damaged = keys;
        damaged[i] = static_cast<uint16_t>(damaged[i] * 7 + 12345);
        CoordinateSystem s;
        s.initFromGeoKeys(damaged, doubles, ascii);
        s.initFromGeoKeys(
            std::vector<uint16_t>(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(i)),
            doubles,
            ascii.substr(0, i % (ascii.size() + 1)));
    }
}

}  // namespace
}  // namespace quarvel
