#include "core/exceptions.h"
#include "crs/coordinate_system.h"
#include "crs/epsg_catalogue.h"
#include "crs/geoid_grid.h"
#include "crs/map_projections.h"

#include <GeographicLib/AlbersEqualArea.hpp>
#include <GeographicLib/CassiniSoldner.hpp>
#include <GeographicLib/Geocentric.hpp>
#include <GeographicLib/Geodesic.hpp>
#include <GeographicLib/LambertConformalConic.hpp>
#include <GeographicLib/PolarStereographic.hpp>
#include <GeographicLib/TransverseMercator.hpp>

#include <cfloat>
#include <cmath>
#include <stdexcept>

namespace quarvel {

namespace {

constexpr double kDeg = M_PI / 180.0;

// Geodesy library errors leave as plain runtime errors with the library's message.
[[noreturn]] void rethrowLibraryError(const GeographicLib::GeographicErr& e) {
    throw std::runtime_error(e.what());
}

GeographicLib::Geocentric geocentricOf(const CoordinateSystem::Ellipsoid& e) {
    try {
        return GeographicLib::Geocentric(e.semi_major_axis, e.flattening());
    } catch (const GeographicLib::GeographicErr& err) {
        rethrowLibraryError(err);
    }
}

// Factor of a unit, 1 where it is undefined (0): values are then taken as they stand.
double unitOr1(const CoordinateSystem::Unit& u) {
    return u.factor != 0 ? u.factor : 1.0;
}

// Affine [[A0, A1, A2], [B0, B1, B2], [0, 0, 1]] of a fitted local system.
matrix3x3<double> affineOf(const CoordinateSystem::Projection& p) {
    matrix3x3<double> m;
    m.identity();
    for (int i = 0; i < 6; ++i) m.m[i] = p.parameters[static_cast<std::size_t>(10 + i)];
    return m;
}

matrix3x3<double> enuRotation(double lat, double lon) {
    const double b = lat * kDeg, l = lon * kDeg;
    return matrix3x3<double>(-std::sin(l),
                             std::cos(l),
                             0,
                             -std::sin(b) * std::cos(l),
                             -std::sin(b) * std::sin(l),
                             std::cos(b),
                             std::cos(b) * std::cos(l),
                             std::cos(b) * std::sin(l),
                             std::sin(b));
}

matrix3x3<double> rotationZ(double gamma_deg) {
    const double g = gamma_deg * kDeg;
    return matrix3x3<double>(std::cos(g), -std::sin(g), 0, std::sin(g), std::cos(g), 0, 0, 0, 1);
}

matrix4x4<double> fromRotation(const matrix3x3<double>& r, const vector3<double>& origin) {
    matrix4x4<double> m;
    for (int i = 0; i < 3; ++i) {
        double t = 0;
        for (int j = 0; j < 3; ++j) {
            m(i, j) = r(i, j);
            t += r(i, j) * origin[j];
        }
        m(i, 3) = -t;
    }
    m(3, 3) = 1;
    return m;
}

double wrapLongitude(double lon) {
    if (lon >= 180) lon -= 360;
    if (lon < -180) lon += 360;
    return lon;
}

// Computes one projection; x, y, gamma, k in metres and degrees relative to the false origin
// handling of each method. Shared by the forward and inverse entry points.
struct ProjectionSetup {
    double a, f;
    double to_deg;  // degrees per angular unit of the base
    double u;       // metres per unit of the projected record
    const CoordinateSystem::Projection* p;
    double slot(int i) const { return p->parameters[static_cast<std::size_t>(i)]; }
    double angle(int i) const { return slot(i) * to_deg; }
};

ProjectionSetup setupOf(const CoordinateSystem::CRS& projected) {
    const CoordinateSystem::CRS& base = projected.baseCRS();
    const CoordinateSystem::Ellipsoid& e = base.datum.ellipsoid;
    ProjectionSetup s;
    s.a = e.semi_major_axis;
    s.f = e.flattening();
    s.to_deg = unitOr1(base.unit) / kDeg;
    s.u = unitOr1(projected.unit);
    s.p = &projected.projection;
    return s;
}

[[noreturn]] void unsupportedMethod() {
    throw std::runtime_error("Unsupported projection method");
}

// Spherical Mercator is defined on a sphere; on an ellipsoid the radius to take is not settled
// (EPSG and PROJ disagree), so only spheres are projected.
double sphereRadius(double a, double f) {
    if (f != 0) unsupportedMethod();
    return a;
}

}  // namespace

void CoordinateSystem::forwardProjection(const CRS& projected,
                                         double lat,
                                         double lon,
                                         double& x,
                                         double& y,
                                         double& convergence,
                                         double& scale) const {
    x = 0;
    y = 0;
    convergence = 0;
    scale = 1;
    const ProjectionSetup s = setupOf(projected);
    const double fe = s.slot(4) * s.u, fn = s.slot(5) * s.u;
    const double lat0 = s.angle(0), lon0 = s.angle(1);
    double gx = 0, gy = 0, g = 0, k = 1;
    try {
        switch (s.p->method) {
            case 3: {
                const GeographicLib::LambertConformalConic lcc(s.a, 0, 0, 1);
                lcc.Forward(lon0, lat, lon, gx, gy, g, k);
                gx += fe;
                gy += fn;
                break;
            }
            case 4: {
                const GeographicLib::LambertConformalConic lcc(sphereRadius(s.a, s.f), 0, 0, 1);
                lcc.Forward(lon0, lat, lon, gx, gy, g, k);
                gx += fe;
                gy += fn;
                break;
            }
            case 6:
            case 9:
            case 20: {
                const GeographicLib::LambertConformalConic lcc(
                    s.a, s.f, s.p->method == 6 ? 0.0 : lat0, s.slot(3));
                lcc.Forward(lon0, lat, lon, gx, gy, g, k);
                if (s.p->method == 20) {
                    gx = fe - gx;
                    gy = fn + gy;
                } else {
                    gx += fe;
                    gy += fn;
                }
                break;
            }
            case 7:
            case 8:
            case 10: {
                const double lat1 = s.angle(6);
                const double lat2 = s.p->method == 10 ? s.angle(7) : -lat1;
                const GeographicLib::LambertConformalConic lcc(s.a, s.f, lat1, lat2, 1);
                double x0, y0, g0, k0;
                lcc.Forward(lon0, s.p->method == 7 ? 0.0 : lat0, lon0, x0, y0, g0, k0);
                lcc.Forward(lon0, lat, lon, gx, gy, g, k);
                gx = fe - x0 + gx;
                gy = fn - y0 + gy;
                break;
            }
            case 11: {
                const GeographicLib::CassiniSoldner cs(
                    lat0, lon0, GeographicLib::Geodesic(s.a, s.f));
                double azi, rk;
                cs.Forward(lat, lon, gx, gy, azi, rk);
                gx += fe;
                gy += fn;
                g = azi - 90;
                k = rk;
                break;
            }
            case 12:
            case 13: {
                const GeographicLib::TransverseMercator tm(s.a, s.f, s.slot(3));
                // Northing of the latitude of origin; 0 for the usual origin on the equator.
                double x0 = 0, y0 = 0, g0, k0;
                if (lat0 != 0) tm.Forward(0, lat0, 0, x0, y0, g0, k0);
                tm.Forward(lon0, lat, lon, gx, gy, g, k);
                if (s.p->method == 12) {
                    gx = fe + gx;
                    gy = fn + gy - y0;
                } else {
                    gx = fe - gx;
                    gy = fn - gy + y0;
                    g += 180;
                }
                break;
            }
            case 14: {
                const ObliqueStereographic os(s.a, s.f, s.slot(3), lat0);
                os.Forward(lon0, lat, lon, gx, gy, g, k);
                gx += fe;
                gy += fn;
                break;
            }
            case 15:
            case 21:
            case 22: {
                const bool north = lat0 > 0;
                GeographicLib::PolarStereographic ps(s.a, s.f, s.p->method == 15 ? s.slot(3) : 1.0);
                // The library takes the latitude of true scale as seen from the north pole.
                if (s.p->method != 15) ps.SetScale(north ? lat0 : -lat0, 1);
                double yf = 0;
                if (s.p->method == 22) {
                    double xf, gf, kf;
                    ps.Forward(north, lat0, 0, xf, yf, gf, kf);
                }
                ps.Forward(north, lat, lon - lon0, gx, gy, g, k);
                gx += fe;
                gy += fn - yf;
                break;
            }
            case 16:
            case 17: {
                const HotineObliqueMercator hom(s.a, s.f, s.slot(3), lat0, s.angle(8));
                const double gc = s.angle(9);
                double uu, vv;
                hom.Forward(lon0, lat, lon, uu, vv, g, k);
                if (s.p->method == 17) {
                    double uc, vc, gcc, kc;
                    hom.Forward(lon0, lat0, lon0, uc, vc, gcc, kc);
                    uu -= uc;
                    vv -= vc;
                }
                g -= gc;
                const double c = std::cos(gc * kDeg), sn = std::sin(gc * kDeg);
                gx = vv * c + uu * sn + fe;
                gy = uu * c - vv * sn + fn;
                break;
            }
            case 5:
            case 18: {
                const Krovak kr(s.a, s.f, lat0, s.angle(6), s.slot(3), s.angle(8));
                double west, south;
                kr.Forward(lon0, lat, lon, west, south, g, k);
                if (s.p->method == 18) {
                    gx = west + fe;
                    gy = south + fn;
                } else {
                    gx = -(west + fe);
                    gy = -(south + fn);
                    g += 180;
                }
                break;
            }
            case 19: {
                const GeographicLib::AlbersEqualArea aea(s.a, s.f, s.angle(6), s.angle(7), 1);
                double x0, y0, g0, k0;
                aea.Forward(lon0, lat0, lon0, x0, y0, g0, k0);
                aea.Forward(lon0, lat, lon, gx, gy, g, k);
                gx = fe - x0 + gx;
                gy = fn - y0 + gy;
                break;
            }
            default:
                unsupportedMethod();
        }
    } catch (const GeographicLib::GeographicErr& e) {
        rethrowLibraryError(e);
    }
    x = gx / s.u;
    y = gy / s.u;
    convergence = g;
    scale = k / s.u;
}

void CoordinateSystem::inverseProjection(const CRS& projected,
                                         double x_in,
                                         double y_in,
                                         double& lat,
                                         double& lon,
                                         double& convergence,
                                         double& scale) const {
    lat = 0;
    lon = 0;
    convergence = 0;
    scale = 1;
    const ProjectionSetup s = setupOf(projected);
    const double x = x_in * s.u, y = y_in * s.u;
    const double fe = s.slot(4) * s.u, fn = s.slot(5) * s.u;
    const double lat0 = s.angle(0), lon0 = s.angle(1);
    double g = 0, k = 1;
    try {
        switch (s.p->method) {
            case 3:
            case 4: {
                const double r = s.p->method == 3 ? s.a : sphereRadius(s.a, s.f);
                const GeographicLib::LambertConformalConic lcc(r, 0, 0, 1);
                lcc.Reverse(lon0, x - fe, y - fn, lat, lon, g, k);
                break;
            }
            case 6:
            case 9:
            case 20: {
                const GeographicLib::LambertConformalConic lcc(
                    s.a, s.f, s.p->method == 6 ? 0.0 : lat0, s.slot(3));
                if (s.p->method == 20)
                    lcc.Reverse(lon0, -(x - fe), y - fn, lat, lon, g, k);
                else
                    lcc.Reverse(lon0, x - fe, y - fn, lat, lon, g, k);
                break;
            }
            case 7:
            case 8:
            case 10: {
                const double lat1 = s.angle(6);
                const double lat2 = s.p->method == 10 ? s.angle(7) : -lat1;
                const GeographicLib::LambertConformalConic lcc(s.a, s.f, lat1, lat2, 1);
                double x0, y0, g0, k0;
                lcc.Forward(lon0, s.p->method == 7 ? 0.0 : lat0, lon0, x0, y0, g0, k0);
                lcc.Reverse(lon0, x - (fe - x0), y - (fn - y0), lat, lon, g, k);
                break;
            }
            case 11: {
                const GeographicLib::CassiniSoldner cs(
                    lat0, lon0, GeographicLib::Geodesic(s.a, s.f));
                double azi, rk;
                cs.Reverse(x - fe, y - fn, lat, lon, azi, rk);
                g = azi - 90;
                k = rk;
                break;
            }
            case 12:
            case 13: {
                const GeographicLib::TransverseMercator tm(s.a, s.f, s.slot(3));
                // Northing of the latitude of origin; 0 for the usual origin on the equator.
                double x0 = 0, y0 = 0, g0, k0;
                if (lat0 != 0) tm.Forward(0, lat0, 0, x0, y0, g0, k0);
                if (s.p->method == 12) {
                    tm.Reverse(lon0, x - fe, y - fn + y0, lat, lon, g, k);
                } else {
                    tm.Reverse(lon0, fe - x, fn - y + y0, lat, lon, g, k);
                    g += 180;
                }
                break;
            }
            case 14: {
                const ObliqueStereographic os(s.a, s.f, s.slot(3), lat0);
                os.Reverse(lon0, x - fe, y - fn, lat, lon);
                break;
            }
            case 15:
            case 21:
            case 22: {
                const bool north = lat0 > 0;
                GeographicLib::PolarStereographic ps(s.a, s.f, s.p->method == 15 ? s.slot(3) : 1.0);
                // The library takes the latitude of true scale as seen from the north pole.
                if (s.p->method != 15) ps.SetScale(north ? lat0 : -lat0, 1);
                double yf = 0;
                if (s.p->method == 22) {
                    double xf, gf, kf;
                    ps.Forward(north, lat0, 0, xf, yf, gf, kf);
                }
                ps.Reverse(north, x - fe, y - fn + yf, lat, lon, g, k);
                lon += lon0;
                break;
            }
            case 16:
            case 17: {
                const HotineObliqueMercator hom(s.a, s.f, s.slot(3), lat0, s.angle(8));
                const double gc = s.angle(9) * kDeg;
                double uu = (y - fn) * std::cos(gc) + (x - fe) * std::sin(gc);
                double vv = (x - fe) * std::cos(gc) - (y - fn) * std::sin(gc);
                if (s.p->method == 17) {
                    double uc, vc, gcc, kc;
                    hom.Forward(lon0, lat0, lon0, uc, vc, gcc, kc);
                    uu += uc;
                    vv += vc;
                }
                hom.Reverse(lon0, uu, vv, lat, lon);
                break;
            }
            case 5:
            case 18: {
                const Krovak kr(s.a, s.f, lat0, s.angle(6), s.slot(3), s.angle(8));
                if (s.p->method == 18)
                    kr.Reverse(lon0, x - fe, y - fn, lat, lon);
                else
                    kr.Reverse(lon0, -x - fe, -y - fn, lat, lon);
                break;
            }
            case 19: {
                const GeographicLib::AlbersEqualArea aea(s.a, s.f, s.angle(6), s.angle(7), 1);
                double x0, y0, g0, k0;
                aea.Forward(lon0, lat0, lon0, x0, y0, g0, k0);
                aea.Reverse(lon0, x - (fe - x0), y - (fn - y0), lat, lon, g, k);
                break;
            }
            default:
                unsupportedMethod();
        }
    } catch (const GeographicLib::GeographicErr& e) {
        rethrowLibraryError(e);
    }
    convergence = g;
    scale = k / s.u;
}

// ---- Geocentric conversions

double CoordinateSystem::geoidSeparation(double lon, double lat) const {
    if (has_geoid_height_) return geoid_height_;
    if (geoid_ < 0) throw vertical_datum_missing();
    double n = 0;
    if (!quarvel::geoidHeight(geoid_, &n, lon, lat)) throw vertical_datum_range();
    return n;
}

vector3<double> CoordinateSystem::project(const vector3<double>& geocentric) const {
    return projectCRS(crs_, geocentric);
}

vector3<double> CoordinateSystem::unproject(const vector3<double>& point) const {
    return unprojectCRS(crs_, point);
}

vector3<double> CoordinateSystem::projectCRS(const CRS& r, const vector3<double>& p) const {
    if (r.authority == "EPSG::7405") return projectGridShift(p);
    switch (r.kind) {
        case 5: {
            vector3<double> q = projectCRS(r.horizontalCRS(), p);
            double z = q.z();
            if (r.horizontalCRS().kind == 3) z *= unitOr1(r.horizontalCRS().unit);
            z /= unitOr1(r.verticalCRS().unit);
            return {q.x(), q.y(), z};
        }
        case 6: {
            if (r.projection.method == 1) {
                const vector3<double> q = projectCRS(r.baseCRS(), p);
                const matrix3x3<double> m = affineOf(r.projection);
                return {m(0, 0) * q.x() + m(0, 1) * q.y() + m(0, 2),
                        m(1, 0) * q.x() + m(1, 1) * q.y() + m(1, 2),
                        q.z()};
            }
            return p * (1 / unitOr1(r.unit));
        }
        case 3: {
            const double u = unitOr1(r.unit);
            if (r.projection.method == 2) {
                const matrix4x4<double> t = topocentricMatrix(
                    r.baseCRS().datum, r.projection.parameters[0], r.projection.parameters[1], 0);
                return t.transformPoint(p) * (1 / u);
            }
            const CRS& base = r.baseCRS();
            const vector3<double> q = projectCRS(base, p);
            const double bu = unitOr1(base.unit) / kDeg;
            double x, y, g, k;
            forwardProjection(r, q.y() * bu, q.x() * bu, x, y, g, k);
            return {x, y, q.z() / u};
        }
        case 2:
            return p * (1 / unitOr1(r.unit));
        case 1: {
            const GeographicLib::Geocentric earth = geocentricOf(r.datum.ellipsoid);
            double lat, lon, h;
            earth.Reverse(p.x(), p.y(), p.z(), lat, lon, h);
            lon -= r.datum.prime_meridian.longitude;
            // The geoid is sampled at the longitude reckoned from the system's prime meridian, in
            // both directions.
            const double n = geoidSeparation(lon, lat);
            const double f = kDeg / unitOr1(r.unit);
            return {lon * f, lat * f, h - n};
        }
        default:
            return p;
    }
}

vector3<double> CoordinateSystem::unprojectCRS(const CRS& r, const vector3<double>& p) const {
    if (r.authority == "EPSG::7405") return unprojectGridShift(p);
    switch (r.kind) {
        case 1: {
            const double f = unitOr1(r.unit) / kDeg;
            const double lon = p.x() * f, lat = p.y() * f;
            const double h = p.z() + geoidSeparation(lon, lat);
            const GeographicLib::Geocentric earth = geocentricOf(r.datum.ellipsoid);
            vector3<double> out;
            earth.Forward(
                lat, lon + r.datum.prime_meridian.longitude, h, out.x(), out.y(), out.z());
            return out;
        }
        case 3: {
            const double u = unitOr1(r.unit);
            if (r.projection.method == 2) {
                const matrix4x4<double> t = topocentricMatrix(
                    r.baseCRS().datum, r.projection.parameters[0], r.projection.parameters[1], 0);
                matrix4x4<double> inv;
                t.inverse(inv);
                return inv.transformPoint(p * u);
            }
            const double z = p.z() * u;
            double lat, lon, g, k;
            inverseProjection(r, p.x(), p.y(), lat, lon, g, k);
            const CRS& base = r.baseCRS();
            const double bu = kDeg / unitOr1(base.unit);
            return unprojectCRS(base, {lon * bu, lat * bu, z});
        }
        case 2:
            return p * unitOr1(r.unit);
        case 6: {
            if (r.projection.method == 1) {
                matrix3x3<double> inv;
                affineOf(r.projection).inverse(inv);
                const double x = inv(0, 0) * p.x() + inv(0, 1) * p.y() + inv(0, 2);
                const double y = inv(1, 0) * p.x() + inv(1, 1) * p.y() + inv(1, 2);
                return unprojectCRS(r.baseCRS(), {x, y, p.z()});
            }
            return p * unitOr1(r.unit);
        }
        case 5: {
            double z = p.z() * unitOr1(r.verticalCRS().unit);
            if (r.horizontalCRS().kind == 3) z /= unitOr1(r.horizontalCRS().unit);
            return unprojectCRS(r.horizontalCRS(), {p.x(), p.y(), z});
        }
        default:
            return p;
    }
}

vector3<double> CoordinateSystem::projectGridShift(const vector3<double>& p) const {
    const vector3<double> q = etrs89BritishNationalGrid().project(p);
    if (geoid_ < 0) throw vertical_datum_missing();
    double d[3];
    if (!geoidShift(geoid_, d, q.x(), q.y())) throw vertical_datum_range();
    return {q.x() + d[0], q.y() + d[1], q.z() - d[2]};
}

vector3<double> CoordinateSystem::unprojectGridShift(const vector3<double>& p) const {
    if (geoid_ < 0) throw vertical_datum_missing();
    double ex = p.x(), ey = p.y(), h = p.z();
    for (int i = 0; i < 3; ++i) {
        double d[3];
        if (!geoidShift(geoid_, d, ex, ey)) throw vertical_datum_range();
        ex = p.x() - d[0];
        ey = p.y() - d[1];
        h = p.z() + d[2];
    }
    return etrs89BritishNationalGrid().unproject({ex, ey, h});
}

matrix4x4<double> CoordinateSystem::projectMatrixGridShift(const vector3<double>& p) const {
    const CoordinateSystem& bng = etrs89BritishNationalGrid();
    const matrix4x4<double> m = bng.projectMatrix(p);
    const vector3<double> q = bng.project(p);
    if (geoid_ < 0) throw vertical_datum_missing();
    double d[3];
    if (!geoidShift(geoid_, d, q.x(), q.y())) throw vertical_datum_range();
    matrix4x4<double> t = matrix4x4<double>::identityMatrix();
    t(0, 3) = d[0];
    t(1, 3) = d[1];
    t(2, 3) = -d[2];
    return t * m;
}

matrix4x4<double> CoordinateSystem::localFrame(const vector3<double>& geocentric,
                                               bool grid_north) const {
    return localFrameCRS(crs_, geocentric, grid_north);
}

matrix4x4<double> CoordinateSystem::localFrameCRS(const CRS& crs,
                                                  const vector3<double>& p,
                                                  bool grid_north) const {
    const CRS* r = &crs;
    if (r->kind == 5) r = &r->horizontalCRS();
    const Datum* datum = nullptr;
    if (r->kind == 3) {
        datum = &r->baseCRS().datum;
    } else if (r->baseCRS().isValid()) {
        return localFrameCRS(r->baseCRS(), p, grid_north);
    } else {
        datum = &r->datum;
    }
    if (datum->kind != 1) return matrix4x4<double>::identityMatrix();
    const GeographicLib::Geocentric earth = geocentricOf(datum->ellipsoid);
    double lat, lon, h;
    earth.Reverse(p.x(), p.y(), p.z(), lat, lon, h);
    vector3<double> foot;
    earth.Forward(lat, lon, 0, foot.x(), foot.y(), foot.z());
    lon = wrapLongitude(lon);
    matrix3x3<double> rot = enuRotation(lat, lon);
    if (grid_north && r->kind == 3 && r->projection.method != 2) {
        double x, y, g, k;
        forwardProjection(*r, lat, lon - datum->prime_meridian.longitude, x, y, g, k);
        rot = rotationZ(g) * rot;
    }
    return fromRotation(rot, foot);
}

std::pair<double, double> CoordinateSystem::metersPerUnit(const vector2<double>& point) const {
    return metersPerUnitCRS(crs_, point);
}

std::pair<double, double> CoordinateSystem::metersPerUnitCRS(const CRS& r,
                                                             const vector2<double>& p) const {
    switch (r.kind) {
        case 5:
            return metersPerUnitCRS(r.horizontalCRS(), p);
        case 6:
        case 2:
        case 3: {
            if (r.kind == 6 && r.projection.method == 1) {
                matrix3x3<double> inv;
                affineOf(r.projection).inverse(inv);
                const vector2<double> q(inv(0, 0) * p.x() + inv(0, 1) * p.y() + inv(0, 2),
                                        inv(1, 0) * p.x() + inv(1, 1) * p.y() + inv(1, 2));
                const auto b = metersPerUnitCRS(r.baseCRS(), q);
                return {std::hypot(inv(0, 0) * b.first, inv(1, 0) * b.second),
                        std::hypot(inv(0, 1) * b.first, inv(1, 1) * b.second)};
            }
            if (r.kind == 3 && r.projection.method != 2) {
                double lat, lon, g, k;
                inverseProjection(r, p.x(), p.y(), lat, lon, g, k);
                double x, y;
                forwardProjection(r, lat, lon, x, y, g, k);
                return {1 / k, 1 / k};
            }
            const double u = unitOr1(r.unit);
            return {u, u};
        }
        case 1: {
            const Ellipsoid& e = r.datum.ellipsoid;
            const double u = unitOr1(r.unit);
            const double phi = p.y() * u;
            const double rf = e.inverse_flattening;
            const double e2 = rf == 0 ? 0 : (2 - 1 / rf) / rf;
            const double w = std::sqrt(1 - e2 * std::sin(phi) * std::sin(phi));
            const double a = e.semi_major_axis;
            return {a / w * std::cos(phi) * u, a * (1 - e2) / (w * w * w) * u};
        }
        default:
            return {1, 1};
    }
}

std::pair<double, double> CoordinateSystem::metersPerUnitGeocentric(
    const vector3<double>& geocentric) const {
    return metersPerUnitGeocentricCRS(crs_, geocentric);
}

std::pair<double, double> CoordinateSystem::metersPerUnitGeocentricCRS(
    const CRS& r, const vector3<double>& p) const {
    switch (r.kind) {
        case 5:
            return metersPerUnitGeocentricCRS(r.horizontalCRS(), p);
        case 6:
        case 2:
        case 3: {
            if (r.kind == 6 && r.projection.method == 1) {
                matrix3x3<double> inv;
                affineOf(r.projection).inverse(inv);
                const auto b = metersPerUnitGeocentricCRS(r.baseCRS(), p);
                return {std::hypot(inv(0, 0) * b.first, inv(1, 0) * b.second),
                        std::hypot(inv(0, 1) * b.first, inv(1, 1) * b.second)};
            }
            if (r.kind == 3 && r.projection.method != 2) {
                const Datum& d = r.baseCRS().datum;
                const GeographicLib::Geocentric earth = geocentricOf(d.ellipsoid);
                double lat, lon, h;
                earth.Reverse(p.x(), p.y(), p.z(), lat, lon, h);
                double x, y, g, k;
                forwardProjection(r, lat, lon - d.prime_meridian.longitude, x, y, g, k);
                return {1 / k, 1 / k};
            }
            const double u = unitOr1(r.unit);
            return {u, u};
        }
        case 1: {
            const Ellipsoid& e = r.datum.ellipsoid;
            const GeographicLib::Geocentric earth = geocentricOf(e);
            double lat, lon, h;
            earth.Reverse(p.x(), p.y(), p.z(), lat, lon, h);
            const double u = unitOr1(r.unit);
            const double phi = lat * kDeg;
            const double rf = e.inverse_flattening;
            const double e2 = rf == 0 ? 0 : (2 - 1 / rf) / rf;
            const double w = std::sqrt(1 - e2 * std::sin(phi) * std::sin(phi));
            const double a = e.semi_major_axis;
            return {(a / w + h) * std::cos(phi) * u, (a * (1 - e2) / (w * w * w) + h) * u};
        }
        default:
            return {1, 1};
    }
}

matrix4x4<double> CoordinateSystem::projectMatrix(const vector3<double>& geocentric) const {
    const matrix4x4<double> j = projectMatrixCRS(crs_, geocentric);
    const vector3<double> q = project(geocentric);
    const vector3<double> jp = j.transformPoint(geocentric);
    matrix4x4<double> t = matrix4x4<double>::identityMatrix();
    for (int i = 0; i < 3; ++i) t(i, 3) = q[i] - jp[i];
    return t * j;
}

matrix4x4<double> CoordinateSystem::projectMatrixCRS(const CRS& r, const vector3<double>& p) const {
    if (r.authority == "EPSG::7405") return projectMatrixGridShift(p);
    switch (r.kind) {
        case 1:
        case 3: {
            if (r.kind == 3 && r.projection.method == 2)
                return topocentricMatrix(
                    r.baseCRS().datum, r.projection.parameters[0], r.projection.parameters[1], 0);
            const Datum& d = r.kind == 1 ? r.datum : r.baseCRS().datum;
            const GeographicLib::Geocentric earth = geocentricOf(d.ellipsoid);
            double lat, lon, h;
            earth.Reverse(p.x(), p.y(), p.z(), lat, lon, h);
            lon = wrapLongitude(lon);
            const matrix3x3<double> rot = enuRotation(lat, lon);
            matrix3x3<double> s;
            if (r.kind == 1) {
                const double rf = d.ellipsoid.inverse_flattening;
                const double e2 = rf == 0 ? 0 : (2 - 1 / rf) / rf;
                const double phi = lat * kDeg;
                const double w = std::sqrt(1 - e2 * std::sin(phi) * std::sin(phi));
                const double a = d.ellipsoid.semi_major_axis;
                const double u = r.unit.factor != 0 ? 1 / r.unit.factor : 1.0;
                s = matrix3x3<double>(u / ((a / w + h) * std::cos(phi)),
                                      0,
                                      0,
                                      0,
                                      u / (a * (1 - e2) / (w * w * w) + h),
                                      0,
                                      0,
                                      0,
                                      1) *
                    rot;
            } else {
                double x, y, g, k;
                forwardProjection(r, lat, lon - d.prime_meridian.longitude, x, y, g, k);
                const double u = unitOr1(r.unit);
                s = matrix3x3<double>(k, 0, 0, 0, k, 0, 0, 0, 1 / u) * rotationZ(g) * rot;
            }
            matrix4x4<double> m;
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) m(i, j) = s(i, j);
            m(3, 3) = 1;
            return m;
        }
        case 5: {
            matrix4x4<double> m = projectMatrixCRS(r.horizontalCRS(), p);
            const double l = (r.horizontalCRS().kind == 3 ? unitOr1(r.horizontalCRS().unit) : 1.0) /
                             unitOr1(r.verticalCRS().unit);
            for (int j = 0; j < 4; ++j) m(2, j) *= l;
            return m;
        }
        case 6:
        case 2: {
            if (r.kind == 6 && r.projection.method == 1) {
                const matrix3x3<double> a = affineOf(r.projection);
                matrix4x4<double> m = matrix4x4<double>::identityMatrix();
                m(0, 0) = a(0, 0);
                m(0, 1) = a(0, 1);
                m(0, 3) = a(0, 2);
                m(1, 0) = a(1, 0);
                m(1, 1) = a(1, 1);
                m(1, 3) = a(1, 2);
                return m * projectMatrixCRS(r.baseCRS(), p);
            }
            const double u = 1 / unitOr1(r.unit);
            matrix4x4<double> m = matrix4x4<double>::identityMatrix();
            m(0, 0) = m(1, 1) = m(2, 2) = u;
            return m;
        }
        default:
            return matrix4x4<double>::identityMatrix();
    }
}

