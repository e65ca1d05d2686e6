#include "core/triangulation.h"

#include "core/detail/multiview_math.h"
#include "core/levenberg_marquardt.h"
#include "core/linear_algebra.h"
#include "core/polynomial_roots.h"
#include "core/solver_verbosity.h"
#include "core/two_view_relations.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <vector>

namespace quarvel {
namespace {

// Appends the two rows x P3 - w P1 and y P3 - w P2 of one view to `rows` (4 doubles each).
void viewRows(const matrix3x4<double>& p, double x, double y, double w, double* rows) {
    for (int k = 0; k < 4; ++k) {
        rows[k] = x * p(2, k) - w * p(0, k);
        rows[4 + k] = y * p(2, k) - w * p(1, k);
    }
}

// Adds the two rows of one view to the 4x4 normal matrix AᵀA.
void addViewToNormal(const matrix3x4<double>& p, double x, double y, double w, double* normal) {
    double rows[8];
    viewRows(p, x, y, w, rows);
    for (int r = 0; r < 2; ++r)
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) normal[i * 4 + j] += rows[r * 4 + i] * rows[r * 4 + j];
}

// Right singular vector of the smallest singular value of a rows x 4 matrix (rows >= 4).
void smallestRightVector(double* a, int rows, double* x) {
    double w[4], vt[16], work[8];
    computeSvd(a, 4, rows, 4, w, nullptr, 0, vt, 4, work);
    for (int k = 0; k < 4; ++k) x[k] = vt[12 + k];
}

// Least squares for (X1, X2, X4) with X3 = 1 by Cramer's rule on the normal equations.
void solveUnitZ(const double* rows, int count, double* x) {
    double n[9] = {}, b[3] = {};
    const int cols[3] = {0, 1, 3};
    for (int r = 0; r < count; ++r) {
        const double* row = rows + 4 * r;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) n[i * 3 + j] += row[cols[i]] * row[cols[j]];
            b[i] -= row[cols[i]] * row[2];
        }
    }
    const double det = mv::det3(n);
    double s[3] = {0.0, 0.0, 0.0};
    if (det != 0.0) {
        for (int c = 0; c < 3; ++c) {
            double m[9];
            for (int i = 0; i < 9; ++i) m[i] = n[i];
            for (int i = 0; i < 3; ++i) m[i * 3 + c] = b[i];
            s[c] = mv::det3(m) / det;
        }
    }
    x[0] = s[0];
    x[1] = s[1];
    x[2] = 1.0;
    x[3] = s[2];
}

struct PointProblem {
    const matrix3x4<double>* cameras;
    std::size_t n;
};

int pointProjectionResiduals(LmProblem* problem, const double* x, double* model) {
    const auto* d = static_cast<const PointProblem*>(problem->userData);
    for (std::size_t i = 0; i < d->n; ++i) {
        const matrix3x4<double>& p = d->cameras[i];
        double r[3];
        for (int k = 0; k < 3; ++k)
            r[k] = p(k, 0) * x[0] + p(k, 1) * x[1] + p(k, 2) * x[2] + p(k, 3) * x[3];
        model[2 * i] = r[0] / r[2];
        model[2 * i + 1] = r[1] / r[2];
    }
    return 0;
}

int pointProjectionJacobian(LmProblem* problem, const double* x, double* jac) {
    const auto* d = static_cast<const PointProblem*>(problem->userData);
    const std::size_t m = 2 * d->n;
    for (std::size_t i = 0; i < d->n; ++i) {
        const matrix3x4<double>& p = d->cameras[i];
        double r[3];
        for (int k = 0; k < 3; ++k)
            r[k] = p(k, 0) * x[0] + p(k, 1) * x[1] + p(k, 2) * x[2] + p(k, 3) * x[3];
        const double dd = r[2];
        for (int k = 0; k < 4; ++k) {
            jac[k * m + 2 * i] = p(0, k) / dd - r[0] * p(2, k) / (dd * dd);
            jac[k * m + 2 * i + 1] = p(1, k) / dd - r[1] * p(2, k) / (dd * dd);
        }
    }
    return 0;
}

}  // namespace

bool triangulatePoint(double* x,
                      const matrix3x4<double>* cameras,
                      const vector3<double>* points,
                      std::size_t n) {
    double normal[16] = {};
    for (std::size_t v = 0; v < n; ++v) {
        addViewToNormal(cameras[v], points[v][0], points[v][1], points[v][2], normal);
    }
    smallestRightVector(normal, 4, x);
    return true;
}

bool triangulatePointEuclidean(double* x,
                               const matrix3x4<double>* cameras,
                               const vector2<double>* points,
                               std::size_t n) {
    double normal[16] = {};
    for (std::size_t v = 0; v < n; ++v) {
        addViewToNormal(cameras[v], points[v][0], points[v][1], 1.0, normal);
    }
    smallestRightVector(normal, 4, x);
    return true;
}

bool triangulatePair(double* x,
                     const matrix3x4<double>& p1,
                     const matrix3x4<double>& p2,
                     const vector2<double>& x1,
                     const vector2<double>& x2) {
    double a[16];
    viewRows(p1, x1[0], x1[1], 1.0, a);
    viewRows(p2, x2[0], x2[1], 1.0, a + 8);
    smallestRightVector(a, 4, x);
    return true;
}

