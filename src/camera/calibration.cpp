#include "camera/calibration.h"

#include "core/polynomial_roots.h"

#include <cmath>
#include <cstring>

namespace quarvel {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Fisheye radial mapping s(r) with r' = s r, and (ds/dr) / r. Near the axis the series limits
// are used so that a point on the optical axis gets the pinhole scale 1 instead of 0/0.
void fisheyeScale(int type, double r, double& s, double& ds_over_r) {
    if (r < 1e-8) {
        s = 1.0;
        ds_over_r = type == kCameraFisheye ? -2.0 / 3.0 : -3.0 / 4.0;
        return;
    }
    const double a = std::atan(r);
    double ds;
    if (type == kCameraFisheye) {
        s = a / r;
        ds = (1.0 / (r * r + 1.0) - s) / r;
    } else {
        s = 2.0 * std::sin(a / 2.0) / r;
        ds = (std::cos(a / 2.0) / (r * r + 1.0) - s) / r;
    }
    ds_over_r = ds / r;
}

bool usable(double v) {
    return std::isfinite(v) && v != 0.0;
}

}  // namespace

const char* cameraTypeName(int type) {
    switch (type) {
        case kCameraFrame:
            return "frame";
        case kCameraFisheye:
            return "fisheye";
        case kCameraSpherical:
            return "spherical";
        case kCameraTransverseSpherical:
            return "transverse_spherical";
        case kCameraCylindrical:
            return "cylindrical";
        case kCameraTransverseCylindrical:
            return "transverse_cylindrical";
        default:
            return "";
    }
}

int cameraTypeFromName(const std::string& name) {
    for (int type : {kCameraFrame,
                     kCameraFisheye,
                     kCameraSpherical,
                     kCameraTransverseSpherical,
                     kCameraCylindrical,
                     kCameraTransverseCylindrical})
        if (name == cameraTypeName(type)) return type;
    return kCameraFrame;
}

vector2<double> BrownCorrection::undistort(const vector2<double>& p) const {
    const double x0 = p[0], y0 = p[1];
    double x = x0, y = y0;
    for (int round = 0; round < 5; ++round) {
        const double r2 = x * x + y * y;
        const double inv = 1.0 / (1.0 + r2 * (k1 + r2 * (k2 + r2 * (k3 + r2 * k4))));
        const double t = 1.0 + r2 * (p3 + r2 * p4);
        const double nx = (x0 - t * (p1 * (3 * x * x + y * y) + 2 * p2 * x * y) - s1 * r2) * inv;
        const double ny = (y0 - t * (p2 * (x * x + 3 * y * y) + 2 * p1 * x * y) - s2 * r2) * inv;
        x = nx;
        y = ny;
    }
    return {x, y};
}

BrownCorrection::Derivatives BrownCorrection::derivatives(const vector2<double>& p) const {
    const double x = p[0], y = p[1];
    const double u = x * x + y * y;
    const double radial = u * (k1 + u * (k2 + u * (k3 + u * k4)));
    const double radial_d = k1 + u * (2 * k2 + u * (3 * k3 + u * 4 * k4));
    const double t = 1.0 + u * (p3 + u * p4);
    const double t_d = p3 + 2 * p4 * u;
    const double gx = p1 * (3 * x * x + y * y) + 2 * p2 * x * y;
    const double gy = p2 * (x * x + 3 * y * y) + 2 * p1 * x * y;
    // Bounding the radial factor keeps Gauss-Newton from stepping through a fold of the model.
    const double b = std::max(0.5, 1.0 + radial);

    Derivatives out;
    const double dirs[2][2] = {{1, 0}, {0, 1}};
    for (int k = 0; k < 2; ++k) {
        const double dx = dirs[k][0], dy = dirs[k][1];
        const double kk = 2 * (x * dx + y * dy);
        const double l = x * dy + y * dx;
        out.jacobian[2 * k] = b * dx + x * radial_d * kk +
                              t * (p1 * (4 * x * dx + kk) + 2 * p2 * l) + t_d * kk * gx + s1 * kk;
        out.jacobian[2 * k + 1] = b * dy + y * radial_d * kk +
                                  t * (p2 * (4 * y * dy + kk) + 2 * p1 * l) + t_d * kk * gy +
                                  s2 * kk;
    }
    double* c = out.coefficients;
    double ui = u;
    for (int i = 0; i < 4; ++i) {
        c[2 * i] = x * ui;
        c[2 * i + 1] = y * ui;
        ui *= u;
    }
    c[8] = t * (3 * x * x + y * y);
    c[9] = 2 * x * y * t;
    c[10] = 2 * x * y * t;
    c[11] = t * (x * x + 3 * y * y);
    c[12] = u * gx;
    c[13] = u * gy;
    c[14] = u * u * gx;
    c[15] = u * u * gy;
    c[16] = u;
    c[17] = 0;
    c[18] = 0;
    c[19] = u;
    return out;
}

