#include "crs/epsg_catalogue.h"

#include <gtest/gtest.h>

#include <string>

namespace quarvel {
namespace {

TEST(EpsgCode, ParsesOnlyTheExactAuthorityForm) {
    struct Case {
        const char* text;
        int code;
        int or_user_defined;
    };
    const Case cases[] = {
        {"EPSG::4326", 4326, 4326},
        {"EPSG::1", 1, 1},
        {"EPSG::32766", 32766, 32766},
        {"EPSG::0", 0, 32767},
        {"EPSG::32767", 0, 32767},
        {"EPSG::4326a", 0, 32767},
        {"epsg::4326", 0, 32767},
        {"EPSG:4326", 0, 32767},
        {"EPSG::", 0, 32767},
        {"EPSG::-5", 0, 32767},
        {"EPSG::999999", 0, 32767},
        {"", 0, 32767},
        {" EPSG::4326", 0, 32767},
        {"EPSG::4326 ", 0, 32767},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(epsgCode(c.text), c.code);
        EXPECT_EQ(epsgCodeOrUserDefined(c.text), c.or_user_defined);
    }
    EXPECT_EQ(epsgAuthority(2000), "EPSG::2000");
    EXPECT_EQ(epsgAuthority(32767), "");
    EXPECT_EQ(epsgAuthority(-5), "");
    EXPECT_EQ(epsgAuthority(0), "");
}

TEST(EpsgTables, AreGroupedByTypeAndSortedByCode) {
    ASSERT_GT(kCrsTableSize, 4);
    EXPECT_STREQ(crsTable[0].name, "Local Coordinates (m)");
    EXPECT_STREQ(crsTable[1].name, "Local Coordinates (ft)");
    EXPECT_STREQ(crsTable[2].name, "Local Coordinates (ftUS)");
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(crsTable[row].type, 5);
        EXPECT_EQ(crsTable[row].code, 0);
        EXPECT_EQ(crsTable[row].datum, 0);
        EXPECT_EQ(crsTable[row].axes, row);
    }
    EXPECT_EQ(unitTable[axisTable[0].unit].code, 9001);
    EXPECT_EQ(unitTable[axisTable[1].unit].code, 9002);
    EXPECT_EQ(unitTable[axisTable[2].unit].code, 9003);

    const EpsgCrsRow& last = crsTable[kCrsTableSize - 1];
    EXPECT_STREQ(last.name, "WGS 84 + EGM96 height");
    EXPECT_EQ(last.code, 0);
    EXPECT_EQ(crsTable[last.horizontal].code, 4326);
    EXPECT_EQ(crsTable[last.vertical].code, 5773);

