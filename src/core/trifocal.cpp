#include "core/trifocal.h"

#include "core/detail/multiview_math.h"
#include "core/polynomial_roots.h"
#include "core/robust_sampling.h"
#include "core/triangulation.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quarvel {
namespace {

constexpr double kFloatEpsilon = 1.1920928955078125e-7;
constexpr double kRankTolerance = 4.440892098500626e-16;

// 4x4 determinant of the rows a, b, c, d through the 2x2 minors of (a, b) and (c, d).
double det4Rows(const double* a, const double* b, const double* c, const double* d) {
    const double s01 = a[0] * b[1] - a[1] * b[0];
    const double s02 = a[0] * b[2] - a[2] * b[0];
    const double s03 = a[0] * b[3] - a[3] * b[0];
    const double s12 = a[1] * b[2] - a[2] * b[1];
    const double s13 = a[1] * b[3] - a[3] * b[1];
    const double s23 = a[2] * b[3] - a[3] * b[2];
    const double c01 = c[0] * d[1] - c[1] * d[0];
    const double c02 = c[0] * d[2] - c[2] * d[0];
    const double c03 = c[0] * d[3] - c[3] * d[0];
    const double c12 = c[1] * d[2] - c[2] * d[1];
    const double c13 = c[1] * d[3] - c[3] * d[1];
    const double c23 = c[2] * d[3] - c[3] * d[2];
    return s01 * c23 - s02 * c13 + s03 * c12 + s12 * c03 - s13 * c02 + s23 * c01;
}

// Left and right null vectors (singular vectors of the smallest singular value) of a
// 3x3 matrix.
void nullVectors3(const double* m, double* left, double* right) {
    double a[9];
    std::copy(m, m + 9, a);
    double w[3];
    double ut[9];
    double vt[9];
    double work[6];
    computeSvd(a, 3, 3, 3, w, ut, 3, vt, 3, work);
    for (int k = 0; k < 3; ++k) {
        if (left != nullptr) {
            left[k] = ut[6 + k];
        }
        if (right != nullptr) {
            right[k] = vt[6 + k];
        }
    }
}

// F(t) of the six-point solver: [[0, t0, t1], [t2, 0, t3], [t4, -(t0+..+t4), 0]].
void sixPointForm(const double* t, double* f) {
    f[0] = 0.0;
    f[1] = t[0];
    f[2] = t[1];
    f[3] = t[2];
    f[4] = 0.0;
    f[5] = t[3];
    f[6] = t[4];
    f[7] = -(t[0] + t[1] + t[2] + t[3] + t[4]);
    f[8] = 0.0;
}

bool reprojectionError(const matrix3x4<double>& p,
                       const double* X,
                       const vector2<double>& x,
                       double& error) {
    const double d = mv::dot4(p.data() + 8, X);
    if (d == 0.0) {
        return false;
    }
    const double u = mv::dot4(p.data(), X) / d - x[0];
    const double v = mv::dot4(p.data() + 4, X) / d - x[1];
    error = u * u + v * v;
    return std::isfinite(error);
}

int countTrifocalInliers(const matrix3x4<double>& p1,
                         const matrix3x4<double>& p2,
                         const matrix3x4<double>& p3,
                         const vector2<double>* x1,
                         const vector2<double>* x2,
                         const vector2<double>* x3,
                         int n,
                         double threshold_sq,
                         unsigned char* flags) {
    int count = 0;
    for (int i = 0; i < n; ++i) {
        const bool inlier = trifocalPointError(p1, p2, p3, x1[i], x2[i], x3[i]) < threshold_sq;
        if (flags != nullptr) {
            flags[i] = inlier ? 1 : 0;
        }
        count += inlier ? 1 : 0;
    }
    return count;
}

}  // namespace

void trifocalFromCameras(double* t,
                         const matrix3x4<double>& p1,
                         const matrix3x4<double>& p2,
                         const matrix3x4<double>& p3) {
    for (int i = 0; i < 3; ++i) {
        const double* a = p1.data() + 4 * ((i + 1) % 3);
        const double* b = p1.data() + 4 * ((i + 2) % 3);
        for (int j = 0; j < 3; ++j) {
            for (int k = 0; k < 3; ++k) {
                t[9 * i + 3 * j + k] = det4Rows(a, b, p2.data() + 4 * j, p3.data() + 4 * k);
            }
        }
    }
}