void BrownCorrection::updateRadiusLimit() {
    r2max = 1e9;
    const double coefficients[5] = {1.0, 3 * k1, 5 * k2, 7 * k3, 9 * k4};
    double roots[4];
    const int n = solveQuartic(coefficients, 5, roots);
    for (int i = 0; i < n; ++i)
        if (roots[i] > 0 && roots[i] < r2max) r2max = roots[i];
}

EbnerCorrection::Derivatives EbnerCorrection::derivatives(const vector2<double>& p) const {
    const double x = p[0], y = p[1];
    const double q = 2 * base * base / 3;
    const double xx = x * x - q, yy = y * y - q;
    Derivatives out;
    out.jacobian[0] =
        1 + e[0] - 4 * e[2] * x + e[3] * y + e[6] * yy + 2 * e[8] * x * y + 2 * e[10] * x * yy;
    out.jacobian[1] =
        e[1] + e[2] * y + 2 * e[5] * x + 2 * e[7] * x * y + e[9] * yy + 2 * e[11] * x * yy;
    out.jacobian[2] =
        e[1] + e[3] * x + 2 * e[4] * y + 2 * e[6] * x * y + e[8] * xx + 2 * e[10] * y * xx;
    out.jacobian[3] =
        1 - e[0] + e[2] * x - 4 * e[3] * y + e[7] * xx + 2 * e[9] * x * y + 2 * e[11] * y * xx;
    const double pairs[24] = {x,      -y, y, x,      -2 * xx, x * y, x * y, -2 * yy,
                              yy,     0,  0, xx,     x * yy,  0,     0,     y * xx,
                              y * xx, 0,  0, x * yy, xx * yy, 0,     0,     xx * yy};
    std::memcpy(out.coefficients, pairs, sizeof(pairs));
    return out;
}

void Calibration::Derivatives::clear() {
    std::memset(d, 0, sizeof(d));
}

Calibration::Calibration(int type_code, std::uint64_t w, std::uint64_t h) {
    type = type_code;
    width = w;
    height = h;
    const double dw = static_cast<double>(w), dh = static_cast<double>(h);
    if (type_code >= 0 && type_code <= 3)
        f = 50.0 * std::sqrt((dw * dw + dh * dh) / 1872.0);
    else if (type_code == kCameraSpherical || type_code == kCameraCylindrical)
        f = dw / (2 * kPi);
    else if (type_code == kCameraTransverseSpherical || type_code == kCameraTransverseCylindrical)
        f = dh / (2 * kPi);
}

vector2<double> Calibration::project(const vector3<double>& point) const {
    const double u0 = 0.5 * static_cast<double>(width) + cx;
    const double v0 = 0.5 * static_cast<double>(height) + cy;
    const double X = point[0], Y = point[1], Z = point[2];
    if (type >= 0 && type <= 3) {
        const double iz = Z == 0.0 ? 0.0 : 1.0 / Z;
        vector2<double> n(X * iz, Y * iz);
        if (type >= 2) {
            double s, unused;
            fisheyeScale(type, std::sqrt(n[0] * n[0] + n[1] * n[1]), s, unused);
            n *= s;
        }
        if (type >= 1 && brownEnabled) n = brown.apply(n);
        vector2<double> d((f + b1) * n[0] + b2 * n[1], f * n[1]);
        if (type >= 1 && ebnerEnabled) d = ebner.apply(d);
        return {u0 + d[0], v0 + d[1]};
    }
    double a, e;
    switch (type) {
        case kCameraSpherical:
            a = std::atan2(X, Z);
            e = std::atan2(Y, std::sqrt(X * X + Z * Z));
            break;
        case kCameraTransverseSpherical:
            a = std::atan2(X, std::sqrt(Y * Y + Z * Z));
            e = std::atan2(Y, Z);
            break;
        case kCameraCylindrical:
            a = std::atan2(X, Z);
            e = Y / std::sqrt(X * X + Z * Z);
            break;
        case kCameraTransverseCylindrical:
            a = X / std::sqrt(Y * Y + Z * Z);
            e = std::atan2(Y, Z);
            break;
        default:
            return {0, 0};
    }
    return {u0 + (f + b1) * a + b2 * e, v0 + f * e};
}

