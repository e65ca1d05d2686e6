#include "core/five_point.h"

#include "core/detail/multiview_math.h"
#include "core/linear_algebra.h"
#include "core/polynomial_roots.h"
#include "core/robust_sampling.h"
#include "core/triangulation.h"
#include "core/vector_kernels.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <vector>

namespace quarvel {
namespace {

constexpr int kFivePointCap = 500;

// Exponents (x, y, z) of the monomials of each polynomial layout.
constexpr int kPoly1Exp[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
constexpr int kPoly2Exp[10][3] = {{0, 0, 0},
                                  {1, 0, 0},
                                  {0, 1, 0},
                                  {0, 0, 1},
                                  {2, 0, 0},
                                  {0, 2, 0},
                                  {0, 0, 2},
                                  {1, 1, 0},
                                  {1, 0, 1},
                                  {0, 1, 1}};
constexpr int kPoly3Exp[20][3] = {{3, 0, 0}, {0, 3, 0}, {2, 1, 0}, {1, 2, 0}, {2, 0, 1},
                                  {2, 0, 0}, {0, 2, 1}, {0, 2, 0}, {1, 1, 1}, {1, 1, 0},
                                  {1, 0, 0}, {1, 0, 1}, {1, 0, 2}, {0, 1, 0}, {0, 1, 1},
                                  {0, 1, 2}, {0, 0, 0}, {0, 0, 1}, {0, 0, 2}, {0, 0, 3}};

// Slot of a monomial in the Poly2 and Poly3 layouts, indexed by x + 4 (y + 4 z) exponents.
struct MonomialSlots {
    int poly2[64];
    int poly3[64];
    constexpr MonomialSlots() : poly2(), poly3() {
        for (int i = 0; i < 64; ++i) poly2[i] = poly3[i] = -1;
        for (int i = 0; i < 10; ++i)
            poly2[kPoly2Exp[i][0] + 4 * (kPoly2Exp[i][1] + 4 * kPoly2Exp[i][2])] = i;
        for (int i = 0; i < 20; ++i)
            poly3[kPoly3Exp[i][0] + 4 * (kPoly3Exp[i][1] + 4 * kPoly3Exp[i][2])] = i;
    }
};
constexpr MonomialSlots kSlots;

constexpr int key(const int* a, const int* b) {
    return (a[0] + b[0]) + 4 * ((a[1] + b[1]) + 4 * (a[2] + b[2]));
}

// out = a * b for two Poly1 values.
void multiplyLinear(double* out, const double* a, const double* b) {
    for (int i = 0; i < 10; ++i) out[i] = 0.0;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            out[kSlots.poly2[key(kPoly1Exp[i], kPoly1Exp[j])]] += a[i] * b[j];
}

// Ascending polynomials in z; out = a * b, lengths na and nb.
void multiplyZ(double* out, const double* a, int na, const double* b, int nb) {
    for (int i = 0; i < na + nb - 1; ++i) out[i] = 0.0;
    for (int i = 0; i < na; ++i)
        for (int j = 0; j < nb; ++j) out[i + j] += a[i] * b[j];
}

double evaluateZ(const double* c, int count, double z) {
    double power = 1.0, sum = 0.0;
    for (int i = 0; i < count; ++i) {
        sum += c[i] * power;
        power *= z;
    }
    return sum;
}

// Solves from the 5 x 9 constraint matrix q, whose rows times E (row-major) give x2ᵀ E x1.
int solveFromConstraints(double* out, double* q) {
    // Null space: the right singular vectors beyond the five largest singular values.
    double w[5], vt[81], work[10];
    computeSvd(q, 9, 5, 9, w, nullptr, 0, vt, 9, work);
    const double* bx = vt + 45;
    const double* by = vt + 54;
    const double* bz = vt + 63;
    const double* bw = vt + 72;
    double e[9][4];  // entries of E = x X + y Y + z Z + W as Poly1
    for (int m = 0; m < 9; ++m) {
        e[m][0] = bw[m];
        e[m][1] = bx[m];
        e[m][2] = by[m];
        e[m][3] = bz[m];
    }

    // E Eᵀ and its trace.
    double eet[9][10];
    double prod[10];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            for (int t = 0; t < 10; ++t) eet[i * 3 + j][t] = 0.0;
            for (int k = 0; k < 3; ++k) {
                multiplyLinear(prod, e[i * 3 + k], e[j * 3 + k]);
                for (int t = 0; t < 10; ++t) eet[i * 3 + j][t] += prod[t];
            }
        }
    double half_trace[10];
    for (int t = 0; t < 10; ++t) half_trace[t] = 0.5 * (eet[0][t] + eet[4][t] + eet[8][t]);

    // Rows 0-8: E Eᵀ E - trace(E Eᵀ) E / 2; row 9: det E.
    double a[10][20];
    double cubic[20];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double* row = a[i * 3 + j];
            for (int t = 0; t < 20; ++t) row[t] = 0.0;
            for (int k = 0; k < 3; ++k) {
                multiplyQuadraticLinear(cubic, eet[i * 3 + k], e[k * 3 + j]);
                for (int t = 0; t < 20; ++t) row[t] += cubic[t];
            }
            multiplyQuadraticLinear(cubic, half_trace, e[i * 3 + j]);
            for (int t = 0; t < 20; ++t) row[t] -= cubic[t];
        }
    {
        double* row = a[9];
        for (int t = 0; t < 20; ++t) row[t] = 0.0;
        double minor[10], tmp[10];
        const int cof[3][4] = {{4, 8, 5, 7}, {3, 8, 5, 6}, {3, 7, 4, 6}};
        const double sign[3] = {1.0, -1.0, 1.0};
        for (int c = 0; c < 3; ++c) {
            multiplyLinear(minor, e[cof[c][0]], e[cof[c][1]]);
            multiplyLinear(tmp, e[cof[c][2]], e[cof[c][3]]);
            for (int t = 0; t < 10; ++t) minor[t] -= tmp[t];
            multiplyQuadraticLinear(cubic, minor, e[c]);
            for (int t = 0; t < 20; ++t) row[t] += sign[c] * cubic[t];
        }
    }