bool triangulatePairHomogeneous(double* x,
                                const matrix3x4<double>& p1,
                                const matrix3x4<double>& p2,
                                const vector3<double>& x1,
                                const vector3<double>& x2) {
    double a[16];
    viewRows(p1, x1[0], x1[1], x1[2], a);
    viewRows(p2, x2[0], x2[1], x2[2], a + 8);
    smallestRightVector(a, 4, x);
    return true;
}

bool triangulateTriple(double* x,
                       const matrix3x4<double>& p1,
                       const matrix3x4<double>& p2,
                       const matrix3x4<double>& p3,
                       const vector2<double>& x1,
                       const vector2<double>& x2,
                       const vector2<double>& x3) {
    double a[24];
    viewRows(p1, x1[0], x1[1], 1.0, a);
    viewRows(p2, x2[0], x2[1], 1.0, a + 8);
    viewRows(p3, x3[0], x3[1], 1.0, a + 16);
    smallestRightVector(a, 6, x);
    return true;
}

bool triangulatePairUnitZ(double* x,
                          const matrix3x4<double>& p1,
                          const matrix3x4<double>& p2,
                          const vector2<double>& x1,
                          const vector2<double>& x2) {
    double a[16];
    viewRows(p1, x1[0], x1[1], 1.0, a);
    viewRows(p2, x2[0], x2[1], 1.0, a + 8);
    solveUnitZ(a, 4, x);
    return true;
}

bool triangulateTripleUnitZ(double* x,
                            const matrix3x4<double>& p1,
                            const matrix3x4<double>& p2,
                            const matrix3x4<double>& p3,
                            const vector2<double>& x1,
                            const vector2<double>& x2,
                            const vector2<double>& x3) {
    double a[24];
    viewRows(p1, x1[0], x1[1], 1.0, a);
    viewRows(p2, x2[0], x2[1], 1.0, a + 8);
    viewRows(p3, x3[0], x3[1], 1.0, a + 16);
    solveUnitZ(a, 6, x);
    return true;
}

bool triangulatePairOptimal(double* x,
                            const matrix3x4<double>& p1,
                            const matrix3x4<double>& p2,
                            const vector2<double>& x1,
                            const vector2<double>& x2) {
    double fr[9];
    fundamentalFromCameras(fr, p1, p2);
    matrix3x3<double> f;
    for (int i = 0; i < 9; ++i) f[i] = fr[i];
    // Move both measurements to the origin: F <- T2⁻ᵀ F T1⁻¹.
    const matrix3x3<double> t1inv(1, 0, x1[0], 0, 1, x1[1], 0, 0, 1);
    const matrix3x3<double> t2inv(1, 0, x2[0], 0, 1, x2[1], 0, 0, 1);
    f = t2inv.transposedCopy() * f * t1inv;
    vector3<double> e1, e2;
    epipolesOf(f.m, e1, e2);
    const double n1 = std::hypot(e1[0], e1[1]);
    const double n2 = std::hypot(e2[0], e2[1]);
    // An epipole at the measured point itself: the point already lies on its epipolar line.
    if (n1 == 0.0 || n2 == 0.0) {
        return triangulatePairHomogeneous(x, p1, p2, {x1[0], x1[1], 1.0}, {x2[0], x2[1], 1.0});
    }
    e1 = e1 * (1.0 / n1);
    e2 = e2 * (1.0 / n2);
    const matrix3x3<double> r1(e1[0], e1[1], 0, -e1[1], e1[0], 0, 0, 0, 1);
    const matrix3x3<double> r2(e2[0], e2[1], 0, -e2[1], e2[0], 0, 0, 0, 1);
    f = r2 * f * r1.transposedCopy();
    // F is only defined up to scale; a unit scale keeps the root finder's absolute cut-offs
    // meaningful for pixel and normalised coordinates alike.
    double fnorm = 0.0;
    for (double v : f.m) fnorm += v * v;
    if (fnorm > 0.0) f = f * (1.0 / std::sqrt(fnorm));
    const double f1 = e1[2], f2 = e2[2];
    const double a = f(1, 1), b = f(1, 2), c = f(2, 1), d = f(2, 2);

    // g(t) = t ((a t + b)² + f2² (c t + d)²)² - (a d - b c)(1 + f1² t²)² (a t + b)(c t + d)
    double q[3] = {b * b + f2 * f2 * d * d,
                   2 * (a * b + f2 * f2 * c * d),
                   a * a + f2 * f2 * c * c};  // (a t + b)² + f2² (c t + d)²
    double q2[5] = {};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) q2[i + j] += q[i] * q[j];
    double g[7] = {};
    for (int i = 0; i < 5; ++i) g[i + 1] += q2[i];
    const double s1[5] = {1, 0, 2 * f1 * f1, 0, f1 * f1 * f1 * f1};  // (1 + f1² t²)²
    const double l[3] = {b * d, a * d + b * c, a * c};               // (a t + b)(c t + d)
    const double k = a * d - b * c;
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 3; ++j) g[i + j] -= k * s1[i] * l[j];
    double gmax = 0.0;
    for (double v : g) gmax = std::max(gmax, std::fabs(v));
    if (gmax > 0.0)
        for (double& v : g) v /= gmax;
    double roots[6];
    const int count = findRealRoots(g, 7, roots);

    auto cost = [&](double t) {
        const double u = a * t + b, v = c * t + d;
        return t * t / (1 + f1 * f1 * t * t) + v * v / (u * u + f2 * f2 * v * v);
    };
    double best_t = 0.0;
    double best = std::numeric_limits<double>::infinity();
    for (int i = 0; i < count; ++i) {
        const double s = cost(roots[i]);
        if (s < best) {
            best = s;
            best_t = roots[i];
        }
    }
    const double den_inf = a * a + f2 * f2 * c * c;
    const double at_infinity =
        (f1 != 0.0 ? 1.0 / (f1 * f1) : std::numeric_limits<double>::infinity()) +
        (den_inf != 0.0 ? c * c / den_inf : 0.0);
    vector3<double> l1, l2;
    if (at_infinity < best) {
        l1 = {f1, 0, -1};
        l2 = {-f2 * c, a, c};
    } else {
        const double t = best_t;
        l1 = {t * f1, 1, -t};
        l2 = {-f2 * (c * t + d), a * t + b, c * t + d};
    }
    vector3<double> y1(-l1[0] * l1[2], -l1[1] * l1[2], l1[0] * l1[0] + l1[1] * l1[1]);
    vector3<double> y2(-l2[0] * l2[2], -l2[1] * l2[2], l2[0] * l2[0] + l2[1] * l2[1]);
    // Back to the original frames: T⁻¹ Rᵀ.
    y1 = t1inv * (r1.transposedCopy() * y1);
    y2 = t2inv * (r2.transposedCopy() * y2);
    return triangulatePairHomogeneous(x, p1, p2, y1, y2);
}

