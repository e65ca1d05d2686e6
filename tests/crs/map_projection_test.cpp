#include "core/exceptions.h"
#include "crs/coordinate_system.h"
#include "crs/crs_test_tools.h"
#include "crs/epsg_catalogue.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace quarvel {
namespace {

using CS = CoordinateSystem;

// Whether the catalogue lists the first axis of a system as northing or southing (PROJ then
// reads and writes that axis first).
bool firstAxisNorthSouth(const CS& s) {
    const int row = s.crs().row;
    if (row < 0) return false;
    const int axes = crsTable[row].axes;
    if (axes < 0) return false;
    const int o = axisTable[axes].axes[0].orientation;
    return o == 0 || o == 1;
}

struct ProjectionCase {
    int code;         // projected system
    double lon, lat;  // a point near the middle of its area, Greenwich degrees
    double spread;    // degrees around it
};

// One system per projection method of the catalogue, several in other units or on other prime
// meridians.
const ProjectionCase kCases[] = {
    {3857, 10, 50, 20},        // Pseudo Mercator
    {5514, 15.5, 49.8, 1},     // Krovak (North Orientated)
    {3395, 20, 30, 20},        // Mercator (variant A)
    {3388, 51, 42, 2},         // Mercator (variant B)
    {27572, 2.5, 46.5, 1},     // Lambert 1SP, Paris meridian, grads
    {2154, 3, 46.5, 3},        // Lambert 2SP
    {2204, -86, 36, 1},        // Lambert 2SP in US survey feet
    {3068, 13.4, 52.5, 0.2},   // Cassini-Soldner
    {2314, -61.3, 10.5, 0.3},  // Cassini-Soldner in Clarke's feet
    {32633, 15, 50, 2},        // Transverse Mercator
    {27700, -2, 53, 2},        // Transverse Mercator with a false origin
    {2046, 15, -28, 1},        // Transverse Mercator (South Orientated)
    {28992, 5.4, 52.1, 1},     // Oblique Stereographic
    {5041, 20, 80, 5},         // Polar Stereographic (variant A)
    {3031, 40, -75, 5},        // Polar Stereographic (variant B)
    {3079, -85, 45, 1.5},      // Hotine Oblique Mercator (variant A)
    {2056, 8, 46.8, 1},        // Hotine Oblique Mercator (variant B)
    {2065, 15.5, 49.8, 1},     // Krovak, Ferro meridian
    {3005, -125, 54, 4},       // Albers Equal Area
};

std::string fmt(double v) {
    std::ostringstream out;
    out.precision(17);
    out << v;
    return out.str();
}

TEST(MapProjections, AgreeWithProjOnEveryMethod) {
    if (!test::toolAvailable("cs2cs")) GTEST_SKIP() << "cs2cs is not installed";
    test::TempDir dir;
    for (const ProjectionCase& c : kCases) {
        SCOPED_TRACE(c.code);
        const CS projected("EPSG::" + std::to_string(c.code));
        ASSERT_TRUE(projected.isProjected());
        const CS base(projected.crs().baseCRS());
        const int base_code = projected.crs().baseCRS().code();
        const double unit = projected.crs().unit.factor;
        const double angle = base.crs().unit.factor;
        const double pm = base.datum().prime_meridian.longitude;
        const bool base_swapped = firstAxisNorthSouth(base);
        const bool swapped = firstAxisNorthSouth(projected);

        std::vector<vector3<double>> inputs;
        std::string input;
        for (double dy : {-0.5, 0.0, 0.5})
            for (double dx : {-0.5, 0.0, 0.5}) {
                const double lon = (c.lon + dx * c.spread - pm) * M_PI / 180 / angle;
                const double lat = (c.lat + dy * c.spread) * M_PI / 180 / angle;
                inputs.push_back({lon, lat, 0});
                // cs2cs reads degrees whatever the angular unit of the system.
                const double lon_deg = c.lon + dx * c.spread - pm, lat_deg = c.lat + dy * c.spread;
                input += base_swapped ? fmt(lat_deg) + " " + fmt(lon_deg)
                                      : fmt(lon_deg) + " " + fmt(lat_deg);
                input += " 0\n";
            }
        const std::string command =
            "cs2cs -f %.9f EPSG:" + std::to_string(base_code) + " EPSG:" + std::to_string(c.code);
        const std::vector<double> out = test::numbersIn(test::runTool(command, input, dir.path()));
        ASSERT_EQ(out.size(), inputs.size() * 3) << test::runTool(command, input, dir.path());
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            const double px = swapped ? out[3 * i + 1] : out[3 * i];
            const double py = swapped ? out[3 * i] : out[3 * i + 1];
            const vector3<double> ours = CS::transform(inputs[i], base, projected);
            EXPECT_NEAR(ours.x() * unit, px * unit, 1e-3) << "point " << i;
            EXPECT_NEAR(ours.y() * unit, py * unit, 1e-3) << "point " << i;
            // And back: within a millimetre on the ground.
            const vector3<double> back = CS::transform({px, py, 0}, projected, base);
            EXPECT_NEAR((back.x() - inputs[i].x()) * angle * 6.4e6, 0, 1e-3) << "point " << i;
            EXPECT_NEAR((back.y() - inputs[i].y()) * angle * 6.4e6, 0, 1e-3) << "point " << i;
        }
    }
}