void epipolesFromTrifocal(const double* t, double* e2, double* e3) {
    double lefts[9];
    double rights[9];
    for (int i = 0; i < 3; ++i) {
        nullVectors3(t + 9 * i, lefts + 3 * i, rights + 3 * i);
    }
    // e2 is orthogonal to the left null vectors of all slices, e3 to the right ones.
    nullVectors3(lefts, nullptr, e2);
    nullVectors3(rights, nullptr, e3);
}

void camerasFromTrifocal(const double* t,
                         matrix3x4<double>& p1,
                         matrix3x4<double>& p2,
                         matrix3x4<double>& p3) {
    double e2[3];
    double e3[3];
    epipolesFromTrifocal(t, e2, e3);
    p1 = matrix3x4<double>();
    p1(0, 0) = 1.0;
    p1(1, 1) = 1.0;
    p1(2, 2) = 1.0;
    for (int i = 0; i < 3; ++i) {
        const double* slice = t + 9 * i;
        double column[3];
        mv::apply3(slice, e3, column);
        double transposed[3];
        mv::apply3T(slice, e2, transposed);
        // (e3 e3^T - I) Ti^T e2
        const double along = e3[0] * transposed[0] + e3[1] * transposed[1] + e3[2] * transposed[2];
        for (int r = 0; r < 3; ++r) {
            p2(r, i) = column[r];
            p3(r, i) = e3[r] * along - transposed[r];
        }
    }
    for (int r = 0; r < 3; ++r) {
        p2(r, 3) = e2[r];
        p3(r, 3) = e3[r];
    }
}

void transformTrifocal(double* t,
                       const matrix3x3<double>& h1,
                       const matrix3x3<double>& h2,
                       const matrix3x3<double>& h3) {
    double slices[27];
    for (int i = 0; i < 3; ++i) {
        double tmp[9];
        mv::mul3Bt(t + 9 * i, h3.data(), tmp);
        mv::mul3(h2.data(), tmp, slices + 9 * i);
    }
    matrix3x3<double> inverse;
    h1.inverse(inverse);
    for (int i = 0; i < 3; ++i) {
        for (int e = 0; e < 9; ++e) {
            t[9 * i + e] = inverse(0, i) * slices[e] + inverse(1, i) * slices[9 + e] +
                           inverse(2, i) * slices[18 + e];
        }
    }
}