vector3<double> Calibration::unproject(const vector2<double>& pixel) const {
    if (!usable(f) || !usable(f + b1)) return {};
    const double e = (pixel[1] - 0.5 * static_cast<double>(height) - cy) / f;
    const double a = (pixel[0] - 0.5 * static_cast<double>(width) - cx - b2 * e) / (f + b1);
    switch (type) {
        case kCameraFrameNoDistortion:
            return {a, e, 1};
        case kCameraFrame: {
            const vector2<double> n = brown.undistort({a, e});
            return {n[0], n[1], 1};
        }
        case kCameraFisheye:
        case kCameraFisheyeEquisolid: {
            const vector2<double> n = brown.undistort({a, e});
            const double rd = std::sqrt(n[0] * n[0] + n[1] * n[1]);
            if (!(rd > 1e-12)) return {n[0], n[1], 1};
            const double theta = type == kCameraFisheye ? rd : 2 * std::asin(std::min(1.0, rd / 2));
            const double m = std::tan(theta) / rd;
            return {m * n[0], m * n[1], 1};
        }
        case kCameraSpherical:
            return {std::sin(a) * std::cos(e), std::sin(e), std::cos(a) * std::cos(e)};
        case kCameraTransverseSpherical:
            return {std::sin(a), std::cos(a) * std::sin(e), std::cos(a) * std::cos(e)};
        case kCameraCylindrical:
            return vector3<double>(std::sin(a), e, std::cos(a)).normalized();
        case kCameraTransverseCylindrical:
            return vector3<double>(a, std::sin(e), std::cos(e)).normalized();
        default:
            return {};
    }
}