CoordinateSystem CoordinateSystem::topocentric(const CoordinateSystem& source,
                                               const vector3<double>& point,
                                               bool zero_height) {
    if (!zero_height)
        throw std::runtime_error("Topocentric crs width non zero height are not supported");
    const CRS g = source.crs().geocentricCRS();
    CRS r;
    r.kind = 3;
    r.projection.method = 2;
    r.name = g.name;
    r.authority = g.authority;
    r.row = g.row;
    r.unit = g.unit;
    r.setBaseCRS(g);
    const vector3<double> geo = source.unproject(point);
    const GeographicLib::Geocentric earth = geocentricOf(g.datum.ellipsoid);
    double lat, lon, h;
    earth.Reverse(geo.x(), geo.y(), geo.z(), lat, lon, h);
    r.projection.parameters[0] = lat;
    r.projection.parameters[1] = lon;
    return CoordinateSystem(r);
}

namespace {

CoordinateSystem withSourceShift(CoordinateSystem result, const CoordinateSystem& source) {
    if (source.hasDatumTransformation() && source.datum().code() != 6326)
        result.setToWGS84(source.toWGS84());
    return result;
}

}  // namespace

CoordinateSystem CoordinateSystem::geocentricSystem(const CoordinateSystem& system) {
    return withSourceShift(CoordinateSystem(system.crs().geocentricCRS()), system);
}