    // Gauss-Jordan elimination without pivoting: a degenerate sample gives non-finite solutions,
    // which then score no inliers.
    for (int k = 0; k < 10; ++k) {
        vectorScale(20, a[k], 1, 1.0 / a[k][k]);
        for (int r = k + 1; r < 10; ++r) vectorAxpy(20, a[k], 1, a[r], 1, -a[r][k]);
    }
    for (int k = 9; k >= 4; --k)
        for (int r = 0; r < k; ++r) vectorAxpy(20, a[k], 1, a[r], 1, -a[r][k]);

    // B(z): row(first) - z row(second) for the pairs (4, 5), (6, 7), (8, 9); the leading
    // monomials cancel and what remains is linear in x, y and 1.
    double b[3][3][5];
    for (int k = 0; k < 3; ++k) {
        const double* f = a[4 + 2 * k];
        const double* s = a[5 + 2 * k];
        const int starts[3] = {10, 13, 16};
        const int lengths[3] = {3, 3, 4};
        for (int part = 0; part < 3; ++part) {
            double* out_poly = b[k][part];
            for (int t = 0; t < 5; ++t) out_poly[t] = 0.0;
            for (int t = 0; t < lengths[part]; ++t) {
                out_poly[t] += f[starts[part] + t];
                out_poly[t + 1] -= s[starts[part] + t];
            }
        }
    }
    // Degrees: columns 0 and 1 are cubic (4 coefficients), column 2 quartic (5).
    double m11m22[8], m12m21[8], m10m22[8], m12m20[8], m10m21[7], m11m20[7];
    multiplyZ(m11m22, b[1][1], 4, b[2][2], 5);
    multiplyZ(m12m21, b[1][2], 5, b[2][1], 4);
    multiplyZ(m10m22, b[1][0], 4, b[2][2], 5);
    multiplyZ(m12m20, b[1][2], 5, b[2][0], 4);
    multiplyZ(m10m21, b[1][0], 4, b[2][1], 4);
    multiplyZ(m11m20, b[1][1], 4, b[2][0], 4);
    double c0[8], c1[8], c2[7];
    for (int t = 0; t < 8; ++t) {
        c0[t] = m11m22[t] - m12m21[t];
        c1[t] = m10m22[t] - m12m20[t];
    }
    for (int t = 0; t < 7; ++t) c2[t] = m10m21[t] - m11m20[t];
    double n[11], t0[11], t1[11], t2[11];
    multiplyZ(t0, b[0][0], 4, c0, 8);
    multiplyZ(t1, b[0][1], 4, c1, 8);
    multiplyZ(t2, b[0][2], 5, c2, 7);
    for (int t = 0; t < 11; ++t) n[t] = t0[t] - t1[t] + t2[t];