void Calibration::projectionDerivatives(Derivatives& out, const vector3<double>& point) const {
    const double X = point[0], Y = point[1], Z = point[2];
    const double fx = f + b1;
    if (type == kCameraSpherical || type == kCameraCylindrical) {
        const double d2 = X * X + Z * Z;
        const double d = std::sqrt(d2);
        const double axes[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        for (int k = 0; k < 3; ++k) {
            const double dX = axes[k][0], dY = axes[k][1], dZ = axes[k][2];
            const double da = (dX * Z - X * dZ) / d2;
            const double radial = (dY * d - Y * (X * dX + Z * dZ) / d);
            const double de = type == kCameraSpherical ? radial / (Y * Y + d2) : radial / d2;
            out.du(k) = fx * da + b2 * de;
            out.dv(k) = f * de;
        }
        return;
    }
    if (type < 0 || type > 3) return;

    const double iz = Z == 0.0 ? 0.0 : 1.0 / Z;
    double x = X * iz, y = Y * iz;
    double col[3][2] = {{iz, 0}, {0, iz}, {-x * iz, -y * iz}};
    if (type == kCameraFisheye || type == kCameraFisheyeEquisolid) {
        double s, ds_over_r;
        fisheyeScale(type, std::sqrt(x * x + y * y), s, ds_over_r);
        for (auto& c : col) {
            const double w = ds_over_r * (x * c[0] + y * c[1]);
            c[0] = s * c[0] + x * w;
            c[1] = s * c[1] + y * w;
        }
        x *= s;
        y *= s;
    }
    double xd = x, yd = y;
    if (type != kCameraFrameNoDistortion) {
        if (brownEnabled) {
            const BrownCorrection::Derivatives bd = brown.derivatives({x, y});
            const double* j = bd.jacobian;
            for (auto& c : col) {
                const double a = c[0], b = c[1];
                c[0] = j[0] * a + j[2] * b;
                c[1] = j[1] * a + j[3] * b;
            }
            std::memcpy(out.d + 16, bd.coefficients, sizeof(bd.coefficients));
            const vector2<double> distorted = brown.apply({x, y});
            xd = distorted[0];
            yd = distorted[1];
        } else {
            std::memset(out.d + 16, 0, 20 * sizeof(double));
        }
    }
    // Focal step: (a, b) -> (fx a + b2 b, f b).
    for (int k = 0; k < 3; ++k) {
        out.du(k) = fx * col[k][0] + b2 * col[k][1];
        out.dv(k) = f * col[k][1];
    }
    if (type != kCameraFrameNoDistortion) {
        for (int k = 8; k < 18; ++k) {
            const double a = out.du(k), b = out.dv(k);
            out.du(k) = fx * a + b2 * b;
            out.dv(k) = f * b;
        }
    }
    out.du(3) = xd;
    out.dv(3) = yd;
    out.du(6) = xd;
    out.dv(6) = 0;
    out.du(7) = yd;
    out.dv(7) = 0;
    if (type != kCameraFrameNoDistortion) {
        if (ebnerEnabled) {
            const EbnerCorrection::Derivatives ed = ebner.derivatives({fx * xd + b2 * yd, f * yd});
            const double* j = ed.jacobian;
            for (int k = 0; k < 18; ++k) {
                if (k == 4 || k == 5) continue;
                const double a = out.du(k), b = out.dv(k);
                out.du(k) = j[0] * a + j[2] * b;
                out.dv(k) = j[1] * a + j[3] * b;
            }
            std::memcpy(out.d + 36, ed.coefficients, sizeof(ed.coefficients));
        } else {
            std::memset(out.d + 36, 0, 24 * sizeof(double));
        }
    }
    out.du(4) = 1;
    out.dv(4) = 0;
    out.du(5) = 0;
    out.dv(5) = 1;
}

vector2<double> Calibration::reprojectionError(const vector3<double>& point,
                                               const vector2<double>& observed) const {
    vector2<double> e = project(point) - observed;
    if (type == kCameraSpherical) {
        if (e[0] < -kPi * f) e[0] += 2 * kPi * f;
        if (e[0] > kPi * f) e[0] -= 2 * kPi * f;
    }
    return e;
}

const char* Calibration::parameterName(unsigned index) {
    static const char* const kNames[kParameterCount] = {
        "F", "Cx", "Cy", "B1", "B2", "K1", "K2", "K3", "K4", "P1", "P2", "P3", "P4"};
    return index < kParameterCount ? kNames[index] : "";
}

matrix3x3<double> Calibration::cameraMatrix() const {
    if (type < 0 || type > 3) return matrix3x3<double>::identityMatrix();
    return matrix3x3<double>(f + b1,
                             b2,
                             static_cast<double>(width) / 2 + cx,
                             0,
                             f,
                             static_cast<double>(height) / 2 + cy,
                             0,
                             0,
                             1);
}

double Calibration::parameter(unsigned index) const {
    switch (index) {
        case 0:
            return f;
        case 1:
            return cx;
        case 2:
            return cy;
        case 3:
            return b1;
        case 4:
            return b2;
        case 5:
            return brown.k1;
        case 6:
            return brown.k2;
        case 7:
            return brown.k3;
        case 8:
            return brown.k4;
        case 9:
            return brown.p1;
        case 10:
            return brown.p2;
        case 11:
            return brown.p3;
        case 12:
            return brown.p4;
        default:
            return 0;
    }
}

void Calibration::setParameter(unsigned index, double value) {
    double* fields[kParameterCount] = {&f,
                                       &cx,
                                       &cy,
                                       &b1,
                                       &b2,
                                       &brown.k1,
                                       &brown.k2,
                                       &brown.k3,
                                       &brown.k4,
                                       &brown.p1,
                                       &brown.p2,
                                       &brown.p3,
                                       &brown.p4};
    if (index < kParameterCount) *fields[index] = value;
}

bool Calibration::isFinite() const {
    const double values[] = {f,
                             cx,
                             cy,
                             b1,
                             b2,
                             brown.k1,
                             brown.k2,
                             brown.k3,
                             brown.k4,
                             brown.p1,
                             brown.p2,
                             brown.p3,
                             brown.p4,
                             brown.s1,
                             brown.s2,
                             brown.r2max,
                             ebner.base};
    for (double v : values)
        if (!std::isfinite(v)) return false;
    for (double v : ebner.e)
        if (!std::isfinite(v)) return false;
    return true;
}

bool fitLine(const std::vector<vector2<double>>& points, double& slope, double& intercept) {
    double sx = 0, sy = 0, sxy = 0, sxx = 0;
    for (const auto& p : points) {
        sx += p[0];
        sy += p[1];
        sxy += p[0] * p[1];
        sxx += p[0] * p[0];
    }
    const double n = static_cast<double>(points.size());
    const double d = n * sxx - sx * sx;
    if (!(d != 0.0) || !std::isfinite(d)) return false;
    const double s = (n * sxy - sx * sy) / d;
    const double t = (sy * sxx - sx * sxy) / d;
    if (!std::isfinite(s) || !std::isfinite(t)) return false;
    slope = s;
    intercept = t;
    return true;
}

}  // namespace quarvel
