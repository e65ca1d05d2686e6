#include "core/rotation.h"

#include "core/linear_algebra.h"

#include <cmath>

namespace quarvel {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kRadToDeg = 57.29577951308232;
constexpr double kHalfPi = kPi / 2;

double toRadians(double degrees) {
    return (degrees * kPi) / 180.0;
}

vector3<double> toDegrees(double a, double b, double c) {
    return {a * kRadToDeg, b * kRadToDeg, c * kRadToDeg};
}

// True on the gimbal branch: the key element is >= 1 or NaN.
bool atOrAboveOne(double v) {
    return !(v < 1.0);
}

}  // namespace

matrix3x3<double> rotationX(double a) {
    const double c = std::cos(a), s = std::sin(a);
    return {1, 0, 0, 0, c, -s, 0, s, c};
}

matrix3x3<double> rotationY(double a) {
    const double c = std::cos(a), s = std::sin(a);
    return {c, 0, s, 0, 1, 0, -s, 0, c};
}

matrix3x3<double> rotationZ(double a) {
    const double c = std::cos(a), s = std::sin(a);
    return {c, -s, 0, s, c, 0, 0, 0, 1};
}

matrix3x3<double> rotationFromOpk(const vector3<double>& opk) {
    return rotationX(toRadians(opk[0])) * rotationY(toRadians(opk[1])) *
           rotationZ(toRadians(opk[2]));
}

vector3<double> opkFromRotation(const matrix3x3<double>& r) {
    const double phi = std::asin(r(0, 2));
    if (atOrAboveOne(std::fabs(r(0, 2)))) return toDegrees(0.0, phi, std::atan2(r(1, 0), r(1, 1)));
    return toDegrees(std::atan2(-r(1, 2), r(2, 2)), phi, std::atan2(-r(0, 1), r(0, 0)));
}

matrix3x3<double> rotationFromYpr(const vector3<double>& ypr) {
    return rotationZ(-toRadians(ypr[0])) * rotationX(toRadians(ypr[1])) *
           rotationY(toRadians(ypr[2]));
}

vector3<double> yprFromRotation(const matrix3x3<double>& r) {
    const double r21 = r(2, 1);
    double pitch, roll, psi;
    if (atOrAboveOne(r21)) {
        pitch = kHalfPi;
        roll = 0.0;
        psi = std::atan2(r(1, 0), r(0, 0));
    } else if (r21 <= -1.0) {
        pitch = -kHalfPi;
        roll = 0.0;
        psi = std::atan2(r(1, 0), r(0, 0));
    } else {
        pitch = std::asin(r21);
        psi = std::atan2(-r(0, 1), r(1, 1));
        roll = std::atan2(-r(2, 0), r(2, 2));
    }
    // Near the gimbal the yaw and roll axes almost coincide; fold the roll into the yaw.
    if (std::fabs(r21) > 0.999) {
        psi = std::atan2(r(1, 0), r(0, 0));
        roll = 0.0;
    }
    const double yaw = -(psi > 0.0 ? psi - 2.0 * kPi : psi);
    return toDegrees(yaw, pitch, roll);
}

matrix3x3<double> rotationFromPok(const vector3<double>& pok) {
    return rotationY(toRadians(pok[0])) * rotationX(toRadians(pok[1])) *
           rotationZ(toRadians(pok[2]));
}

vector3<double> pokFromRotation(const matrix3x3<double>& r) {
    const double omega = -std::asin(r(1, 2));
    if (atOrAboveOne(std::fabs(r(1, 2))))
        return toDegrees(0.0, omega, std::atan2(-r(0, 1), r(0, 0)));
    return toDegrees(std::atan2(r(0, 2), r(2, 2)), omega, std::atan2(r(1, 0), r(1, 1)));
}

vector3<double> opkDerivative(const matrix3x3<double>& r, const matrix3x3<double>& d) {
    const double omega =
        (r(1, 2) * d(2, 2) - r(2, 2) * d(1, 2)) / (r(1, 2) * r(1, 2) + r(2, 2) * r(2, 2));
    const double phi = d(0, 2) / std::sqrt(1.0 - r(0, 2) * r(0, 2));
    const double kappa =
        (r(0, 1) * d(0, 0) - r(0, 0) * d(0, 1)) / (r(0, 0) * r(0, 0) + r(0, 1) * r(0, 1));
    return toDegrees(omega, phi, kappa);
}

