#include "crs/coordinate_system.h"
#include "crs/epsg_catalogue.h"
#include "crs/wkt1.h"
#include "crs/wkt2.h"
#include "crs/wkt_node.h"

#include <algorithm>
#include <cmath>
#include <locale>
#include <sstream>
#include <stdexcept>

namespace quarvel {

namespace {

std::string authoritySuffix(const std::string& authority) {
    return authority.empty() ? std::string() : " (" + authority + ")";
}

struct CodeText {
    int code;
    const char* text;
};

const CodeText kEllipsoidNames[] = {
    {7001, " +ellps=airy"},    {7002, " +ellps=mod_airy"}, {7003, " +ellps=aust_SA"},
    {7004, " +ellps=bessel"},  {7006, " +ellps=bess_nam"}, {7008, " +ellps=clrk66"},
    {7015, " +ellps=evrst30"}, {7016, " +ellps=evrstSS"},  {7018, " +ellps=evrst48"},
    {7019, " +ellps=GRS80"},   {7022, " +ellps=intl"},     {7024, " +ellps=krass"},
    {7025, " +ellps=WGS66"},   {7030, " +ellps=WGS84"},    {7034, " +ellps=clrk80"},
    {7036, " +ellps=GRS67"},   {7043, " +ellps=WGS72"},    {7044, " +ellps=evrst56"},
    {7049, " +ellps=IAU76"},   {7053, " +ellps=hough"},    {7054, " +ellps=SGS85"},
    {7056, " +ellps=evrst69"},
};

const CodeText kDatumNames[] = {
    {6121, " +datum=GGRS87"},
    {6223, " +datum=carthage"},
    {6267, " +datum=NAD27"},
    {6269, " +datum=NAD83"},
    {6300, " +datum=ire65"},
    {6326, " +datum=WGS84"},
    {6746, " +datum=potsdam"},
};

const CodeText kUnitNames[] = {
    {1025, " +units=mm"},
    {1033, " +units=cm"},
    {9001, " +units=m"},
    {9002, " +units=ft"},
    {9003, " +units=us-ft"},
    {9014, " +units=fath"},
    {9030, " +units=kmi"},
    {9033, " +units=us-ch"},
    {9035, " +units=us-mi"},
    {9036, " +units=km"},
    {9080, " +units=ind-ft"},
    {9084, " +units=ind-yd"},
    {9093, " +units=mi"},
    {9096, " +units=yd"},
    {9097, " +units=ch"},
    {9098, " +units=link"},
};

const char* lookup(const CodeText* table, std::size_t n, int code) {
    for (std::size_t i = 0; i < n; ++i)
        if (table[i].code == code) return table[i].text;
    return nullptr;
}

template <std::size_t N>
const char* lookup(const CodeText (&table)[N], int code) {
    return lookup(table, N, code);
}

}  // namespace

std::string CoordinateSystem::wkt(bool with_geoid_height) const {
    return WKT::toString(WKT::buildCoordinateSystem1(*this, with_geoid_height));
}

std::string CoordinateSystem::CRS::wkt2() const {
    return WKT::toString(WKT::buildCRS2(*this));
}

std::string CoordinateSystem::proj4() const {
    const CRS& r = crs_.kind == 5 ? crs_.horizontalCRS() : crs_;
    const CRS& g = r.kind == 3 ? r.baseCRS() : r;
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out.precision(16);
    // PROJ takes angles in degrees and false eastings and northings in metres whatever the
    // system's units, so the stored values are converted: slots 4 and 5 are lengths, slot 3 a
    // scale and the others angles.
    double angle_to_deg = (g.unit.factor != 0 ? g.unit.factor : M_PI / 180) * 180 / M_PI;
    // Degrees stay exact: the catalogue's degree holds pi to 15 digits only.
    if (std::fabs(angle_to_deg - 1) < 1e-12) angle_to_deg = 1;
    const double length_to_m = r.unit.factor != 0 ? r.unit.factor : 1.0;
    const auto s = [&r, angle_to_deg, length_to_m](int i) {
        const double v = r.projection.parameters[static_cast<std::size_t>(i)];
        if (i == 3) return v;
        if (i == 4 || i == 5) return v * length_to_m;
        return v * angle_to_deg;
    };
    if (r.kind == 2) {
        out << "+proj=geocent";
    } else if (r.kind == 1) {
        out << "+proj=latlong";
    } else if (r.kind == 3) {
        switch (r.projection.method) {
            case 3:
                out << "+proj=merc +lat_ts=" << s(0) << " +lon_0=" << s(1)
                    << " +k_0=1.0 +x_0=" << s(4) << " +y_0=" << s(5);
                break;
            case 5:
                out << "+proj=krovak +lat_0=" << s(0) << " +lon_0=" << s(1) << " +alpha=" << s(8)
                    << " +k=" << s(3) << " +x_0=" << s(4) << " +y_0=" << s(5);
                break;
            case 6:
                out << "+proj=merc +lon_0=" << s(1) << " +k_0=" << s(3) << " +x_0=" << s(4)
                    << " +y_0=" << s(5);
                break;
            case 7:
                out << "+proj=merc +lon_0=" << s(1) << " +lat_ts=" << s(6) << " +x_0=" << s(4)
                    << " +y_0=" << s(5);
                break;
            case 9:
                out << "+proj=lcc +lat_1=" << s(0) << " +lat_0=" << s(0) << " +lon_0=" << s(1)
                    << " +k_0=" << s(3) << " +x_0=" << s(4) << " +y_0=" << s(5);
                break;
            case 10:
                out << "+proj=lcc +lat_1=" << s(6) << " +lat_2=" << s(7) << " +lon_0=" << s(1)
                    << " +lat_0=" << s(0) << " +x_0=" << s(4) << " +y_0=" << s(5);
                break;
            case 11:
                out << "+proj=cass +lat_0=" << s(0) << " +lon_0=" << s(1) << " +x_0=" << s(4)
                    << " +y_0=" << s(5);
                break;
            case 12: {
                // Catalogue values pass through unit conversions, so the central meridians of
                // some zones (11 and 50 among them) are a few ulps off: compare with a tolerance
                // and round to the nearest zone.
                const long z = std::lround((s(1) + 183) / 6);
                const auto near = [](double a, double b) {
                    return std::fabs(a - b) <= 1e-9 * std::max(1.0, std::fabs(b));
                };
                const bool north = near(s(5), 0), south = near(s(5), 10000000);
                if (z >= 1 && z <= 60 && near(s(3), 0.9996) && near(s(1), 6.0 * z - 183) &&
                    near(s(0), 0) && near(s(4), 500000) && (north || south)) {
                    out << "+proj=utm +zone=" << z;
                    if (south) out << " +south";
                } else {
                    out << "+proj=tmerc +k_0=" << s(3) << " +lon_0=" << s(1) << " +lat_0=" << s(0)
                        << " +x_0=" << s(4) << " +y_0=" << s(5);
                }
                break;
            }
            case 13:
                out << "+proj=tmerc +k_0=" << s(3) << " +lon_0=" << s(1) << " +lat_0=" << s(0)
                    << " +x_0=" << s(4) << " +y_0=" << s(5) << " +axis=wsu";
                break;
            case 14:
                out << "+proj=sterea +lon_0=" << s(1) << " +lat_0=" << s(0) << " +k_0=" << s(3)
                    << " +x_0=" << s(4) << " +y_0=" << s(5);
                break;
            case 15:
                out << "+proj=stere +lon_0=" << s(1) << " +lat_0=" << (s(0) < 0 ? -90 : 90)
                    << " +k_0=" << s(3) << " +x_0=" << s(4) << " +y_0=" << s(5);
                break;
            case 16:
            case 17:
                out << "+proj=omerc +lat_0=" << s(0) << " +lonc=" << s(1) << " +alpha=" << s(8)
                    << " +gamma=" << s(9) << " +k_0=" << s(3) << " +x_0=" << s(4)
                    << " +y_0=" << s(5);
                if (r.projection.method == 16) out << " +no_uoff";
                break;
            case 18:
                out << "+proj=krovak +lat_0=" << s(0) << " +lon_0=" << s(1) << " +alpha=" << s(8)
                    << " +k=" << s(3) << " +x_0=" << s(4) << " +y_0=" << s(5) << " +axis=wsu";
                break;
            case 19:
                out << "+proj=aea +lat_1=" << s(6) << " +lat_2=" << s(7) << " +lon_0=" << s(1)
                    << " +lat_0=" << s(0) << " +x_0=" << s(4) << " +y_0=" << s(5);
                break;
            case 20:
                out << "+proj=lcc +lat_1=" << s(0) << " +lat_0=" << s(0) << " +lon_0=" << s(1)
                    << " +k_0=" << s(3) << " +x_0=" << s(4) << " +y_0=" << s(5) << " +axis=wnu";
                break;
            case 21:
            case 22: {
                // PROJ places the pole at x_0, y_0; variant C has its false origin on the
                // standard parallel instead, so the pole's grid position is written for it.
                double x0 = s(4), y0 = s(5);
                if (r.projection.method == 22) {
                    double gamma, k;
                    try {
                        forwardProjection(r, s(0) < 0 ? -90 : 90, s(1), x0, y0, gamma, k);
                        x0 *= length_to_m;
                        y0 *= length_to_m;
                    } catch (const std::runtime_error&) {
                        x0 = s(4);
                        y0 = s(5);
                    }
                }
                out << "+proj=stere +lat_0=" << (s(0) < 0 ? -90 : 90) << " +lon_0=" << s(1)
                    << " +lat_ts=" << s(0) << " +x_0=" << x0 << " +y_0=" << y0;
                break;
            }
            default:
                break;
        }
    }
    const Ellipsoid& e = g.datum.ellipsoid;
    const int ellipsoid_code = e.code();
    const char* ellps = ellipsoid_code == 7047 || ellipsoid_code == 7052
                            ? " +ellps=sphere"
                            : lookup(kEllipsoidNames, ellipsoid_code);
    // Pseudo Mercator projects the ellipsoid's latitudes onto the sphere of radius a; PROJ does
    // that only when the sphere itself is named.
    if (r.kind == 3 && r.projection.method == 3) {
        out << " +a=" << e.semi_major_axis << " +b=" << e.semi_major_axis;
    } else if (ellps) {
        out << ellps;
    } else {
        const double a = e.semi_major_axis;
        const double b = e.inverse_flattening != 0 ? a * (1 - 1 / e.inverse_flattening) : a;
        out << " +a=" << a << " +b=" << b;
    }
    if (!(r.kind == 3 && r.projection.method == 3))
        if (const char* datum = lookup(kDatumNames, g.datum.code())) out << datum;
    // PROJ reckons lon_0 from Greenwich unless the prime meridian is named.
    if (g.datum.kind == 1 && g.datum.prime_meridian.longitude != 0)
        out << " +pm=" << g.datum.prime_meridian.longitude;
    if (const char* units = lookup(kUnitNames, r.unit.code())) out << units;
    std::string text = out.str();
    if (!text.empty() && text[0] == ' ') text.erase(0, 1);
    return text;
}

std::string CoordinateSystem::description() const {
    if (crs_.kind == 0) return {};
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out.precision(9);
    crs_.print(out);
    return out.str();
}

void CoordinateSystem::CRS::print(std::ostream& out) const {
    static const char* const kLabels[] = {"",
                                          "Geographic Coordinate System",
                                          "Geocentric Coordinate System",
                                          "Projected Coordinate System",
                                          "Vertical Coordinate System",
                                          "Compound Coordinate System",
                                          "Local Coordinate System"};
    out << (kind >= 0 && kind <= 6 ? kLabels[kind] : "") << ": " << name
        << authoritySuffix(authority) << '\n';
    if (kind == 5) {
        horizontalCRS().print(out);
        verticalCRS().print(out);
    }
    const char* units = kind == 1                             ? "Angular Units: "
                        : kind == 2 || kind == 3 || kind == 6 ? "Linear Units: "
                        : kind == 4                           ? "Vertical Units: "
                                                              : nullptr;
    if (units) out << units << unit.name << authoritySuffix(unit.authority) << '\n';
    if (projection.method != 0) {
        const int method_code = methodCodeByIndex(projection.method);
        out << "Projection Method: " << methodName(method_code) << '\n';
        for (int code : methodParameterCodes(method_code))
            out << "    " << quarvel::parameterName(code) << ": " << projection.parameterValue(code)
                << '\n';
    }
    if (baseCRS().kind != 0) baseCRS().print(out);
    if (datum.kind != 0) datum.print(out);
}

void CoordinateSystem::Datum::print(std::ostream& out) const {
    if (kind == 1) {
        out << "Geodetic Datum: " << name << authoritySuffix(authority) << '\n';
        out << "Ellipsoid: " << ellipsoid.name << authoritySuffix(ellipsoid.authority) << '\n';
        out << "Prime Meridian: " << prime_meridian.name
            << authoritySuffix(prime_meridian.authority) << '\n';
    } else if (kind == 3) {
        out << "Local Datum: " << name << authoritySuffix(authority) << '\n';
    } else if (kind == 2) {
        out << "Vertical Datum: " << name << authoritySuffix(authority) << '\n';
    }
}

}  // namespace quarvel