bool trifocalLinear(double* t,
                    const vector2<double>* x1,
                    const vector2<double>* x2,
                    const vector2<double>* x3,
                    int n,
                    const unsigned char* mask) {
    if (t == nullptr || x1 == nullptr || x2 == nullptr || x3 == nullptr) {
        return false;
    }
    const vector2<double>* views[3] = {x1, x2, x3};
    int m = 0;
    for (int i = 0; i < n; ++i) {
        m += mv::used(mask, i) ? 1 : 0;
    }
    if (m < 7) {
        return false;
    }
    double centroid[3][2] = {};
    double scale[3];
    for (int v = 0; v < 3; ++v) {
        for (int i = 0; i < n; ++i) {
            if (mv::used(mask, i)) {
                centroid[v][0] += views[v][i][0];
                centroid[v][1] += views[v][i][1];
            }
        }
        centroid[v][0] /= m;
        centroid[v][1] /= m;
        double spread = 0.0;
        for (int i = 0; i < n; ++i) {
            if (mv::used(mask, i)) {
                const double dx = views[v][i][0] - centroid[v][0];
                const double dy = views[v][i][1] - centroid[v][1];
                spread += dx * dx + dy * dy;
            }
        }
        spread /= m;
        if (!(spread >= kFloatEpsilon)) {
            return false;
        }
        // Root-mean-square distance sqrt(2) from the centroid after scaling.
        scale[v] = std::sqrt(2.0 / spread);
    }

    // Four independent trilinearities per triplet: x1 (x) (two lines through x2) (x)
    // (two lines through x3), the lines taken as rows of the cross-product matrices.
    double normal[27 * 27];
    std::fill(normal, normal + 27 * 27, 0.0);
    for (int i = 0; i < n; ++i) {
        if (!mv::used(mask, i)) {
            continue;
        }
        double p[3][3];
        for (int v = 0; v < 3; ++v) {
            p[v][0] = scale[v] * (views[v][i][0] - centroid[v][0]);
            p[v][1] = scale[v] * (views[v][i][1] - centroid[v][1]);
            p[v][2] = 1.0;
        }
        double cross2[9];
        double cross3[9];
        mv::crossMatrix(p[1], cross2);
        mv::crossMatrix(p[2], cross3);
        for (int a = 0; a < 2; ++a) {
            for (int b = 0; b < 2; ++b) {
                double row[27];
                for (int ii = 0; ii < 3; ++ii) {
                    for (int j = 0; j < 3; ++j) {
                        for (int k = 0; k < 3; ++k) {
                            row[9 * ii + 3 * j + k] =
                                p[0][ii] * cross2[3 * a + j] * cross3[3 * b + k];
                        }
                    }
                }
                for (int r = 0; r < 27; ++r) {
                    if (row[r] == 0.0) {
                        continue;
                    }
                    for (int c = 0; c < 27; ++c) {
                        normal[27 * r + c] += row[r] * row[c];
                    }
                }
            }
        }
    }

    double scratch[27 * 27];
    double vt[27 * 27];
    double ut[27 * 27];
    double w[54];
    double work[54];
    double t0[27];
    std::copy(normal, normal + 27 * 27, scratch);
    mv::smallestRightVector(scratch, 27, 27, t0, w, vt, work);

    // Restrict the tensor to those of camera triples [I | 0], [A | e2], [B | e3] with the
    // epipoles of the first estimate: T[i][j][k] = A[j][i] e3[k] - e2[j] B[k][i].
    double e2[3];
    double e3[3];
    epipolesFromTrifocal(t0, e2, e3);
    double g[27 * 18];
    std::fill(g, g + 27 * 18, 0.0);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            for (int k = 0; k < 3; ++k) {
                double* row = g + 18 * (9 * i + 3 * j + k);
                row[3 * j + i] += e3[k];
                row[9 + 3 * k + i] -= e2[j];
            }
        }
    }
    computeSvd(g, 18, 27, 18, w, ut, 27, nullptr, 0, work);
    double sum = 0.0;
    for (int k = 0; k < 18; ++k) {
        sum += w[k];
    }
    int rank = 0;
    while (rank < 18 && w[rank] >= kRankTolerance * sum) {
        ++rank;
    }
    if (rank == 0) {
        return false;
    }
    // Reduced problem U'^T (A^T A) U' over the range of G.
    double reduced[18 * 18];
    for (int a = 0; a < rank; ++a) {
        const double* ua = ut + 27 * a;
        double projected[27];
        for (int r = 0; r < 27; ++r) {
            double s = 0.0;
            for (int c = 0; c < 27; ++c) {
                s += normal[27 * r + c] * ua[c];
            }
            projected[r] = s;
        }
        for (int b = 0; b < rank; ++b) {
            const double* ub = ut + 27 * b;
            double s = 0.0;
            for (int r = 0; r < 27; ++r) {
                s += ub[r] * projected[r];
            }
            reduced[rank * b + a] = s;
        }
    }
    double y[18];
    double vt_reduced[18 * 18];
    mv::smallestRightVector(reduced, rank, rank, y, w, vt_reduced, work);
    double result[27];
    for (int e = 0; e < 27; ++e) {
        double s = 0.0;
        for (int a = 0; a < rank; ++a) {
            s += ut[27 * a + e] * y[a];
        }
        result[e] = s;
    }

    // Back to pixel coordinates: slices by N2^-1 Ti N3^-T, then mixed by N1 (the inverse
    // of N1^-1) so no determinant is needed.
    double slices[27];
    for (int i = 0; i < 3; ++i) {
        const double n2inv[9] = {
            1.0 / scale[1], 0.0, centroid[1][0], 0.0, 1.0 / scale[1], centroid[1][1], 0, 0, 1};
        const double n3inv[9] = {
            1.0 / scale[2], 0.0, centroid[2][0], 0.0, 1.0 / scale[2], centroid[2][1], 0, 0, 1};
        double tmp[9];
        mv::mul3Bt(result + 9 * i, n3inv, tmp);
        mv::mul3(n2inv, tmp, slices + 9 * i);
    }
    const double n1[9] = {scale[0],
                          0.0,
                          -scale[0] * centroid[0][0],
                          0.0,
                          scale[0],
                          -scale[0] * centroid[0][1],
                          0.0,
                          0.0,
                          1.0};
    for (int i = 0; i < 3; ++i) {
        for (int e = 0; e < 9; ++e) {
            t[9 * i + e] =
                n1[i] * slices[e] + n1[3 + i] * slices[9 + e] + n1[6 + i] * slices[18 + e];
        }
    }
    return true;
}