vector3<double> yprDerivative(const matrix3x3<double>& r, const matrix3x3<double>& d) {
    const double yaw =
        (r(1, 1) * d(0, 1) - r(0, 1) * d(1, 1)) / (r(0, 1) * r(0, 1) + r(1, 1) * r(1, 1));
    const double pitch = d(2, 1) / std::sqrt(1.0 - r(2, 1) * r(2, 1));
    const double roll =
        (r(2, 0) * d(2, 2) - r(2, 2) * d(2, 0)) / (r(2, 0) * r(2, 0) + r(2, 2) * r(2, 2));
    return toDegrees(yaw, pitch, roll);
}

void eulerAnglesZYX(const matrix3x3<double>& r, double& x, double& y, double& z) {
    const double key = r(2, 0);  // -sin y
    if (atOrAboveOne(key)) {
        y = -kHalfPi, x = 0.0, z = std::atan2(-r(1, 2), r(1, 1));
    } else if (key <= -1.0) {
        y = kHalfPi, x = 0.0, z = std::atan2(r(1, 2), r(1, 1));
    } else {
        y = std::asin(-key), x = std::atan2(r(2, 1), r(2, 2)), z = std::atan2(r(1, 0), r(0, 0));
    }
}

void eulerAnglesZXY(const matrix3x3<double>& r, double& x, double& y, double& z) {
    const double key = r(2, 1);  // sin x
    if (atOrAboveOne(key)) {
        x = kHalfPi, y = 0.0, z = std::atan2(r(0, 2), r(0, 0));
    } else if (key <= -1.0) {
        x = -kHalfPi, y = 0.0, z = -std::atan2(r(0, 2), r(0, 0));
    } else {
        x = std::asin(key), y = std::atan2(-r(2, 0), r(2, 2)), z = std::atan2(-r(0, 1), r(1, 1));
    }
}

void eulerAnglesYZX(const matrix3x3<double>& r, double& x, double& y, double& z) {
    const double key = r(1, 0);  // sin z
    if (atOrAboveOne(key)) {
        z = kHalfPi, x = 0.0, y = std::atan2(r(2, 1), r(2, 2));
    } else if (key <= -1.0) {
        z = -kHalfPi, x = 0.0, y = -std::atan2(r(2, 1), r(2, 2));
    } else {
        z = std::asin(key), y = std::atan2(-r(2, 0), r(0, 0)), x = std::atan2(-r(1, 2), r(1, 1));
    }
}

void eulerAnglesYXZ(const matrix3x3<double>& r, double& x, double& y, double& z) {
    const double key = r(1, 2);  // -sin x
    if (atOrAboveOne(key)) {
        x = -kHalfPi, z = 0.0, y = std::atan2(-r(0, 1), r(0, 0));
    } else if (key <= -1.0) {
        x = kHalfPi, z = 0.0, y = -std::atan2(-r(0, 1), r(0, 0));
    } else {
        x = std::asin(-key), y = std::atan2(r(0, 2), r(2, 2)), z = std::atan2(r(1, 0), r(1, 1));
    }
}

void eulerAnglesXZY(const matrix3x3<double>& r, double& x, double& y, double& z) {
    const double key = r(0, 1);  // -sin z
    if (atOrAboveOne(key)) {
        z = -kHalfPi, y = 0.0, x = std::atan2(-r(2, 0), r(2, 2));
    } else if (key <= -1.0) {
        z = kHalfPi, y = 0.0, x = std::atan2(r(2, 0), r(2, 2));
    } else {
        z = std::asin(-key), x = std::atan2(r(2, 1), r(1, 1)), y = std::atan2(r(0, 2), r(0, 0));
    }
}

void eulerAnglesXYZ(const matrix3x3<double>& r, double& x, double& y, double& z) {
    const double key = r(0, 2);  // sin y
    if (atOrAboveOne(key)) {
        y = kHalfPi, z = 0.0, x = std::atan2(r(1, 0), r(1, 1));
    } else if (key <= -1.0) {
        y = -kHalfPi, z = 0.0, x = -std::atan2(r(1, 0), r(1, 1));
    } else {
        y = std::asin(key), x = std::atan2(-r(1, 2), r(2, 2)), z = std::atan2(-r(0, 1), r(0, 0));
    }
}