CoordinateSystem CoordinateSystem::geographicSystem(const CoordinateSystem& system) {
    return withSourceShift(CoordinateSystem(system.crs().geographicCRS()), system);
}

CoordinateSystem CoordinateSystem::worldCrs(const CoordinateSystem& system) {
    if (!system.isValid()) return CoordinateSystem();
    if (system.isLocal()) return CoordinateSystem(std::string("LOCAL"));
    if (system.authority() == "EPSG::7405")
        return geocentricSystem(CoordinateSystem(std::string("EPSG::4258")));
    return geocentricSystem(system);
}

// ---- Datum transformations

matrix4x4<double> CoordinateSystem::toWGS84Matrix() const {
    if (!has_to_wgs84_) throw std::runtime_error("Unsupported datum transformation");
    return to_wgs84_.matrix();
}

matrix4x4<double> CoordinateSystem::datumTransformation(const CoordinateSystem& source,
                                                        const CoordinateSystem& target) {
    if (source.effectiveDatum() == target.effectiveDatum())
        return matrix4x4<double>::identityMatrix();
    const matrix4x4<double> s = source.toWGS84Matrix();
    matrix4x4<double> inv;
    target.toWGS84Matrix().inverse(inv);
    return inv * s;
}

vector3<double> CoordinateSystem::transform(const vector3<double>& point,
                                            const CoordinateSystem& source,
                                            const CoordinateSystem& target) {
    if (!source.isValid() || !target.isValid()) return point;
    const vector3<double> g = source.unproject(point);
    const vector3<double> g2 = datumTransformation(source, target).transformPoint(g);
    return target.project(g2);
}