TEST(MapProjections, DatumShiftsAgreeWithProj) {
    if (!test::toolAvailable("cct")) GTEST_SKIP() << "cct is not installed";
    test::TempDir dir;
    const CS wgs84(std::string("EPSG::4326"));
    struct Case {
        int code;
        const char* ellipsoid;
        double lon, lat;
    };
    const Case cases[] = {
        {4230, "intl", 5, 50},       // ED50, three parameters
        {4277, "airy", -2, 53},      // OSGB36, seven parameters
        {4314, "bessel", 10, 51},    // DHDN
        {4267, "clrk66", -100, 40},  // NAD27
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const CS source("EPSG::" + std::to_string(c.code));
        ASSERT_TRUE(source.hasToWGS84());
        const CS::ToWGS84& t = source.toWGS84();
        // A three-dimensional pipeline, so that heights take part in the shift.
        const std::string command =
            "cct -d 10 +proj=pipeline +step +proj=cart +ellps=" + std::string(c.ellipsoid) +
            " +step +proj=helmert +x=" + fmt(t.dx) + " +y=" + fmt(t.dy) + " +z=" + fmt(t.dz) +
            " +rx=" + fmt(t.rx) + " +ry=" + fmt(t.ry) + " +rz=" + fmt(t.rz) + " +s=" + fmt(t.ds) +
            " +convention=position_vector +step +inv +proj=cart +ellps=WGS84";
        std::string input;
        std::vector<vector3<double>> points;
        for (double d : {-1.0, 0.0, 1.0}) {
            points.push_back({c.lon + d, c.lat - d, 100 * (d + 2)});
            input += fmt(c.lon + d) + " " + fmt(c.lat - d) + " " + fmt(100 * (d + 2)) + "\n";
        }
        const std::vector<double> out = test::numbersIn(test::runTool(command, input, dir.path()));
        ASSERT_EQ(out.size(), points.size() * 4);
        for (std::size_t i = 0; i < points.size(); ++i) {
            const vector3<double> ours = CS::transform(points[i], source, wgs84);
            EXPECT_NEAR((ours.x() - out[4 * i]) * 111e3, 0, 1e-3);
            EXPECT_NEAR((ours.y() - out[4 * i + 1]) * 111e3, 0, 1e-3);
            EXPECT_NEAR(ours.z() - out[4 * i + 2], 0, 1e-3);
        }
    }
}

