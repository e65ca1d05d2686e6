#include "crs/coordinate_system.h"

#include "core/exceptions.h"
#include "crs/epsg_catalogue.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>

namespace quarvel {
namespace {

using CS = CoordinateSystem;

CS::CRS catalogueCRS(int code) {
    return CS::CRS(crsRowByCode(code));
}

TEST(CoordinateSystem, DefaultAndInstalledRecord) {
    CS s;
    EXPECT_FALSE(s.isValid());
    EXPECT_FALSE(s.isGeographic());
    EXPECT_FALSE(s.hasGeoidHeight());
    EXPECT_EQ(s.geoid(), -1);
    s.setCRS(catalogueCRS(4326));
    EXPECT_TRUE(s.isGeographic());
    EXPECT_TRUE(s.hasGeoidHeight());
    EXPECT_EQ(s.geoidHeight(), 0);
    EXPECT_EQ(s.geoid(), -1);
    EXPECT_EQ(s.crs().verticalCRS().kind, 0);
}

TEST(CoordinateSystem, CatalogueRecordsHoldTheirUnits) {
    const CS::CRS bng = catalogueCRS(27700);
    ASSERT_EQ(bng.kind, 3);
    EXPECT_EQ(bng.projection.method, 12);
    EXPECT_NEAR(bng.projection.parameters[0], 49, 1e-12);
    EXPECT_NEAR(bng.projection.parameters[1], -2, 1e-12);
    EXPECT_NEAR(bng.projection.parameters[4], 400000, 1e-6);
    EXPECT_NEAR(bng.projection.parameters[5], -100000, 1e-6);
    // A projected row in US survey feet keeps its false easting in feet.
    const CS::CRS tennessee = catalogueCRS(2204);
    EXPECT_EQ(tennessee.unit.code(), 9003);
    EXPECT_NEAR(tennessee.projection.parameters[4], 2000000, 1e-4);
    // Lambert 2SP fills the false-origin and parallel slots and leaves the scale slot empty.
    const CS::CRS lambert93 = catalogueCRS(2154);
    EXPECT_EQ(lambert93.projection.method, 10);
    EXPECT_EQ(lambert93.projection.parameters[3], 0);
    EXPECT_NEAR(lambert93.projection.parameters[6], 49, 1e-12);
    EXPECT_NEAR(lambert93.projection.parameters[7], 44, 1e-12);
}

TEST(CoordinateSystem, RecordsFromCodes) {
    CS::PrimeMeridian pm;
    EXPECT_TRUE(pm.fromCode(8901));
    EXPECT_EQ(pm.name, "Greenwich");
    EXPECT_EQ(pm.row, 0);
    EXPECT_TRUE(pm.fromCode(8903));
    EXPECT_EQ(pm.name, "Paris");
    EXPECT_FALSE(pm.fromCode(8900));
    EXPECT_EQ(pm.name, "Paris");
    EXPECT_EQ(crsRowByCode(0), -1);
}

TEST(CoordinateSystem, IdentifiesHandMadeRecords) {
    CS::Unit meter("Meter", 1);
    meter.identify();
    EXPECT_EQ(meter.code(), 9001);
    CS::Unit degree("degree", 0.0174532925199433);
    degree.identify();
    EXPECT_EQ(degree.code(), 9102);

    CS::Ellipsoid wgs;
    wgs.name = "WGS_1984";
    wgs.semi_major_axis = 6378137;
    wgs.inverse_flattening = 298.257223563;
    CS::Ellipsoid off = wgs;
    off.inverse_flattening = 298.3;
    wgs.identify();
    off.identify();
    EXPECT_EQ(wgs.code(), 7030);
    EXPECT_EQ(wgs.name, "WGS 84");
    EXPECT_EQ(off.code(), 0);

    CS::CRS geographic;
    geographic.kind = 1;
    geographic.name = "GCS_WGS_1984";
    geographic.datum.kind = 1;
    geographic.datum.name = "D_WGS_1984";
    geographic.datum.ellipsoid = off;
    geographic.datum.ellipsoid.inverse_flattening = 298.257223563;
    geographic.datum.prime_meridian.fromCode(8901);
    geographic.unit = degree;
    CS::CRS unidentified_unit = geographic;
    unidentified_unit.unit = CS::Unit("degree", 0.017);
    geographic.identify();
    unidentified_unit.identify();
    EXPECT_EQ(geographic.authority, "EPSG::4326");
    EXPECT_EQ(unidentified_unit.authority, "");
}

TEST(CoordinateSystem, EqualityFollowsAuthorities) {
    CS::CRS a = catalogueCRS(4326);
    CS::CRS b = a;
    b.name = "renamed";
    EXPECT_TRUE(a == b);
    CS::CRS c = a;
    c.authority = "EPSG::4258";
    EXPECT_FALSE(a == c);
    CS::CRS d = a;
    d.authority.clear();
    EXPECT_FALSE(a == d);
    EXPECT_FALSE(d == a);
    CS s1(a), s2(a);
    CS::ToWGS84 shift;
    shift.dx = 5;
    s2.setToWGS84(shift);
    s2.setGeoid(3);
    EXPECT_TRUE(s1 == s2);
}

TEST(CoordinateSystem, CopiesAreDeep) {
    auto source = std::make_unique<CS>(std::string("EPSG::4326+5773"));
    ASSERT_TRUE(source->isCompound());
    CS copy = *source;
    source.reset();
    EXPECT_EQ(copy.crs().horizontalCRS().authority, "EPSG::4326");
    EXPECT_EQ(copy.crs().verticalCRS().authority, "EPSG::5773");
    const CS& self = copy;
    copy = self;
    EXPECT_EQ(copy.name(), "WGS 84 + EGM96 height");
}

TEST(CoordinateSystem, DefinitionStrings) {
    struct Case {
        const char* text;
        bool accepted;
        const char* name;
        const char* authority;
    };
    const Case cases[] = {
        {"LOCAL", true, "Local Coordinates (m)", ""},
        {"local", false, "", ""},
        {"LOCAL ", false, "", ""},
        {"EPSG::4326", true, "WGS 84", "EPSG::4326"},
        {"EPSG::4326+5773", true, "WGS 84 + EGM96 height", ""},
        {"EPSG::4326+EPSG::5773", false, "", ""},
        {"EPSG::5773+4326", false, "", ""},
        {"EPSG::4978+5773", false, "", ""},
        {"EPSG::999999", false, "", ""},
        {"EPSG::", false, "", ""},
        {"EPSG::9707", true, "WGS 84 + EGM96 height", "EPSG::9707"},
        {"garbage", false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CS s;
        EXPECT_EQ(s.init(c.text), c.accepted);
        EXPECT_EQ(s.isValid(), c.accepted);
        EXPECT_EQ(s.name(), c.name);
        EXPECT_EQ(s.authority(), c.authority);
    }
    CS wgs(std::string("EPSG::4326"));
    EXPECT_TRUE(wgs.hasToWGS84());
    EXPECT_EQ(wgs.toWGS84().dx, 0);
    EXPECT_EQ(wgs.geoid(), -1);
    CS local(std::string("LOCAL"));
    EXPECT_TRUE(local.isLocal());
    EXPECT_EQ(local.unit().code(), 9001);
}

TEST(CoordinateSystem, ReinitialisingAsCompoundStartsFresh) {
    CS s(std::string("EPSG::4326"));
    ASSERT_TRUE(s.hasGeoidHeight());
    ASSERT_TRUE(s.init("EPSG::4326+5773"));
    // No grid is registered for EGM96 here: the heights must not be taken as ellipsoidal.
    EXPECT_FALSE(s.hasGeoidHeight());
    EXPECT_EQ(s.geoid(), -1);
    EXPECT_THROW(s.project({6378137, 0, 0}), vertical_datum_missing);
    EXPECT_THROW(s.unproject({0, 0, 0}), vertical_datum_missing);
    CS t(std::string("EPSG::4326"));
    ASSERT_TRUE(t.init("EPSG::9707"));
    EXPECT_FALSE(t.hasGeoidHeight());
}

TEST(CoordinateSystem, LoadsDefinitionFiles) {
    test::TempDir dir;
    const std::string one_line = CS(std::string("EPSG::27700")).wkt();
    std::string broken;
    for (char ch : one_line) {
        broken += ch;
        if (ch == ',' || ch == '[') broken += "\n";
    }
    {
        std::ofstream(dir.file("bng.prj")) << broken;
        std::ofstream(dir.file("bad.prj")) << "not a definition";
    }
    CS s;
    s.load(dir.file("bng.prj"));
    EXPECT_EQ(s.authority(), "EPSG::27700");
    CS keep(std::string("EPSG::4326"));
    try {
        keep.load(dir.file("missing.prj"));
        FAIL();
    } catch (const file_io_error& e) {
        EXPECT_EQ(std::string(e.what()), "Can't open file: " + dir.file("missing.prj"));
    }
    try {
        keep.load(dir.file("bad.prj"));
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Unsupported coordinate system");
    }
    EXPECT_EQ(keep.authority(), "EPSG::4326");
}

TEST(CoordinateSystem, DatumShiftsAndUnits) {
    CS ed50(std::string("EPSG::4230"));
    EXPECT_TRUE(ed50.hasToWGS84());
    EXPECT_FALSE(ed50.toWGS84().name.empty());
    CS::ToWGS84 none;
    EXPECT_FALSE(findToWGS84(99999, none));
    EXPECT_TRUE(CS::datumTransformations(99999).empty());
    EXPECT_FALSE(CS::datumTransformations(6230).empty());

    CS vertical(std::string("EPSG::5773"));
    EXPECT_FALSE(vertical.updateToWGS84());
    EXPECT_FALSE(vertical.hasToWGS84());

    CS wgs(std::string("EPSG::4326")), utm(std::string("EPSG::32633"));
    EXPECT_TRUE(CS::canTransform(wgs, utm));
    CS::CRS own = catalogueCRS(4326);
    own.authority.clear();
    own.row = -1;
    own.name = "mine";
    own.datum.authority.clear();
    own.datum.row = -1;
    own.datum.name = "my datum";
    const CS custom(own);
    EXPECT_FALSE(custom.hasDatumTransformation());
    EXPECT_FALSE(CS::canTransform(custom, wgs));
    EXPECT_TRUE(CS::canTransform(custom, custom));

    CS::CRS grads = catalogueCRS(4326);
    grads.unit = unitByCode(9105);
    const CS g(grads);
    EXPECT_EQ(g.horizontalUnits().code(), 9102);
    EXPECT_EQ(g.verticalUnits().code(), 9001);
}

TEST(CoordinateSystem, HelmertAndTopocentricMatrices) {
    CS::ToWGS84 t;
    EXPECT_EQ(t.matrix(), matrix4x4<double>::identityMatrix());
    t.ds = 10;
    EXPECT_DOUBLE_EQ(t.matrix()(0, 0), 1.00001);
    t.ds = 0;
    t.rx = 1;
    EXPECT_NEAR(t.matrix()(1, 2), -4.8481368e-6, 1e-13);
    const matrix4x4<double> m = topocentricMatrix(CS(std::string("EPSG::4326")).datum(), 0, 0, 0);
    const vector3<double> origin = m.transformPoint({6378137, 0, 0});
    EXPECT_NEAR(origin.norm(), 0, 1e-6);
    const vector3<double> up = m.transformPoint({6378138, 0, 0});
    EXPECT_NEAR(up.z(), 1, 1e-9);
    const vector3<double> north = m.transformPoint({6378137, 0, 1});
    EXPECT_NEAR(north.y(), 1, 1e-9);
    EXPECT_NEAR(north.x(), 0, 1e-9);
}

TEST(CoordinateSystem, SouthOrientationOfCompoundKrovak) {
    CS krovak, north;
    ASSERT_TRUE(krovak.init("EPSG::5513+5705"));
    ASSERT_TRUE(north.init("EPSG::5514+5705"));
    EXPECT_TRUE(krovak.isSouthOrientated());
    EXPECT_FALSE(north.isSouthOrientated());
}

TEST(CoordinateSystem, ListsTheCatalogueAndRegisteredSystems) {
    const auto all = CS::allSystems();
    ASSERT_EQ(all.size(), static_cast<std::size_t>(kCrsTableSize));
    EXPECT_EQ(all.front().name(), "Local Coordinates (m)");
    CS::registerPredefined(CS());
    CS mine(std::string("EPSG::4326"));
    mine.setName("registered");
    CS::registerPredefined(mine);
    const auto more = CS::allSystems();
    ASSERT_EQ(more.size(), all.size() + 1);
    EXPECT_TRUE(more.back().isPredefined());
    EXPECT_EQ(more.back().name(), "registered");
}

}  // namespace
}  // namespace quarvel
