#include "core/two_view_relations.h"

#include "core/detail/multiview_math.h"
#include "core/linear_algebra.h"
#include "core/triangulation.h"

#include <cmath>

namespace quarvel {
namespace {

double det4(const double* r0, const double* r1, const double* r2, const double* r3) {
    // Expansion in 2x2 minors of the first two rows against the last two.
    const double s01 = r0[0] * r1[1] - r0[1] * r1[0];
    const double s02 = r0[0] * r1[2] - r0[2] * r1[0];
    const double s03 = r0[0] * r1[3] - r0[3] * r1[0];
    const double s12 = r0[1] * r1[2] - r0[2] * r1[1];
    const double s13 = r0[1] * r1[3] - r0[3] * r1[1];
    const double s23 = r0[2] * r1[3] - r0[3] * r1[2];
    const double c23 = r2[2] * r3[3] - r2[3] * r3[2];
    const double c13 = r2[1] * r3[3] - r2[3] * r3[1];
    const double c12 = r2[1] * r3[2] - r2[2] * r3[1];
    const double c03 = r2[0] * r3[3] - r2[3] * r3[0];
    const double c02 = r2[0] * r3[2] - r2[2] * r3[0];
    const double c01 = r2[0] * r3[1] - r2[1] * r3[0];
    return s01 * c23 - s02 * c13 + s03 * c12 + s12 * c03 - s13 * c02 + s23 * c01;
}

}  // namespace

void fundamentalFromCameras(double* f, const matrix3x4<double>& p1, const matrix3x4<double>& p2) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            f[i * 3 + j] = det4(p2.m + 4 * ((i + 1) % 3),
                                p2.m + 4 * ((i + 2) % 3),
                                p1.m + 4 * ((j + 1) % 3),
                                p1.m + 4 * ((j + 2) % 3));
}

void epipolesOf(const double* f, vector3<double>& e1, vector3<double>& e2) {
    double a[9], w[3], ut[9], vt[9], work[6];
    for (int i = 0; i < 9; ++i) a[i] = f[i];
    computeSvd(a, 3, 3, 3, w, ut, 3, vt, 3, work);
    e1 = vector3<double>(vt[6], vt[7], vt[8]);
    e2 = vector3<double>(ut[6], ut[7], ut[8]);
}

void canonicalCameras(const double* f, matrix3x4<double>& p1, matrix3x4<double>& p2) {
    vector3<double> e1, e2;
    epipolesOf(f, e1, e2);
    p1 = matrix3x4<double>();
    p1(0, 0) = p1(1, 1) = p1(2, 2) = 1.0;
    const double* f0 = f;
    const double* f1 = f + 3;
    const double* f2 = f + 6;
    for (int c = 0; c < 3; ++c) {
        p2(0, c) = -e2[2] * f1[c] + e2[1] * f2[c];
        p2(1, c) = e2[2] * f0[c] - e2[0] * f2[c];
        p2(2, c) = -e2[1] * f0[c] + e2[0] * f1[c];
    }
    p2(0, 3) = e2[0];
    p2(1, 3) = e2[1];
    p2(2, 3) = e2[2];
}

bool camerasFromFundamental(const double* f,
                            matrix3x4<double>& p1,
                            matrix3x4<double>& p2,
                            const matrix3x3<double>& k1,
                            const matrix3x3<double>& k2,
                            const vector2<double>* x1,
                            const vector2<double>* x2,
                            std::size_t n,
                            const unsigned char* mask) {
    // E = K2ᵀ F K1
    double tmp[9], e[9], k2t[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) k2t[i * 3 + j] = k2(j, i);
    mv::mul3(k2t, f, tmp);
    mv::mul3(tmp, k1.m, e);
    matrix3x4<double> candidates[4];
    mv::essentialPoseCandidates(e, candidates);
    for (matrix3x4<double>& candidate : candidates) k2.times3x4(candidate);
    matrix3x4<double> base;
    base(0, 0) = base(1, 1) = base(2, 2) = 1.0;
    k1.times3x4(base, &p1);

    int votes[4] = {0, 0, 0, 0};
    for (std::size_t i = 0; i < n; ++i) {
        if (mask && !mask[i]) continue;
        for (int c = 0; c < 4; ++c) {
            double x[4];
            triangulatePair(x, p1, candidates[c], x1[i], x2[i]);
            for (int k = 0; k < 3; ++k) x[k] /= x[3];
            x[3] = 1.0;
            const double depth2 = candidates[c](2, 0) * x[0] + candidates[c](2, 1) * x[1] +
                                  candidates[c](2, 2) * x[2] + candidates[c](2, 3);
            if (x[2] > 0.0 && depth2 > 0.0) ++votes[c];
        }
    }
    int best = 0;
    for (int c = 1; c < 4; ++c)
        if (votes[c] > votes[best]) best = c;
    p2 = candidates[best];
    return true;
}

bool focalLengthsFromFundamental(const double* f, double& f1, double& f2) {
    vector3<double> e1, e2;
    epipolesOf(f, e1, e2);
    const double t1 = std::atan2(e1[1], e1[0]);
    const double t2 = std::atan2(e2[1], e2[0]);
    const double rho1 = e1[0] * std::cos(t1) + e1[1] * std::sin(t1);
    const double rho2 = e2[0] * std::cos(t2) + e2[1] * std::sin(t2);
    const double z1 = e1[2], z2 = e2[2];
    // An epipole at infinity or at the image origin leaves the focal lengths undetermined.
    if (rho1 * z1 == 0.0 || rho2 * z2 == 0.0) return false;

    const matrix3x3<double> r1 =
        matrix3x3<double>(std::cos(t1), -std::sin(t1), 0, std::sin(t1), std::cos(t1), 0, 0, 0, 1);
    const matrix3x3<double> r2 =
        matrix3x3<double>(std::cos(t2), -std::sin(t2), 0, std::sin(t2), std::cos(t2), 0, 0, 0, 1);
    const matrix3x3<double> d1(1.0 / z1, 0, 0, 0, 1, 0, 0, 0, -1.0 / rho1);
    const matrix3x3<double> d2(1.0 / z2, 0, 0, 0, 1, 0, 0, 0, -1.0 / rho2);
    matrix3x3<double> fm;
    for (int i = 0; i < 9; ++i) fm[i] = f[i];
    const matrix3x3<double> g = d2 * r2.transposedCopy() * fm * r1 * d1;
    const double p = (g(0, 0) + g(0, 2) + g(2, 0) + g(2, 2)) / 4.0;
    const double q = (g(0, 1) + g(2, 1)) / 2.0;
    const double r = (g(1, 0) + g(1, 2)) / 2.0;
    const double s = g(1, 1);
    const double den1 = p * r * z1 * z1 + q * s;
    const double den2 = p * q * z2 * z2 + r * s;
    if (den1 == 0.0 || den2 == 0.0) return false;
    const double sq1 = -p * r * rho1 * rho1 / den1;
    const double sq2 = -p * q * rho2 * rho2 / den2;
    if (!(sq1 >= 0.0) || !(sq2 >= 0.0)) return false;
    f1 = std::sqrt(sq1);
    f2 = std::sqrt(sq2);
    return true;
}

}  // namespace quarvel