    double roots[10];
    const int count = findRealRoots(n, 11, roots);

    // (x, y, 1) from the cross product of the first two rows of B.
    double p1[8], p2[8], p3[7], tmp[8];
    multiplyZ(p1, b[0][1], 4, b[1][2], 5);
    multiplyZ(tmp, b[0][2], 5, b[1][1], 4);
    for (int t = 0; t < 8; ++t) p1[t] -= tmp[t];
    multiplyZ(p2, b[0][2], 5, b[1][0], 4);
    multiplyZ(tmp, b[0][0], 4, b[1][2], 5);
    for (int t = 0; t < 8; ++t) p2[t] -= tmp[t];
    multiplyZ(p3, b[0][0], 4, b[1][1], 4);
    multiplyZ(tmp, b[0][1], 4, b[1][0], 4);
    for (int t = 0; t < 7; ++t) p3[t] -= tmp[t];

    for (int r = 0; r < count; ++r) {
        const double z = roots[r];
        const double d = evaluateZ(p3, 7, z);
        const double x = evaluateZ(p1, 8, z) / d;
        const double y = evaluateZ(p2, 8, z) / d;
        double* sol = out + 9 * r;
        for (int m = 0; m < 9; ++m) sol[m] = x * bx[m] + y * by[m] + z * bz[m] + bw[m];
    }
    return count;
}

// Squared epipolar test of one pair against both thresholds (already squared).
bool rayInlier(
    const double* e, const vector3<double>& a, const vector3<double>& b, double t1sq, double t2sq) {
    double ea[3], etb[3];
    for (int i = 0; i < 3; ++i) {
        ea[i] = e[i * 3] * a[0] + e[i * 3 + 1] * a[1] + e[i * 3 + 2] * a[2];
        etb[i] = e[i] * b[0] + e[3 + i] * b[1] + e[6 + i] * b[2];
    }
    const double r = b[0] * ea[0] + b[1] * ea[1] + b[2] * ea[2];
    const double r2 = r * r;
    const double ea2 = ea[0] * ea[0] + ea[1] * ea[1] + ea[2] * ea[2];
    if (!(r2 < t2sq * ea2 * b.squaredNorm())) return false;
    const double etb2 = etb[0] * etb[0] + etb[1] * etb[1] + etb[2] * etb[2];
    return r2 < t1sq * etb2 * a.squaredNorm();
}

bool pointInlier(
    const double* e, const vector2<double>& a, const vector2<double>& b, double t1sq, double t2sq) {
    const vector3<double> ha(a[0], a[1], 1.0), hb(b[0], b[1], 1.0);
    double l2[3], l1[3];
    for (int i = 0; i < 3; ++i) {
        l2[i] = e[i * 3] * ha[0] + e[i * 3 + 1] * ha[1] + e[i * 3 + 2];
        l1[i] = e[i] * hb[0] + e[3 + i] * hb[1] + e[6 + i];
    }
    const double r2 = std::pow(hb[0] * l2[0] + hb[1] * l2[1] + l2[2], 2);
    if (!(r2 < t2sq * (l2[0] * l2[0] + l2[1] * l2[1]))) return false;
    const double r1 = std::pow(ha[0] * l1[0] + ha[1] * l1[1] + l1[2], 2);
    return r1 < t1sq * (l1[0] * l1[0] + l1[1] * l1[1]);
}

// The RANSAC loop shared by the ray and the image-point forms.
template <class Point, class Solve, class Inlier>
std::uint64_t fivePointRansac(double* e,
                              const Point* x1,
                              const Point* x2,
                              std::uint64_t n,
                              unsigned char* mask,
                              double t1,
                              double t2,
                              double p,
                              Solve solve,
                              Inlier inlier) {
    if (n < 6) return 0;
    const double t1sq = t1 * t1, t2sq = t2 * t2;
    int limit = kFivePointCap;
    std::uint64_t best = 0;
    double solutions[90];
    for (int it = 0; it < limit; ++it) {
        int idx[5];
        if (!drawFivePointSample(idx, n)) continue;
        Point s1[5], s2[5];
        for (int k = 0; k < 5; ++k) {
            s1[k] = x1[idx[k]];
            s2[k] = x2[idx[k]];
        }
        const int count = solve(solutions, s1, s2);
        if (count < 1 || count > 10) continue;
        bool all = false;
        for (int c = 0; c < count && !all; ++c) {
            const double* cand = solutions + 9 * c;
            std::uint64_t inliers = 0;
            for (std::uint64_t i = 0; i < n; ++i)
                if (inlier(cand, x1[i], x2[i], t1sq, t2sq)) ++inliers;
            if (inliers > best) {
                std::copy(cand, cand + 9, e);
                best = inliers;
                if (inliers == n)
                    all = true;
                else
                    limit = fivePointIterationLimit(limit, static_cast<double>(inliers) / n, p);
            }
        }
        if (all) break;
    }
    if (best == 0) return 0;
    if (mask)
        for (std::uint64_t i = 0; i < n; ++i) mask[i] = inlier(e, x1[i], x2[i], t1sq, t2sq) ? 1 : 0;
    return best;
}

}  // namespace