    // Types 0..4 follow the local rows in order, each ascending by code.
    const int order[] = {0, 1, 2, 3, 4};
    int position = 0;
    int previous_code = 0;
    for (int row = 3; row < kCrsTableSize - 1; ++row) {
        const EpsgCrsRow& r = crsTable[row];
        while (position < 5 && r.type != order[position]) {
            ++position;
            previous_code = 0;
        }
        ASSERT_LT(position, 5) << "row " << row << " out of type order";
        EXPECT_GT(r.code, previous_code) << "row " << row;
        previous_code = r.code;
        if (r.type == 2) {
            EXPECT_GE(r.code, 2000);
            EXPECT_LE(r.code, 32766);
        }
    }
    EXPECT_STREQ(datumTable[0].name, "Local Datum");
    EXPECT_EQ(datumTable[0].type, 2);
    EXPECT_EQ(datumTable[0].code, 0);
}

TEST(EpsgTables, EveryReferenceStaysInsideItsTable) {
    for (int row = 0; row < kCrsTableSize; ++row) {
        SCOPED_TRACE(row);
        const EpsgCrsRow& r = crsTable[row];
        switch (r.type) {
            case 2:
                ASSERT_GE(r.base, 0);
                ASSERT_LT(r.base, kCrsTableSize);
                EXPECT_EQ(crsTable[r.base].type, 0);
                ASSERT_GE(r.conversion, 0);
                ASSERT_LT(r.conversion, kConversionTableSize);
                break;
            case 4:
                ASSERT_GE(r.horizontal, 0);
                ASSERT_LT(r.horizontal, kCrsTableSize);
                ASSERT_GE(r.vertical, 0);
                ASSERT_LT(r.vertical, kCrsTableSize);
                EXPECT_EQ(crsTable[r.vertical].type, 3);
                break;
            default:
                ASSERT_GE(r.datum, 0);
                ASSERT_LT(r.datum, kDatumTableSize);
                break;
        }
        if (r.type != 4) {
            ASSERT_GE(r.axes, 0);
            ASSERT_LT(r.axes, kAxisTableSize);
            ASSERT_GE(axisTable[r.axes].unit, 0);
            ASSERT_LT(axisTable[r.axes].unit, kUnitTableSize);
        }
    }
    for (int row = 1; row < kDatumTableSize; ++row) {
        const EpsgDatumRow& d = datumTable[row];
        if (d.type == 0) {
            ASSERT_GE(d.ellipsoid, 0);
            ASSERT_LT(d.ellipsoid, kEllipsoidTableSize);
            ASSERT_GE(d.prime_meridian, 0);
            ASSERT_LT(d.prime_meridian, kPrimeMeridianTableSize);
        }
    }
    for (int row = 0; row < kConversionTableSize; ++row) {
        const EpsgConversionRow& c = conversionTable[row];
        EXPECT_GT(methodIndexByOrdinal(c.method_ordinal), 0);
        EXPECT_EQ(unitTable[c.angular_unit].type, 1);
        EXPECT_EQ(unitTable[c.linear_unit].type, 0);
    }
    for (int row = 0; row < kToWGS84TableSize; ++row) {
        ASSERT_GE(toWGS84Table[row].datum, 1);
        ASSERT_LT(toWGS84Table[row].datum, kDatumTableSize);
        ASSERT_LT(toWGS84Table[row].area, kAreaTableSize);
    }
}

TEST(EpsgTables, HoldTheKnownValuesOfWellKnownEntries) {
    const int bng = crsRowByCode(27700);
    ASSERT_GE(bng, 0);
    EXPECT_STREQ(crsTable[bng].name, "OSGB36 / British National Grid");
    const EpsgConversionRow& tm = conversionTable[crsTable[bng].conversion];
    EXPECT_EQ(kEpsgMethodOrdinals[tm.method_ordinal], 9807);
    EXPECT_DOUBLE_EQ(tm.values[0], 49.0);  // latitude of natural origin
    EXPECT_DOUBLE_EQ(tm.values[1], -2.0);
    EXPECT_DOUBLE_EQ(tm.values[2], 0.9996012717);
    EXPECT_DOUBLE_EQ(tm.values[3], 400000.0);
    EXPECT_DOUBLE_EQ(tm.values[4], -100000.0);
    EXPECT_EQ(unitTable[tm.angular_unit].code, 9102);
    EXPECT_EQ(unitTable[tm.linear_unit].code, 9001);

    const int wgs84 = ellipsoidRowByCode(7030);
    ASSERT_GE(wgs84, 0);
    EXPECT_STREQ(ellipsoidTable[wgs84].name, "WGS 84");
    EXPECT_DOUBLE_EQ(ellipsoidTable[wgs84].semi_major_axis, 6378137.0);
    EXPECT_DOUBLE_EQ(ellipsoidTable[wgs84].inverse_flattening, 298.257223563);

    EXPECT_EQ(primeMeridianRowByCode(8901), 0);
    EXPECT_STREQ(primeMeridianTable[0].name, "Greenwich");
    const int paris = primeMeridianRowByCode(8903);
    ASSERT_GE(paris, 0);
    EXPECT_STREQ(primeMeridianTable[paris].name, "Paris");
    EXPECT_NEAR(primeMeridianTable[paris].longitude, 2.33722917, 1e-8);
    EXPECT_EQ(primeMeridianRowByCode(8900), -1);

    // The datum behind 4326 carries its plain name, which WKT files use.
    EXPECT_STREQ(datumTable[crsTable[crsRowByCode(4326)].datum].name, "World Geodetic System 1984");
    EXPECT_EQ(crsRowByCode(0), -1);
    EXPECT_EQ(crsRowByCode(-3), -1);
    EXPECT_EQ(unitRowByCode(9102), 50);
    EXPECT_EQ(unitRowByCode(9122), 59);
}

TEST(EpsgTables, SexagesimalParametersBecomeDegrees) {
    // Amersfoort / RD New stores its origin in sexagesimal degrees (52°09'22.178", 5°23'15.5").
    const int rd = crsRowByCode(28992);
    ASSERT_GE(rd, 0);
    const EpsgConversionRow& c = conversionTable[crsTable[rd].conversion];
    EXPECT_EQ(unitTable[c.angular_unit].code, 9102);
    EXPECT_NEAR(c.values[0], 52.0 + 9.0 / 60 + 22.178 / 3600, 1e-9);
    EXPECT_NEAR(c.values[1], 5.0 + 23.0 / 60 + 15.5 / 3600, 1e-9);
}

TEST(EpsgMethods, MapBetweenCodesIndexesOrdinalsAndNames) {
    EXPECT_EQ(methodIndexByCode(9624), 1);
    EXPECT_EQ(methodIndexByCode(9807), 12);
    EXPECT_EQ(methodIndexByCode(9830), 22);
    EXPECT_EQ(methodIndexByCode(1234), 0);
    EXPECT_EQ(methodCodeByIndex(20), 9826);
    EXPECT_EQ(methodCodeByIndex(0), 0);
    EXPECT_EQ(methodCodeByIndex(23), 0);
    EXPECT_EQ(methodIndexByOrdinal(8), 20);
    EXPECT_EQ(methodIndexByOrdinal(14), 21);
    EXPECT_EQ(methodIndexByOrdinal(19), 19);
    EXPECT_EQ(methodIndexByOrdinal(20), 0);
    EXPECT_EQ(methodCodeByName("transverse mercator"), 9807);
    EXPECT_EQ(methodCodeByName("Transverse_Mercator"), 0);
    EXPECT_EQ(parameterCodeByName("FALSE EASTING"), 8806);
    EXPECT_EQ(parameterCodeByName("False_Easting"), 0);
    EXPECT_EQ(methodParameterCodes(9802), (std::vector<int>{8821, 8822, 8823, 8824, 8826, 8827}));
    EXPECT_TRUE(methodParameterCodes(9999).empty());
    EXPECT_EQ(unitAbbreviation(9003), "ft");
    EXPECT_EQ(unitAbbreviation(9103), "");
    EXPECT_EQ(unitAbbreviation(4242), "");
}

TEST(EpsgAliases, ReplaceOnlyWholeExactNames) {
    EXPECT_EQ(applyDatumAlias("D_WGS_1984"), "World Geodetic System 1984");
    EXPECT_EQ(applyDatumAlias("d_wgs_1984"), "d_wgs_1984");
    EXPECT_EQ(applyGeographicAlias("GCS_WGS_1984"), "WGS 84");
    EXPECT_EQ(applyProjectedAlias("JGD_2011_Japan_Zone_9"),
              "JGD2011 / Japan Plane Rectangular CS IX");
    EXPECT_EQ(applyProjectedAlias("JGD_2000_Japan_Zone_19"),
              "JGD2000 / Japan Plane Rectangular CS XIX");
    EXPECT_EQ(applyProjectedAlias("JGD_2000_Japan_Zone_20"), "JGD_2000_Japan_Zone_20");
    EXPECT_EQ(applyProjectedAlias("S_JTSK_Krovak_East_North"), "S-JTSK / Krovak East North");
}

TEST(FindToWGS84, PrefersCurrentWideAccurateLaterRows) {
    EXPECT_EQ(findToWGS84Row(0), -1);
    EXPECT_EQ(findToWGS84Row(6326), -1);  // WGS 84 itself has no shift to WGS 84

    // OSGB36 has several shifts; the chosen one must be the best under the ordering.
    const int chosen = findToWGS84Row(6277);
    ASSERT_GE(chosen, 0);
    const EpsgToWGS84Row& best = toWGS84Table[chosen];
    EXPECT_EQ(datumTable[best.datum].code, 6277);
    auto extent = [](const EpsgToWGS84Row& t) {
        if (t.area < 0) return 0.0;
        const EpsgAreaRow& a = areaTable[t.area];
        double w = a.east - a.west;
        if (w < 0) w += 360.0;
        return w * (a.north - a.south);
    };
    for (int row = 0; row < kToWGS84TableSize; ++row) {
        const EpsgToWGS84Row& t = toWGS84Table[row];
        if (row == chosen || datumTable[t.datum].code != 6277) continue;
        SCOPED_TRACE(t.name);
        if (t.deprecated != best.deprecated) {
            EXPECT_LT(best.deprecated, t.deprecated);
        } else if (extent(t) != extent(best)) {
            EXPECT_GT(extent(best), extent(t));
        } else {
            const double a = best.accuracy == 0 ? 1e10 : best.accuracy;
            const double b = t.accuracy == 0 ? 1e10 : t.accuracy;
            EXPECT_TRUE(a < b || (a == b && chosen > row));
        }
    }
}

}  // namespace
}  // namespace quarvel