vector2<double> CoordinateSystem::transformXY(const vector2<double>& point,
                                              const CoordinateSystem& source,
                                              const CoordinateSystem& target) {
    const vector3<double> r = transform({point.x(), point.y(), 0}, source, target);
    return {r.x(), r.y()};
}

std::array<double, 4> CoordinateSystem::transformRect(const std::array<double, 4>& rect,
                                                      const CoordinateSystem& source,
                                                      const CoordinateSystem& target) {
    std::array<double, 4> out = {DBL_MAX, DBL_MAX, -DBL_MAX, -DBL_MAX};
    for (int i = 0; i < 4; ++i) {
        const vector2<double> c((i & 1) ? rect[2] : rect[0], (i & 2) ? rect[3] : rect[1]);
        const vector2<double> t = transformXY(c, source, target);
        out[0] = std::min(out[0], t.x());
        out[1] = std::min(out[1], t.y());
        out[2] = std::max(out[2], t.x());
        out[3] = std::max(out[3], t.y());
    }
    return out;
}

std::pair<vector3<double>, vector3<double>> CoordinateSystem::transformBox(
    const std::pair<vector3<double>, vector3<double>>& box,
    const CoordinateSystem& source,
    const CoordinateSystem& target) {
    vector3<double> lo(DBL_MAX, DBL_MAX, DBL_MAX), hi(-DBL_MAX, -DBL_MAX, -DBL_MAX);
    for (int i = 0; i < 8; ++i) {
        const vector3<double> c((i & 1) ? box.second.x() : box.first.x(),
                                (i & 2) ? box.second.y() : box.first.y(),
                                (i & 4) ? box.second.z() : box.first.z());
        const vector3<double> t = transform(c, source, target);
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], t[k]);
            hi[k] = std::max(hi[k], t[k]);
        }
    }
    return {lo, hi};
}