void multiplyQuadraticLinear(double* out, const double* a, const double* b) {
    for (int i = 0; i < 20; ++i) out[i] = 0.0;
    for (int i = 0; i < 10; ++i)
        for (int j = 0; j < 4; ++j)
            out[kSlots.poly3[key(kPoly2Exp[i], kPoly1Exp[j])]] += a[i] * b[j];
}

int solveFivePoint(double* out, const vector3<double>* x1, const vector3<double>* x2) {
    double q[45];
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) q[i * 9 + 3 * j + k] = x2[i][j] * x1[i][k];
    return solveFromConstraints(out, q);
}

int solveFivePointUnitZ(double* out, const vector2<double>* p1, const vector2<double>* p2) {
    double q[45];
    for (int i = 0; i < 5; ++i) {
        const double a[3] = {p1[i][0], p1[i][1], 1.0};
        const double b[3] = {p2[i][0], p2[i][1], 1.0};
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) q[i * 9 + 3 * j + k] = b[j] * a[k];
    }
    return solveFromConstraints(out, q);
}

bool drawFivePointSample(int* out, std::uint64_t n) {
    return drawRobustSample(out, 5, n);
}

int fivePointIterationLimit(int limit, double w, double p) {
    return robustIterationLimit(limit, w, 5, p);
}

std::uint64_t essentialRansac(double* e,
                              const vector3<double>* x1,
                              const vector3<double>* x2,
                              std::uint64_t n,
                              unsigned char* mask,
                              double t1,
                              double t2,
                              double p) {
    // Lambdas rather than function pointers, so the per-pair test inlines into the scoring loop.
    return fivePointRansac(
        e,
        x1,
        x2,
        n,
        mask,
        t1,
        t2,
        p,
        [](double* out, const vector3<double>* a, const vector3<double>* b) {
            return solveFivePoint(out, a, b);
        },
        [](const double* c,
           const vector3<double>& a,
           const vector3<double>& b,
           double s1,
           double s2) { return rayInlier(c, a, b, s1, s2); });
}

std::uint64_t essentialRansacUnitZ(double* e,
                                   const vector2<double>* p1,
                                   const vector2<double>* p2,
                                   std::uint64_t n,
                                   unsigned char* mask,
                                   double t1,
                                   double t2,
                                   double p) {
    return fivePointRansac(
        e,
        p1,
        p2,
        n,
        mask,
        t1,
        t2,
        p,
        [](double* out, const vector2<double>* a, const vector2<double>* b) {
            return solveFivePointUnitZ(out, a, b);
        },
        [](const double* c,
           const vector2<double>& a,
           const vector2<double>& b,
           double s1,
           double s2) { return pointInlier(c, a, b, s1, s2); });
}

