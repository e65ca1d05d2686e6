#include "align/pose_solvers.h"

#include "align/detail/pose_geometry.h"
#include "core/absolute_orientation.h"
#include "core/linear_algebra.h"
#include "core/polynomial_roots.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace quarvel {

namespace {

using SFM::detail::unitOrZero;

matrix3x3<double> fromColumns(const vector3<double>& a,
                              const vector3<double>& b,
                              const vector3<double>& c) {
    return matrix3x3<double>(a[0], b[0], c[0], a[1], b[1], c[1], a[2], b[2], c[2]);
}

}  // namespace

void alignThreePoints(const vector3<double> world[3],
                      const vector3<double> camera[3],
                      matrix3x3<double>& rotation,
                      vector3<double>& centre) {
    vector3<double> cw, cc;
    for (int i = 0; i < 3; ++i) {
        cw += world[i];
        cc += camera[i];
    }
    cw = cw * (1.0 / 3);
    cc = cc * (1.0 / 3);
    // H = Σ (world − cw)(camera − cc)ᵀ; R = V Uᵀ maps centred world points onto camera points.
    double h[9] = {};
    for (int i = 0; i < 3; ++i) {
        const vector3<double> a = world[i] - cw;
        const vector3<double> b = camera[i] - cc;
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) h[r * 3 + c] += a[r] * b[c];
        }
    }
    double w[3];
    double ut[9];
    double vt[9];
    double work[6];
    computeSvd(h, 3, 3, 3, w, ut, 3, vt, 3, work);
    // Rows of ut are the columns of U, rows of vt the columns of V.
    matrix3x3<double> U(ut[0], ut[3], ut[6], ut[1], ut[4], ut[7], ut[2], ut[5], ut[8]);
    matrix3x3<double> V(vt[0], vt[3], vt[6], vt[1], vt[4], vt[7], vt[2], vt[5], vt[8]);
    if (U.determinant() * V.determinant() <= 0) {
        for (int r = 0; r < 3; ++r) V(r, 2) = -V(r, 2);
    }
    rotation = V * U.transposedCopy();
    centre = cw - rotation.transposedCopy() * cc;
}

int solveP3P(const vector3<double> world[3],
             const vector3<double> rays[3],
             matrix3x4<double> poses[4]) {
    const double c2 = (world[0] - world[1]).squaredNorm();
    const double a2 = (world[1] - world[2]).squaredNorm();
    const double b2 = (world[0] - world[2]).squaredNorm();
    if (c2 < 1e-8 || a2 < 1e-8 || b2 < 1e-8) return 0;
    const vector3<double> j1 = unitOrZero(rays[0]);
    const vector3<double> j2 = unitOrZero(rays[1]);
    const vector3<double> j3 = unitOrZero(rays[2]);
    const double cg = j1.dot(j2);
    const double cb = j1.dot(j3);
    const double ca = j2.dot(j3);
    if (cg > 0.99999999 || cb > 0.99999999 || ca > 0.99999999) return 0;

    const double K1 = a2 / b2;
    const double K2 = a2 / c2;
    const double m = K1 * K2 - K1 - K2;
    const double p = K1 * K2 + K1 - K2;
    const double q = K1 * K2 - K1 + K2;
    double coeff[5];
    coeff[4] = m * m - 4 * K1 * K2 * ca * ca;
    coeff[3] = 4 * m * K2 * (1 - K1) * cg + 4 * K1 * ca * (q * cb + 2 * K2 * cg * ca);
    coeff[2] =
        2 * p * m + 4 * (1 - K1) * (1 - K1) * K2 * K2 * cg * cg +
        4 * K1 * ((K1 - K2) * ca * ca + (1 - K2) * K1 * cb * cb - 2 * K2 * (1 + K1) * cg * cb * ca);
    coeff[1] = 4 * p * K2 * (1 - K1) * cg + 4 * K1 * (q * cb * ca + 2 * K1 * K2 * cg * cb * cb);
    coeff[0] = p * p - 4 * K1 * K1 * K2 * cb * cb;
    double roots[4];
    const int count = findRealRoots(coeff, 5, roots);
    int poses_found = 0;
    for (int i = 0; i < count && poses_found < 4; ++i) {
        const double u = roots[i];
        if (!(u > 0)) continue;
        const double denom_s1 = 1 + u * u - 2 * u * cg;
        if (!(denom_s1 > 0)) continue;
        const double s1 = std::sqrt(c2 / denom_s1);
        const double Z = u * u * (1 - K2) + 2 * u * K2 * cg - K2;
        const double D = u * u - K1;
        const double denom = (1 - K1) * Z - D;
        if (denom == 0) continue;
        const double v = (-2 * u * ca * D - 2 * (K1 * cb - u * ca) * Z) / denom;
        const double s2 = u * s1;
        const double s3 = v * s1;
        const vector3<double> Q[3] = {j1 * s1, j2 * s2, j3 * s3};
        matrix3x3<double> R;
        vector3<double> c;
        alignThreePoints(world, Q, R, c);
        const vector3<double> t = R * c;
        matrix3x4<double>& pose = poses[poses_found++];
        for (int r = 0; r < 3; ++r) {
            for (int k = 0; k < 3; ++k) pose.m[r * 4 + k] = R(r, k);
            pose.m[r * 4 + 3] = -t[r];
        }
    }
    return poses_found;
}