matrix3x3<double> rotationFromVector(const vector3<double>& r, double* derivative) {
    const double theta = r.norm();
    if (theta < 2.220446049250313e-16) {
        if (derivative) {
            const double gen[27] = {0, 0,  0, 0, 0, -1, 0, 1, 0, 0, 0, 1, 0, 0,
                                    0, -1, 0, 0, 0, -1, 0, 1, 0, 0, 0, 0, 0};
            for (int i = 0; i < 27; ++i) derivative[i] = gen[i];
        }
        return matrix3x3<double>::identityMatrix();
    }
    const vector3<double> k = r * (1.0 / theta);
    const double c = std::cos(theta), s = std::sin(theta);
    const matrix3x3<double> kx = crossProductMatrix(k);
    matrix3x3<double> kkt;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) kkt(i, j) = k[i] * k[j];
    const matrix3x3<double> id = matrix3x3<double>::identityMatrix();
    const matrix3x3<double> rot = id * c + kkt * (1.0 - c) + kx * s;
    if (derivative) {
        const double a = (1.0 - c) / theta;
        for (int j = 0; j < 3; ++j) {
            vector3<double> ej;
            ej[j] = 1.0;
            matrix3x3<double> ekt, kejt;
            for (int p = 0; p < 3; ++p)
                for (int q = 0; q < 3; ++q) {
                    ekt(p, q) = ej[p] * k[q];
                    kejt(p, q) = k[p] * ej[q];
                }
            const matrix3x3<double> d =
                id * (-s * k[j]) + kkt * (k[j] * (s - 2.0 * (1.0 - c) / theta)) + (ekt + kejt) * a +
                kx * (k[j] * (c - s / theta)) + crossProductMatrix(ej) * (s / theta);
            for (int i = 0; i < 9; ++i) derivative[j * 9 + i] = d[i];
        }
    }
    return rot;
}

vector3<double> rotationVectorFromMatrix(const matrix3x3<double>& m) {
    double a[9], w[3], ut[9], vt[9], work[6];
    for (int i = 0; i < 9; ++i) a[i] = m[i];
    computeSvd(a, 3, 3, 3, w, ut, 3, vt, 3, work);
    matrix3x3<double> r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r(i, j) = ut[i] * vt[j] + ut[3 + i] * vt[3 + j] + ut[6 + i] * vt[6 + j];

    double c = (r(0, 0) + r(1, 1) + r(2, 2) - 1.0) * 0.5;
    c = c < -1.0 ? -1.0 : (c > 1.0 ? 1.0 : c);
    const vector3<double> axis(r(2, 1) - r(1, 2), r(0, 2) - r(2, 0), r(1, 0) - r(0, 1));
    const double s = std::sqrt(axis.squaredNorm() * 0.25);
    const double theta = std::acos(c);
    if (s >= 1e-5) return axis * (theta / (2.0 * s));
    if (c > 0.0) {
        // Small angle: acos loses the angle near c = 1, but the skew part is exact to first
        // order. theta / sin(theta) = 1 + s^2 / 6 + ..., so half the skew vector, scaled by that
        // factor, is the rotation vector.
        return axis * (0.5 * (1.0 + s * s / 6.0));
    }
    // Angle near pi: the axis comes from the diagonal, signs from the off-diagonal elements.
    auto root = [](double v) { return v > 0.0 ? std::sqrt(v) : 0.0; };
    const double kx = root((r(0, 0) + 1.0) * 0.5);
    double ky = root((r(1, 1) + 1.0) * 0.5);
    double kz = root((r(2, 2) + 1.0) * 0.5);
    if (r(0, 1) < 0.0) ky = -ky;
    if (r(0, 2) < 0.0) kz = -kz;
    return vector3<double>(kx, ky, kz) * theta;
}

bool rqDecompose3x3(const matrix3x3<double>& m_in, matrix3x3<double>& k, matrix3x3<double>& q) {
    matrix3x3<double> m = m_in;
    double n = std::sqrt(m(2, 1) * m(2, 1) + m(2, 2) * m(2, 2));
    double c = -m(2, 2) / n, s = m(2, 1) / n;
    const matrix3x3<double> qx(1, 0, 0, 0, c, -s, 0, s, c);
    m = m * qx;
    m(2, 1) = 0.0;

    n = std::sqrt(m(2, 0) * m(2, 0) + m(2, 2) * m(2, 2));
    c = m(2, 2) / n, s = m(2, 0) / n;
    const matrix3x3<double> qy(c, 0, s, 0, 1, 0, -s, 0, c);
    m = m * qy;
    m(2, 0) = 0.0;

    n = std::sqrt(m(1, 0) * m(1, 0) + m(1, 1) * m(1, 1));
    c = -m(1, 1) / n, s = m(1, 0) / n;
    const matrix3x3<double> qz(c, -s, 0, s, c, 0, 0, 0, 1);
    m = m * qz;
    m(1, 0) = 0.0;

    k = m;
    q = qz.transposedCopy() * qy.transposedCopy() * qx.transposedCopy();
    return true;
}

}  // namespace quarvel