std::int64_t essentialLMedS(double* e,
                            const vector3<double>* x1,
                            const vector3<double>* x2,
                            std::uint64_t n,
                            unsigned char* mask,
                            double t1,
                            double t2,
                            double p) {
    if (n < 6) return 0;
    std::vector<float> residuals;
    try {
        residuals.resize(n);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    const double t1sq = t1 * t1, t2sq = t2 * t2;
    auto residual = [&](const double* cand, std::uint64_t i) {
        const vector3<double>& a = x1[i];
        const vector3<double>& b = x2[i];
        double ea[3], etb[3];
        for (int k = 0; k < 3; ++k) {
            ea[k] = cand[k * 3] * a[0] + cand[k * 3 + 1] * a[1] + cand[k * 3 + 2] * a[2];
            etb[k] = cand[k] * b[0] + cand[3 + k] * b[1] + cand[6 + k] * b[2];
        }
        const double r = b[0] * ea[0] + b[1] * ea[1] + b[2] * ea[2];
        const double ea2 = ea[0] * ea[0] + ea[1] * ea[1] + ea[2] * ea[2];
        const double etb2 = etb[0] * etb[0] + etb[1] * etb[1] + etb[2] * etb[2];
        return std::max(r * r / (ea2 * b.squaredNorm()) / t2sq,
                        r * r / (etb2 * a.squaredNorm()) / t1sq);
    };
    const int iterations = fivePointIterationLimit(kFivePointCap, 0.5, p);
    const std::uint64_t rank = n / 2;
    double best_median = std::numeric_limits<double>::max();
    double solutions[90];
    for (int it = 0; it < iterations; ++it) {
        int idx[5];
        if (!drawFivePointSample(idx, n)) continue;
        vector3<double> s1[5], s2[5];
        for (int k = 0; k < 5; ++k) {
            s1[k] = x1[idx[k]];
            s2[k] = x2[idx[k]];
        }
        const int count = solveFivePoint(solutions, s1, s2);
        if (count < 1 || count > 10) continue;
        for (int c = 0; c < count; ++c) {
            const double* cand = solutions + 9 * c;
            for (std::uint64_t i = 0; i < n; ++i)
                residuals[i] = static_cast<float>(residual(cand, i));
            std::nth_element(
                residuals.begin(), residuals.begin() + static_cast<long>(rank), residuals.end());
            const double median = residuals[rank];
            if (median < best_median) {
                best_median = median;
                std::copy(cand, cand + 9, e);
            }
        }
    }
    if (!mask) return static_cast<std::int64_t>(rank);
    std::int64_t inliers = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
        mask[i] = residual(e, i) < best_median ? 1 : 0;
        inliers += mask[i];
    }
    return inliers;
}

bool poseFromEssential(const double* e,
                       matrix3x4<double>& p1,
                       matrix3x4<double>& p2,
                       const vector3<double>* x1,
                       const vector3<double>* x2,
                       std::uint64_t n,
                       const unsigned char* mask) {
    matrix3x4<double> candidates[4];
    mv::essentialPoseCandidates(e, candidates);
    p1 = matrix3x4<double>();
    p1(0, 0) = p1(1, 1) = p1(2, 2) = 1.0;

    int votes[4] = {0, 0, 0, 0};
    for (std::uint64_t i = 0; i < n; ++i) {
        if (mask && !mask[i]) continue;
        for (int c = 0; c < 4; ++c) {
            double x[4];
            triangulatePairHomogeneous(x, p1, candidates[c], x1[i], x2[i]);
            const vector3<double> point(x[0] / x[3], x[1] / x[3], x[2] / x[3]);
            // The sign of the reprojected ray against the observed one, not of a depth: rays with
            // a negative third coordinate are treated like any other.
            if (p1.apply(point).dot(x1[i]) > 0.0 && candidates[c].apply(point).dot(x2[i]) > 0.0)
                ++votes[c];
        }
    }
    int best = 0;
    for (int c = 1; c < 4; ++c)
        if (votes[c] > votes[best]) best = c;
    p2 = candidates[best];
    return true;
}

}  // namespace quarvel
