#include "crs/wkt2.h"

#include "crs/coordinate_system.h"
#include "crs/crs_test_tools.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace quarvel {
namespace {

using CS = CoordinateSystem;

const char* const kGeod =
    "GEODCRS[\"mine\",DATUM[\"my datum\",ELLIPSOID[\"e\",6378000,299,LENGTHUNIT[\"metre\",1]]],"
    "PRIMEM[\"Greenwich\",0]";

TEST(Wkt2, ReadsCatalogueSystemsThroughTheirIds) {
    for (const char* text :
         {"GEODCRS[\"x\",DATUM[\"wrong\",ELLIPSOID[\"e\",1,1]],ID[\"EPSG\",4326]]",
          "GEODCRS[\"x\",DATUM[\"wrong\",ELLIPSOID[\"e\",1,1]],ID[\"EPSG\",\"4326\"]]"}) {
        SCOPED_TRACE(text);
        CS s;
        ASSERT_TRUE(s.initFromWKT(text));
        EXPECT_EQ(s.authority(), "EPSG::4326");
    }
}

TEST(Wkt2, ReadsUnitsMethodsAndParameters) {
    struct Case {
        std::string text;
        bool accepted;
        int kind;
        int unit_code;
    };
    const Case cases[] = {
        {std::string(kGeod) + ",CS[ellipsoidal,2]]", true, 1, 9102},
        {std::string(kGeod) + ",CS[Cartesian,3]]", true, 2, 9001},
        {std::string(kGeod) + "]", true, 1, 9102},
        {std::string(kGeod) +
             ",CS[ellipsoidal,2],ANGLEUNIT[\"grad\",0.015707963267949],LENGTHUNIT[\"metre\",1]]",
         true,
         1,
         9001},
        {"VERTCRS[\"h\",VDATUM[\"v\"],CS[vertical,1]]", true, 4, 9001},
        {"COMPOUNDCRS[\"c\",ENGCRS[\"e\",EDATUM[\"d\"]],VERTCRS[\"h\",VDATUM[\"v\"]]]",
         false,
         0,
         0},
        {"BOUNDCRS[SOURCECRS[GEODCRS[\"x\"]]]", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CS s;
        EXPECT_EQ(s.initFromWKT(c.text), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(s.crs().kind, c.kind);
            EXPECT_EQ(s.crs().unit.code(), c.unit_code);
        }
    }

    const std::string base = std::string("BASEGEODCRS") + (kGeod + 7) + "]";
    const auto projcrs = [&base](const std::string& method, const std::string& parameters) {
        return "PROJCRS[\"p\"," + base + ",CONVERSION[\"c\",METHOD[\"" + method + "\"]," +
               parameters + "],CS[Cartesian,2],LENGTHUNIT[\"metre\",1]]";
    };
    CS tm;
    ASSERT_TRUE(tm.initFromWKT(
        projcrs("transverse MERCATOR",
                "PARAMETER[\"whatever\",15,ANGLEUNIT[\"grad\",0.0157],ID[\"EPSG\",8802]],"
                "PARAMETER[\"False easting\",500000],PARAMETER[\"X-axis translation\",3]")));
    EXPECT_EQ(tm.projectionMethod(), 12);
    EXPECT_EQ(tm.crs().projection.parameterValue(8802), 15);
    EXPECT_EQ(tm.crs().projection.parameterValue(8806), 500000);
    CS refused(std::string("EPSG::4326"));
    EXPECT_FALSE(refused.initFromWKT(projcrs("Equal Earth", "")));
    EXPECT_FALSE(refused.initFromWKT(projcrs("Transverse Mercator", "PARAMETER[\"bogus\",1]")));
    EXPECT_EQ(refused.authority(), "EPSG::4326");
}

TEST(Wkt2, WritesAndReadsBack) {
    EXPECT_EQ(WKT::toString(WKT::buildId("EPSG::4326")), "ID[\"EPSG\",4326]");
    EXPECT_EQ(WKT::toString(WKT::buildId("X::0123")), "ID[\"X\",\"0123\"]");
    EXPECT_EQ(WKT::toString(WKT::buildId("X::12a")), "ID[\"X\",\"12a\"]");
    const bool gdal = test::toolAvailable("gdalsrsinfo");
    test::TempDir dir;
    for (const char* definition : {"EPSG::4326",
                                   "EPSG::4978",
                                   "EPSG::32633",
                                   "EPSG::2204",
                                   "EPSG::5773",
                                   "EPSG::9707",
                                   "EPSG::28992"}) {
        SCOPED_TRACE(definition);
        const CS s{std::string(definition)};
        const std::string text = s.crs().wkt2();
        // Without identifiers the text must still rebuild the same system.
        std::string bare = text;
        for (std::size_t pos; (pos = bare.find(",ID[")) != std::string::npos;)
            bare.erase(pos, bare.find(']', pos) - pos + 1);
        CS back, back_bare;
        ASSERT_TRUE(back.initFromWKT(text)) << text;
        EXPECT_TRUE(back == s);
        ASSERT_TRUE(back_bare.initFromWKT(bare)) << bare;
        EXPECT_EQ(back_bare.crs().kind, s.crs().kind) << bare;
        if (s.crs().kind == 3) {
            EXPECT_EQ(back_bare.projectionMethod(), s.projectionMethod());
            for (int i = 0; i < 16; ++i)
                EXPECT_EQ(back_bare.crs().projection.parameters[static_cast<std::size_t>(i)],
                          s.crs().projection.parameters[static_cast<std::size_t>(i)]);
        }
        if (gdal) {
            { std::ofstream(dir.file("srs.wkt")) << text; }
            const std::string out =
                test::runTool("gdalsrsinfo -o wkt2 '" + dir.file("srs.wkt") + "'", "", dir.path());
            EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
        }
    }
}

}  // namespace
}  // namespace quarvel