TEST(MapProjections, WorkedExamples) {
    const CS bng = etrs89BritishNationalGrid();
    double x, y, g, k;
    bng.forwardProjection(bng.crs(), 49, -2, x, y, g, k);
    EXPECT_NEAR(x, 400000, 1e-6);
    EXPECT_NEAR(y, -100000, 1e-6);

    // South orientation mirrors the offsets and turns the convergence by 180 degrees.
    CS::CRS tm = CS(std::string("EPSG::32633")).crs();
    CS::CRS south = tm;
    south.authority.clear();
    south.projection.authority.clear();
    south.projection.method = 13;
    const CS s(south);
    double xn, yn, gn, kn, xs, ys, gs, ks;
    s.forwardProjection(tm, 48, 16, xn, yn, gn, kn);
    s.forwardProjection(south, 48, 16, xs, ys, gs, ks);
    EXPECT_NEAR(xs - 500000, -(xn - 500000), 1e-6);
    EXPECT_NEAR(ys, -yn, 1e-6);
    EXPECT_NEAR(gs, gn + 180, 1e-9);

    // Mercator (variant B) keeps true scale on both standard parallels.
    const CS mercator_b(std::string("EPSG::3388"));
    CS::CRS b = mercator_b.crs();
    b.projection.parameters[6] = 30;
    b.authority.clear();
    double scale_north, scale_south;
    mercator_b.forwardProjection(b, 30, 51, x, y, g, scale_north);
    mercator_b.forwardProjection(b, -30, 51, x, y, g, scale_south);
    EXPECT_NEAR(scale_north, 1, 1e-12);
    EXPECT_NEAR(scale_south, 1, 1e-12);

    // Polar stereographic variant C: the false origin sits on the standard parallel, variant B
    // puts the pole there.
    CS::CRS c = CS(std::string("EPSG::2985")).crs();
    c.projection.parameters[0] = -67;
    c.projection.parameters[1] = 140;
    c.projection.parameters[4] = 300000;
    c.projection.parameters[5] = 200000;
    c.authority.clear();
    const CS pc(c);
    pc.forwardProjection(c, -67, 140, x, y, g, k);
    EXPECT_NEAR(x, 300000, 1e-6);
    EXPECT_NEAR(y, 200000, 1e-6);
    pc.forwardProjection(c, -90, 140, x, y, g, k);
    EXPECT_NEAR(x, 300000, 1e-6);
    EXPECT_LT(y, 200000);
    c.projection.method = 21;
    pc.forwardProjection(c, -90, 140, x, y, g, k);
    EXPECT_NEAR(x, 300000, 1e-6);
    EXPECT_NEAR(y, 200000, 1e-6);

    // The worked example of the EPSG guidance for variant C (Petrels 1972 / Terre Adelie).
    const CS adelie(std::string("EPSG::2985"));
    adelie.forwardProjection(adelie.crs(),
                             -(66 + 36 / 60.0 + 18.820 / 3600),
                             140 + 4 / 60.0 + 17.040 / 3600,
                             x,
                             y,
                             g,
                             k);
    EXPECT_NEAR(x, 303169.52, 0.01);
    EXPECT_NEAR(y, 244055.72, 0.01);

    // Krovak (North Orientated) negates the Krovak westing and southing and inverts exactly.
    const CS kr(std::string("EPSG::5513")), kn2(std::string("EPSG::5514"));
    double xk, yk, xkn, ykn;
    kr.forwardProjection(kr.crs(), 49.5, 16, xk, yk, g, k);
    kn2.forwardProjection(kn2.crs(), 49.5, 16, xkn, ykn, g, k);
    EXPECT_NEAR(xkn, -xk, 1e-6);
    EXPECT_NEAR(ykn, -yk, 1e-6);
    double lat, lon;
    kn2.inverseProjection(kn2.crs(), xkn, ykn, lat, lon, g, k);
    EXPECT_NEAR(lat, 49.5, 1e-9);
    EXPECT_NEAR(lon, 16, 1e-9);
}