bool basisHomography(const vector2<double>* points, matrix3x3<double>& h) {
    double system[81] = {};
    // For each of the first three points, the two rows of H that must vanish on it.
    constexpr int kVanishing[3][2] = {{1, 2}, {0, 2}, {0, 1}};
    int row = 0;
    for (int p = 0; p < 3; ++p) {
        const double x[3] = {points[p][0], points[p][1], 1.0};
        for (int r : kVanishing[p]) {
            for (int c = 0; c < 3; ++c) {
                system[9 * row + 3 * r + c] = x[c];
            }
            ++row;
        }
    }
    // The fourth point goes to (1, 1, 1): h3.p = h2.p and h1.p = h3.p.
    const double x[3] = {points[3][0], points[3][1], 1.0};
    for (int c = 0; c < 3; ++c) {
        system[9 * row + 3 * 2 + c] = x[c];
        system[9 * row + 3 * 1 + c] = -x[c];
        system[9 * (row + 1) + 3 * 0 + c] = x[c];
        system[9 * (row + 1) + 3 * 2 + c] = -x[c];
    }
    double w[18];
    double vt[81];
    double work[18];
    mv::smallestRightVector(system, 8, 9, h.data(), w, vt, work);
    return true;
}

bool resectionSixPoint(matrix3x4<double>& p,
                       const double* space_points,
                       const vector2<double>* image_points) {
    double system[144] = {};
    for (int i = 0; i < 6; ++i) {
        const double* X = space_points + 4 * i;
        const double x = image_points[i][0];
        const double y = image_points[i][1];
        double* r0 = system + 24 * i;
        double* r1 = r0 + 12;
        for (int k = 0; k < 4; ++k) {
            r0[k] = X[k];
            r0[8 + k] = -x * X[k];
            r1[4 + k] = X[k];
            r1[8 + k] = -y * X[k];
        }
    }
    double w[24];
    double vt[144];
    double work[24];
    mv::smallestRightVector(system, 12, 12, p.data(), w, vt, work);
    return true;
}

int trifocalSixPoint(double* t3,
                     const vector2<double>* x1,
                     const vector2<double>* x2,
                     const vector2<double>* x3) {
    if (t3 == nullptr || x1 == nullptr || x2 == nullptr || x3 == nullptr) {
        return 0;
    }
    const vector2<double>* views[3] = {x1, x2, x3};
    double system[15];
    for (int v = 0; v < 3; ++v) {
        matrix3x3<double> h;
        basisHomography(views[v] + 2, h);
        const double p0[3] = {views[v][0][0], views[v][0][1], 1.0};
        const double p1[3] = {views[v][1][0], views[v][1][1], 1.0};
        double x[3];
        double y[3];
        mv::apply3(h.data(), p0, x);
        mv::apply3(h.data(), p1, y);
        const double base = x[1] * y[2];
        double* row = system + 5 * v;
        row[0] = x[1] * y[0] - base;
        row[1] = x[2] * y[0] - base;
        row[2] = x[0] * y[1] - base;
        row[3] = x[2] * y[1] - base;
        row[4] = x[0] * y[2] - base;
    }
    double w[10];
    double vt[25];
    double work[10];
    computeSvd(system, 5, 3, 5, w, nullptr, 0, vt, 5, work);
    double fa[9];
    double fb[9];
    sixPointForm(vt + 15, fa);
    sixPointForm(vt + 20, fb);
    double f1[9];
    for (int k = 0; k < 9; ++k) {
        f1[k] = fa[k] - fb[k];
    }
    double roots[3];
    const int count = mv::singularPencilRoots(f1, fb, roots);
    if (count < 1 || count > 3) {
        return count;
    }
    for (int r = 0; r < count; ++r) {
        double f[9];
        for (int k = 0; k < 9; ++k) {
            f[k] = roots[r] * f1[k] + fb[k];
        }
        const double m3[9] = {f[1], f[3], 0.0, f[2], 0.0, f[6], 0.0, f[5], f[7]};
        double abc[3];
        nullVectors3(m3, nullptr, abc);
        double uvw[3];
        nullVectors3(f, uvw, nullptr);
        const double alpha = abc[0], beta = abc[1], gamma = abc[2];
        const double U = uvw[0], V = uvw[1], W = uvw[2];
        double m4[16] = {
            beta, -alpha, 0.0, 0.0, gamma, 0.0, -alpha, 0.0, -V, U, 0.0, V - U, -W, 0.0, U, W - U};
        double space[24] = {1.0, 1.0, 1.0, 1.0};
        double sw[8];
        double svt[16];
        double swork[8];
        mv::smallestRightVector(m4, 4, 4, space + 4, sw, svt, swork);
        for (int b = 0; b < 4; ++b) {
            for (int k = 0; k < 4; ++k) {
                space[8 + 4 * b + k] = b == k ? 1.0 : 0.0;
            }
        }
        matrix3x4<double> cameras[3];
        for (int v = 0; v < 3; ++v) {
            resectionSixPoint(cameras[v], space, views[v]);
        }
        trifocalFromCameras(t3 + 27 * r, cameras[0], cameras[1], cameras[2]);
    }
    return count;
}