matrix3x3<double> rotationFromTwoDirections(const vector3<double>& a1,
                                            const vector3<double>& a2,
                                            const vector3<double>& b1,
                                            const vector3<double>& b2) {
    const auto frame = [](const vector3<double>& x, const vector3<double>& y) {
        const vector3<double> n = unitOrZero(x.cross(y));
        const vector3<double> s = unitOrZero(x + y);
        return fromColumns(n, s, n.cross(s));
    };
    return frame(b1, b2) * frame(a1, a2).transposedCopy();
}

bool drawSample(std::size_t n, int k, std::size_t* sample) {
    for (int i = 0; i < k; ++i) {
        sample[i] = static_cast<std::size_t>(std::rand()) % n;
        int redraws = 0;
        for (;;) {
            bool repeat = false;
            for (int j = 0; j < i; ++j) repeat = repeat || sample[j] == sample[i];
            if (!repeat) break;
            if (++redraws >= 1000) return false;
            sample[i] = static_cast<std::size_t>(std::rand()) % n;
        }
    }
    return true;
}

std::int64_t updateIterationLimit(
    std::int64_t limit, std::size_t best, std::size_t n, int k, double confidence) {
    if (!(confidence > 0 && confidence < 1) || n == 0) return limit;
    const double w = static_cast<double>(best) / static_cast<double>(n);
    const double N = std::log(1 - confidence) / std::log(1 - std::pow(w, k));
    if (std::isfinite(N) && N < static_cast<double>(limit)) return static_cast<std::int64_t>(N);
    return limit;
}

std::size_t estimateSimilarityRansac(matrix4x4<double>& out,
                                     const vector3<double>* source,
                                     const vector3<double>* target,
                                     std::size_t n,
                                     unsigned char* mask,
                                     const double* tolerances,
                                     double confidence) {
    if (n < 3) return 0;
    std::int64_t limit = 1000;
    std::size_t best = 0;
    matrix4x4<double> best_transform;
    for (std::int64_t iteration = 0; iteration < limit; ++iteration) {
        std::size_t sample[3];
        if (!drawSample(n, 3, sample)) continue;
        const vector3<double> src[3] = {source[sample[0]], source[sample[1]], source[sample[2]]};
        const vector3<double> dst[3] = {target[sample[0]], target[sample[1]], target[sample[2]]};
        matrix4x4<double> t;
        if (!absoluteOrientation(t, src, dst, 3, nullptr, true, nullptr)) continue;
        std::size_t inliers = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double tol = tolerances[i];
            inliers += (t.transformPoint(source[i]) - target[i]).squaredNorm() < tol * tol;
        }
        if (inliers <= best) continue;
        best = inliers;
        best_transform = t;
        if (best == n) break;
        limit = updateIterationLimit(limit, best, n, 3, confidence);
    }
    if (best == 0) return 0;
    out = best_transform;
    if (mask != nullptr) {
        for (std::size_t i = 0; i < n; ++i) {
            const double tol = tolerances[i];
            mask[i] = (out.transformPoint(source[i]) - target[i]).squaredNorm() < tol * tol;
        }
    }
    return best;
}

}  // namespace quarvel