TEST(MapProjections, RefusesWhatItCannotCompute) {
    CS::CRS crs = CS(std::string("EPSG::32633")).crs();
    crs.authority.clear();
    CS s(crs);
    double x = 7, y = 7, g, k;
    for (int method : {4, 1, 2, 0}) {
        SCOPED_TRACE(method);
        crs.projection.method = method;
        try {
            s.forwardProjection(crs, 50, 15, x, y, g, k);
            FAIL();
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Unsupported projection method");
        }
    }
    // A bad ellipsoid raises the geodesy library's message instead of putting points at 0, 0.
    crs.projection.method = 12;
    CS::CRS base = crs.baseCRS();
    base.authority.clear();
    base.name = "broken";
    base.datum.authority.clear();
    base.datum.row = -1;
    base.datum.name = "broken";
    base.datum.ellipsoid = CS::Ellipsoid();
    base.datum.ellipsoid.name = "broken";
    crs.setBaseCRS(base);
    const CS broken(crs);
    try {
        broken.forwardProjection(broken.crs(), 50, 15, x, y, g, k);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Equatorial radius is not positive");
    }
    EXPECT_THROW(broken.project({6378137, 0, 0}), std::runtime_error);
}

TEST(CoordinateSystemConversions, HeightsAndUnits) {
    // A constant geoid height of 30 turns 100 m above the ellipsoid into 70.
    CS wgs(std::string("EPSG::4326"));
    wgs.setGeoidHeight(30);
    const vector3<double> p = CS(std::string("EPSG::4978")).unproject({4e6, 1e6, 4.8e6});
    vector3<double> ll = CS(std::string("EPSG::4326")).project(p);
    const vector3<double> raised = CS(std::string("EPSG::4326")).unproject({ll.x(), ll.y(), 100});
    EXPECT_NEAR(wgs.project(raised).z(), 70, 1e-6);
    const vector3<double> back = wgs.unproject(wgs.project(raised));
    EXPECT_NEAR((back - raised).norm(), 0, 1e-6);

    // Compound of a projected part in feet and heights in metres.
    CS compound;
    ASSERT_TRUE(compound.init("EPSG::2204+5703"));
    compound.setGeoidHeight(0);
    const vector3<double> q = compound.project(raised);
    const CS nad27(compound.crs().horizontalCRS().baseCRS());
    EXPECT_NEAR(q.z(), nad27.project(raised).z(), 1e-6);
    const vector3<double> in_feet = CS(compound.crs().horizontalCRS()).project(raised);
    EXPECT_NEAR(in_feet.z() * 1200 / 3937, q.z(), 1e-6);
    EXPECT_NEAR((compound.unproject(q) - raised).norm(), 0, 1e-6);

    // Paris meridian: project and unproject return the start.
    const CS paris(std::string("EPSG::27572"));
    const vector3<double> pq = paris.project(raised);
    EXPECT_NEAR((paris.unproject(pq) - raised).norm(), 0, 1e-6);

    // Metres per degree on WGS 84 at the equator and at 60 degrees.
    const CS geo(std::string("EPSG::4326"));
    auto m = geo.metersPerUnit({0, 0});
    EXPECT_NEAR(m.first, 111319.5, 1);
    EXPECT_NEAR(m.second, 110574.3, 1);
    m = geo.metersPerUnit({0, 60});
    EXPECT_NEAR(m.first, 55800, 100);
    EXPECT_NEAR(m.second, 111412.9, 1);

    // The local frame's origin is the foot point; on the central meridian grid north is north.
    const CS utm(std::string("EPSG::32633"));
    const vector3<double> high = geo.unproject({15, 45, 500});
    const matrix4x4<double> frame = utm.localFrame(high, true);
    const vector3<double> local = frame.transformPoint(high);
    EXPECT_NEAR(local.x(), 0, 1e-6);
    EXPECT_NEAR(local.y(), 0, 1e-6);
    EXPECT_NEAR(local.z(), 500, 1e-6);
    EXPECT_EQ(frame, geo.localFrame(high, false));

    // The linearised projection reproduces project at its point.
    const matrix4x4<double> j = utm.projectMatrix(high);
    EXPECT_NEAR((j.transformPoint(high) - utm.project(high)).norm(), 0, 1e-6);
    const vector3<double> near = geo.unproject({15.001, 45.001, 500});
    EXPECT_NEAR((j.transformPoint(near) - utm.project(near)).norm(), 0, 0.05);

    EXPECT_FALSE(CS::worldCrs(CS()).isValid());
    EXPECT_TRUE(CS::worldCrs(CS(std::string("LOCAL"))).isLocal());
    EXPECT_TRUE(CS::worldCrs(utm).isGeocentric());
    EXPECT_THROW(CS::topocentric(utm, {500000, 5000000, 0}, false), std::runtime_error);
    const CS topo = CS::topocentric(utm, {500000, 5000000, 0}, true);
    EXPECT_TRUE(topo.isTopocentric());
    const vector3<double> origin = topo.project(utm.unproject({500000, 5000000, 0}));
    EXPECT_NEAR(origin.norm(), 0, 1e-6);
}