matrix4x4<double> CoordinateSystem::transformMatrix(const vector3<double>& point,
                                                    const CoordinateSystem& source,
                                                    const CoordinateSystem& target) {
    const vector3<double> g = source.unproject(point);
    const matrix4x4<double> a = source.projectMatrix(g);
    const matrix4x4<double> d = datumTransformation(source, target);
    const vector3<double> g2 = d.transformPoint(g);
    const matrix4x4<double> b = target.projectMatrix(g2);
    matrix4x4<double> ainv;
    a.inverse(ainv);
    return b * d * ainv;
}

matrix4x4<double> CoordinateSystem::transformMatrixAtTarget(
    const CoordinateSystem& source,
    const CoordinateSystem& target,
    const vector3<double>& point_in_target) {
    matrix4x4<double> inv;
    transformMatrix(point_in_target, target, source).inverse(inv);
    return inv;
}

std::vector<CoordinateSystem::ToWGS84> CoordinateSystem::datumTransformations(int datum_code) {
    std::vector<ToWGS84> result;
    for (int r = 0; r < kToWGS84TableSize; ++r) {
        const int d = toWGS84Table[r].datum;
        if (d >= 0 && d < kDatumTableSize && datumTable[d].code == datum_code)
            result.emplace_back(r);
    }
    return result;
}

CoordinateSystem CoordinateSystem::utmSystem(const CoordinateSystem& source,
                                             const vector3<double>& point) {
    const CoordinateSystem wgs84(std::string("EPSG::4326"));
    const vector3<double> ll = transform(point, source, wgs84);
    // Longitude 180 (and anything the datum shift pushes past it) is the same meridian as -180:
    // wrap before choosing, so the zone stays within 1 to 60.
    double lon = std::remainder(ll.x(), 360.0);
    if (lon >= 180) lon -= 360;
    int zone = static_cast<int>(std::floor((lon + 180) / 6));
    if (zone < 0) zone = 0;
    if (zone > 59) zone = 59;
    const int code = (ll.y() > 0 ? 32601 : 32701) + zone;
    return CoordinateSystem("EPSG::" + std::to_string(code));
}

}  // namespace quarvel