double triangulationConditioning(const double* x, const matrix3x4<double>* cameras, std::size_t n) {
    if (n < 2) return 0.0;
    const double p[3] = {x[0] / x[3], x[1] / x[3], x[2] / x[3]};
    double jtj[9] = {};
    for (std::size_t v = 0; v < n; ++v) {
        const matrix3x4<double>& c = cameras[v];
        double proj[3];
        for (int r = 0; r < 3; ++r)
            proj[r] = c(r, 0) * p[0] + c(r, 1) * p[1] + c(r, 2) * p[2] + c(r, 3);
        const double d = proj[2] != 0.0 ? 1.0 / proj[2] : proj[2];
        double j[6];
        for (int k = 0; k < 3; ++k) {
            j[k] = c(0, k) * d - proj[0] * c(2, k) * d * d;
            j[3 + k] = c(1, k) * d - proj[1] * c(2, k) * d * d;
        }
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) jtj[a * 3 + b] += j[a] * j[b] + j[3 + a] * j[3 + b];
    }
    double w[3], work[6];
    computeSvd(jtj, 3, 3, 3, w, nullptr, 0, nullptr, 0, work);
    const double norm = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    if (!(norm >= 1e-20)) return 0.0;
    return w[2] / norm;
}

bool refinePoint(double* x,
                 const matrix3x4<double>* cameras,
                 const vector2<double>* points,
                 std::size_t n,
                 int max_iterations,
                 double tolerance) {
    std::vector<double> target;
    try {
        target.resize(2 * n);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
        target[2 * i] = points[i][0];
        target[2 * i + 1] = points[i][1];
    }
    PointProblem data{cameras, n};
    LmProblem p;
    p.parameterCount = 4;
    p.residualCount = 2 * n;
    p.jacobianByResidual = 0;
    p.parameters = x;
    p.target = target.data();
    p.residualFunction = pointProjectionResiduals;
    p.jacobianFunction = pointProjectionJacobian;
    p.userData = &data;
    p.verbosity = solverVerbosity();
    p.tolerance = tolerance;
    p.maxIterations = max_iterations;
    return solveLevenbergMarquardt(p) == 0;
}

bool refinePointTwoViews(double* x,
                         const matrix3x4<double>& p1,
                         const matrix3x4<double>& p2,
                         const vector2<double>& x1,
                         const vector2<double>& x2,
                         int max_iterations,
                         double tolerance) {
    const matrix3x4<double> cameras[2] = {p1, p2};
    const vector2<double> points[2] = {x1, x2};
    return refinePoint(x, cameras, points, 2, max_iterations, tolerance);
}

bool refinePointThreeViews(double* x,
                           const matrix3x4<double>& p1,
                           const matrix3x4<double>& p2,
                           const matrix3x4<double>& p3,
                           const vector2<double>& x1,
                           const vector2<double>& x2,
                           const vector2<double>& x3,
                           int max_iterations,
                           double tolerance) {
    const matrix3x4<double> cameras[3] = {p1, p2, p3};
    const vector2<double> points[3] = {x1, x2, x3};
    return refinePoint(x, cameras, points, 3, max_iterations, tolerance);
}

}  // namespace quarvel
