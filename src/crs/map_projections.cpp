#include "crs/map_projections.h"

#include <GeographicLib/Constants.hpp>

#include <algorithm>
#include <cmath>

namespace quarvel {

namespace {

constexpr double kDeg = M_PI / 180.0;
constexpr double kQuarter = M_PI / 4.0;

void checkEllipsoid(double a, double& f) {
    if (!(std::isfinite(a) && a > 0))
        throw GeographicLib::GeographicErr("Major radius is not positive");
    if (f > 1) f = 1 / f;
    if (!(std::isfinite(f) && f < 1))
        throw GeographicLib::GeographicErr("Minor radius is not positive");
}

void checkScale(double k) {
    if (!(std::isfinite(k) && k > 0)) throw GeographicLib::GeographicErr("Scale is not positive");
}

// Longitude difference in degrees brought into (-180, 180].
double wrap180(double d) {
    d = std::remainder(d, 360.0);
    return d == -180 ? 180 : d;
}

}  // namespace

// ---- Krovak

Krovak::Krovak(double a,
               double f,
               double lat_centre,
               double lat_pseudo_parallel,
               double scale_pseudo_parallel,
               double colatitude_cone_axis)
    : a_(a) {
    checkEllipsoid(a, f);
    checkScale(scale_pseudo_parallel);
    if (!(std::fabs(lat_centre) <= 90))
        throw GeographicLib::GeographicErr("Standard latitude not in [-90d, 90d]");
    e2_ = f * (2 - f);
    e_ = std::sqrt(e2_);
    const double phic = lat_centre * kDeg;
    phi_p_ = lat_pseudo_parallel * kDeg;
    alpha_ = colatitude_cone_axis * kDeg;
    const double s = std::sin(phic), c = std::cos(phic);
    const double aa = a * std::sqrt(1 - e2_) / (1 - e2_ * s * s);
    b_ = std::sqrt(1 + e2_ * c * c * c * c / (1 - e2_));
    const double gamma0 = std::asin(s / b_);
    t0_ = std::tan(kQuarter + gamma0 / 2) * std::pow((1 + e_ * s) / (1 - e_ * s), e_ * b_ / 2) /
          std::pow(std::tan(kQuarter + phic / 2), b_);
    n_ = std::sin(phi_p_);
    r0_ = scale_pseudo_parallel * aa / std::tan(phi_p_);
    if (!(std::isfinite(t0_) && std::isfinite(r0_) && n_ != 0))
        throw GeographicLib::GeographicErr("Pseudo standard parallel not in (0d, 90d]");
}

void Krovak::Forward(double lon0,
                     double lat,
                     double lon,
                     double& westing,
                     double& southing,
                     double& gamma,
                     double& k) const {
    const double phi = lat * kDeg;
    const double es = e_ * std::sin(phi);
    const double u = 2 * (std::atan(t0_ * std::pow(std::tan(phi / 2 + kQuarter), b_) /
                                    std::pow((1 + es) / (1 - es), e_ * b_ / 2)) -
                          kQuarter);
    const double v = -b_ * wrap180(lon - lon0) * kDeg;
    const double sin_t =
        std::cos(alpha_) * std::sin(u) + std::sin(alpha_) * std::cos(u) * std::cos(v);
    const double t = std::asin(sin_t);
    const double cos_t = std::cos(t);
    const double d = std::asin(std::cos(u) * std::sin(v) / cos_t);
    const double theta = n_ * d;
    const double r = r0_ * std::pow(std::tan(phi_p_ / 2 + kQuarter), n_) /
                     std::pow(std::tan(t / 2 + kQuarter), n_);
    southing = r * std::cos(theta);
    westing = r * std::sin(theta);
    // Derivatives along the parallel (dV/dlambda = -B) give convergence and scale.
    const double dv = -b_;
    const double dt = -std::sin(alpha_) * std::cos(u) * std::sin(v) * dv / cos_t;
    const double dd = std::cos(u) / std::cos(d) *
                      (std::cos(v) * dv / cos_t + std::sin(v) * sin_t * dt / (cos_t * cos_t));
    const double dr = -r * n_ / cos_t * dt;
    const double dtheta = n_ * dd;
    const double dx = dr * std::cos(theta) - r * std::sin(theta) * dtheta;
    const double dy = dr * std::sin(theta) + r * std::cos(theta) * dtheta;
    gamma = std::atan2(dx, dy) / kDeg;
    k = std::hypot(dx, dy) * std::sqrt(1 - e2_ * std::sin(phi) * std::sin(phi)) /
        (a_ * std::cos(phi));
}

void Krovak::Reverse(double lon0, double westing, double southing, double& lat, double& lon) const {
    const double r = std::hypot(southing, westing);
    const double theta = std::atan2(westing, southing);
    const double d = theta / n_;
    const double t =
        2 * (std::atan(std::pow(r0_ / r, 1 / n_) * std::tan(kQuarter + phi_p_ / 2)) - kQuarter);
    const double u =
        std::asin(std::cos(alpha_) * std::sin(t) - std::sin(alpha_) * std::cos(t) * std::cos(d));
    const double v = std::asin(std::cos(t) * std::sin(d) / std::cos(u));
    lon = lon0 - v / b_ / kDeg;
    double phi = u;
    for (int i = 0; i < 3; ++i) {
        const double es = e_ * std::sin(phi);
        phi = 2 * (std::atan(std::pow(t0_, -1 / b_) * std::pow(std::tan(u / 2 + kQuarter), 1 / b_) *
                             std::pow((1 + es) / (1 - es), e_ / 2)) -
                   kQuarter);
    }
    lat = phi / kDeg;
}

// ---- Oblique stereographic

ObliqueStereographic::ObliqueStereographic(double a, double f, double k0, double lat0)
    : a_(a), k0_(k0) {
    checkEllipsoid(a, f);
    checkScale(k0);
    e2_ = f * (2 - f);
    e_ = std::sqrt(e2_);
    const double phi0 = lat0 * kDeg;
    const double s = std::sin(phi0), c = std::cos(phi0);
    const double w = 1 - e2_ * s * s;
    const double rho0 = a * (1 - e2_) / std::pow(w, 1.5);
    const double nu0 = a / std::sqrt(w);
    r_ = std::sqrt(rho0 * nu0);
    n_ = std::sqrt(1 + e2_ * c * c * c * c / (1 - e2_));
    const double s1 = (1 + s) / (1 - s);
    const double s2 = (1 - e_ * s) / (1 + e_ * s);
    const double w1 = std::pow(s1 * std::pow(s2, e_), n_);
    const double sin_chi0 = (w1 - 1) / (w1 + 1);
    c_ = (n_ + s) * (1 - sin_chi0) / ((n_ - s) * (1 + sin_chi0));
    const double w2 = c_ * w1;
    chi0_ = std::asin((w2 - 1) / (w2 + 1));
    if (!(std::isfinite(c_) && std::isfinite(chi0_)))
        throw GeographicLib::GeographicErr("Latitude of origin not in (-90d, 90d)");
}

void ObliqueStereographic::Forward(
    double lon0, double lat, double lon, double& x, double& y, double& gamma, double& k) const {
    const double phi = lat * kDeg;
    const double s = std::sin(phi);
    const double w =
        c_ * std::pow((1 + s) / (1 - s) * std::pow((1 - e_ * s) / (1 + e_ * s), e_), n_);
    const double chi = std::asin((w - 1) / (w + 1));
    const double dl = n_ * wrap180(lon - lon0) * kDeg;
    const double bs =
        1 + std::sin(chi) * std::sin(chi0_) + std::cos(chi) * std::cos(chi0_) * std::cos(dl);
    x = 2 * r_ * k0_ * std::cos(chi) * std::sin(dl) / bs;
    const double num =
        std::sin(chi) * std::cos(chi0_) - std::cos(chi) * std::sin(chi0_) * std::cos(dl);
    y = 2 * r_ * k0_ * num / bs;
    k = n_ * (2 * r_ * k0_ / bs) * std::cos(chi) * std::sqrt(1 - e2_ * s * s) /
        (a_ * std::cos(phi));
    gamma = std::atan2(
                (std::sin(chi0_) * bs + num * std::cos(chi0_)) * std::sin(dl),
                std::cos(dl) * bs + std::cos(chi) * std::cos(chi0_) * std::sin(dl) * std::sin(dl)) /
            kDeg;
}

void ObliqueStereographic::Reverse(
    double lon0, double x, double y, double& lat, double& lon) const {
    const double rk = r_ * k0_;
    const double g = 2 * rk * std::tan(kQuarter - chi0_ / 2);
    const double h = 4 * rk * std::tan(chi0_) + g;
    const double i = std::atan(x / (h + y));
    const double j = std::atan(x / (g - y)) - i;
    const double chi = chi0_ + 2 * std::atan((y - x * std::tan(j / 2)) / (2 * rk));
    const double big_lambda = j + 2 * i;
    lon = lon0 + big_lambda / n_ / kDeg;
    const double psi = 0.5 * std::log((1 + std::sin(chi)) / (c_ * (1 - std::sin(chi)))) / n_;
    double phi = 2 * std::atan(std::exp(psi)) - M_PI / 2;
    for (int it = 0; it < 5; ++it) {
        const double es = e_ * std::sin(phi);
        const double psi_i =
            std::log(std::tan(phi / 2 + kQuarter) * std::pow((1 - es) / (1 + es), e_ / 2));
        phi = phi - (psi_i - psi) * std::cos(phi) * (1 - es * es) / (1 - e2_);
    }
    lat = phi / kDeg;
}

// ---- Hotine oblique Mercator

HotineObliqueMercator::HotineObliqueMercator(
    double a, double f, double kc, double lat_centre, double azimuth)
    : a_(a) {
    checkEllipsoid(a, f);
    checkScale(kc);
    if (!(std::fabs(lat_centre) < 90))
        throw GeographicLib::GeographicErr("Latitude of projection centre not in (-90d, 90d)");
    e2_ = f * (2 - f);
    e_ = std::sqrt(e2_);
    const double phic = lat_centre * kDeg;
    const double alphac = azimuth * kDeg;
    const double s = std::sin(phic), c = std::cos(phic);
    b_ = std::sqrt(1 + e2_ * c * c * c * c / (1 - e2_));
    aa_ = a * b_ * kc * std::sqrt(1 - e2_) / (1 - e2_ * s * s);
    const double t0 = std::tan(kQuarter - phic / 2) / std::pow((1 - e_ * s) / (1 + e_ * s), e_ / 2);
    double d = b_ * std::sqrt(1 - e2_) / (c * std::sqrt(1 - e2_ * s * s));
    if (d < 1) d = 1;
    const double ff = d + std::sqrt(d * d - 1) * (phic < 0 ? -1.0 : 1.0);
    h_ = ff * std::pow(t0, b_);
    const double gg = (ff - 1 / ff) / 2;
    gamma0_ = std::asin(std::sin(alphac) / d);
    // G tan(gamma0) is exactly 1 for an azimuth of 90 degrees and may round past it; with D held
    // at 1, G is 0 and the natural origin lies on the centre's meridian.
    g_ = gg == 0 ? 0.0 : std::asin(std::clamp(gg * std::tan(gamma0_), -1.0, 1.0));
    if (!std::isfinite(g_) || !std::isfinite(h_))
        throw GeographicLib::GeographicErr("Azimuth of initial line out of range");
}

void HotineObliqueMercator::Forward(
    double lonc, double lat, double lon, double& u, double& v, double& gamma, double& k) const {
    const double phi = lat * kDeg;
    const double es = e_ * std::sin(phi);
    const double t = std::tan(kQuarter - phi / 2) / std::pow((1 - es) / (1 + es), e_ / 2);
    const double q = h_ / std::pow(t, b_);
    const double s = (q - 1 / q) / 2;
    const double tt = (q + 1 / q) / 2;
    // B (lambda - lambda0), with the natural origin's longitude folded into g_.
    const double bl = b_ * wrap180(lon - lonc) * kDeg + g_;
    const double vv = std::sin(bl);
    const double num = s * std::cos(gamma0_) + vv * std::sin(gamma0_);
    const double uu = s * std::sin(gamma0_) - vv * std::cos(gamma0_);
    u = aa_ / b_ * std::atan2(num, std::cos(bl));
    v = aa_ / (2 * b_) * std::log((tt - uu) / (tt + uu));
    k = aa_ * std::sqrt(1 - es * es) / (a_ * std::cos(phi) * std::hypot(std::cos(bl), num));
    gamma =
        -std::atan2(uu * s - tt * tt * std::sin(gamma0_), std::cos(bl) * tt * std::cos(gamma0_)) /
        kDeg;
}

void HotineObliqueMercator::Reverse(
    double lonc, double u, double v, double& lat, double& lon) const {
    const double q = std::exp(-b_ * v / aa_);
    const double s = (q - 1 / q) / 2;
    const double t = (q + 1 / q) / 2;
    const double vv = std::sin(b_ * u / aa_);
    const double uu = (vv * std::cos(gamma0_) + s * std::sin(gamma0_)) / t;
    const double tp = std::pow(h_ / std::sqrt((1 + uu) / (1 - uu)), 1 / b_);
    const double chi = M_PI / 2 - 2 * std::atan(tp);
    const double e4 = e2_ * e2_, e6 = e4 * e2_, e8 = e4 * e4;
    const double phi = chi + std::sin(2 * chi) * (e2_ / 2 + 5 * e4 / 24 + e6 / 12 + 13 * e8 / 360) +
                       std::sin(4 * chi) * (7 * e4 / 48 + 29 * e6 / 240 + 811 * e8 / 11520) +
                       std::sin(6 * chi) * (7 * e6 / 120 + 81 * e8 / 1120) +
                       std::sin(8 * chi) * (4279 * e8 / 161280);
    const double dl =
        -(g_ + std::atan2(s * std::cos(gamma0_) - vv * std::sin(gamma0_), std::cos(b_ * u / aa_))) /
        b_;
    lat = phi / kDeg;
    lon = lonc + dl / kDeg;
    lon = std::remainder(lon, 360.0);
    if (lon >= 180) lon -= 360;
}

}  // namespace quarvel