TEST(CoordinateSystemTransforms, HelmertShiftsAndUtmZones) {
    CS::CRS own = CS(std::string("EPSG::4978")).crs();
    own.authority.clear();
    own.row = -1;
    own.name = "shifted";
    own.datum = CS::Datum();
    own.datum.kind = 1;
    own.datum.name = "shifted datum";
    own.datum.ellipsoid.fromCode(7030);
    own.datum.prime_meridian.fromCode(8901);
    CS shifted(own);
    CS::ToWGS84 t;
    t.dx = 100;
    shifted.setToWGS84(t);
    const CS ecef(std::string("EPSG::4978"));
    const vector3<double> moved = CS::transform({1e6, 2e6, 3e6}, shifted, ecef);
    EXPECT_NEAR(moved.x(), 1e6 + 100, 1e-6);
    EXPECT_NEAR(CS::transform(moved, ecef, shifted).x(), 1e6, 1e-6);
    CS unshifted(own);
    EXPECT_THROW(CS::transform({1e6, 2e6, 3e6}, unshifted, ecef), std::runtime_error);
    EXPECT_EQ(CS::transform({1, 2, 3}, CS(), ecef), vector3<double>(1, 2, 3));

    const CS wgs(std::string("EPSG::4326"));
    struct Zone {
        double lon, lat;
        const char* authority;
    };
    const Zone zones[] = {
        {13.4, 52.5, "EPSG::32633"},
        {-58.4, -34.6, "EPSG::32721"},
        {10, 0, "EPSG::32732"},
        {180, 10, "EPSG::32601"},
        {179.999, 10, "EPSG::32660"},
        {-180, -10, "EPSG::32701"},
    };
    for (const Zone& z : zones) {
        SCOPED_TRACE(z.authority);
        EXPECT_EQ(CS::utmSystem(wgs, {z.lon, z.lat, 0}).authority(), z.authority);
    }

    const auto rect = CS::transformRect({10, 45, 11, 46}, wgs, CS(std::string("EPSG::32632")));
    EXPECT_LT(rect[0], rect[2]);
    EXPECT_LT(rect[1], rect[3]);
    const vector3<double> at(10.5, 45.5, 100);
    const CS utm(std::string("EPSG::32632"));
    const matrix4x4<double> m = CS::transformMatrix(at, wgs, utm);
    EXPECT_NEAR((m.transformPoint(at) - CS::transform(at, wgs, utm)).norm(), 0, 1e-6);
}

}  // namespace
}  // namespace quarvel