double trifocalPointError(const matrix3x4<double>& p1,
                          const matrix3x4<double>& p2,
                          const matrix3x4<double>& p3,
                          const vector2<double>& x1,
                          const vector2<double>& x2,
                          const vector2<double>& x3) {
    double X[4];
    triangulateTripleUnitZ(X, p1, p2, p3, x1, x2, x3);
    double largest = 0.0;
    const matrix3x4<double>* cameras[3] = {&p1, &p2, &p3};
    const vector2<double>* points[3] = {&x1, &x2, &x3};
    for (int v = 0; v < 3; ++v) {
        double error = 0.0;
        if (!reprojectionError(*cameras[v], X, *points[v], error)) {
            return std::numeric_limits<double>::max();
        }
        largest = std::max(largest, error);
    }
    return largest;
}

int updateTrifocalInliers(const double* t,
                          const vector2<double>* x1,
                          const vector2<double>* x2,
                          const vector2<double>* x3,
                          int n,
                          unsigned char* mask,
                          double threshold) {
    if (t == nullptr || x1 == nullptr || x2 == nullptr || x3 == nullptr || mask == nullptr) {
        return 0;
    }
    matrix3x4<double> p1;
    matrix3x4<double> p2;
    matrix3x4<double> p3;
    camerasFromTrifocal(t, p1, p2, p3);
    const double threshold_sq = threshold * threshold;
    int changed = 0;
    for (int i = 0; i < n; ++i) {
        const unsigned char flag =
            trifocalPointError(p1, p2, p3, x1[i], x2[i], x3[i]) < threshold_sq ? 1 : 0;
        if ((mask[i] != 0) != (flag != 0)) {
            ++changed;
        }
        mask[i] = flag;
    }
    return changed;
}

int trifocalRansac(double* t,
                   const vector2<double>* x1,
                   const vector2<double>* x2,
                   const vector2<double>* x3,
                   int n,
                   unsigned char* mask,
                   double threshold,
                   double confidence) {
    if (t == nullptr || x1 == nullptr || x2 == nullptr || x3 == nullptr || n <= 6) {
        return 0;
    }
    const double threshold_sq = threshold * threshold;
    int best = 0;
    int limit = 500;
    int sample[6];
    vector2<double> s1[6];
    vector2<double> s2[6];
    vector2<double> s3[6];
    double candidates[81];
    bool done = false;
    for (int iteration = 0; iteration < limit && !done; ++iteration) {
        if (!drawRobustSample(sample, 6, static_cast<std::uint64_t>(n))) {
            continue;
        }
        for (int j = 0; j < 6; ++j) {
            s1[j] = x1[sample[j]];
            s2[j] = x2[sample[j]];
            s3[j] = x3[sample[j]];
        }
        const int count = trifocalSixPoint(candidates, s1, s2, s3);
        if (count < 1 || count > 3) {
            continue;
        }
        for (int c = 0; c < count && !done; ++c) {
            const double* candidate = candidates + 27 * c;
            matrix3x4<double> p1;
            matrix3x4<double> p2;
            matrix3x4<double> p3;
            camerasFromTrifocal(candidate, p1, p2, p3);
            const int inliers =
                countTrifocalInliers(p1, p2, p3, x1, x2, x3, n, threshold_sq, nullptr);
            // Six triplets always fit; a seventh can agree by chance, so a tensor counts
            // only with more support than that.
            if (inliers > std::max(best, 7)) {
                best = inliers;
                std::copy(candidate, candidate + 27, t);
                if (inliers == n) {
                    done = true;
                } else {
                    limit = robustIterationLimit(
                        limit, static_cast<double>(inliers) / n, 6, confidence);
                }
            }
        }
    }
    if (best > 0 && mask != nullptr) {
        matrix3x4<double> p1;
        matrix3x4<double> p2;
        matrix3x4<double> p3;
        camerasFromTrifocal(t, p1, p2, p3);
        countTrifocalInliers(p1, p2, p3, x1, x2, x3, n, threshold_sq, mask);
    }
    return best;
}

}  // namespace quarvel
