#pragma once

// Small fixed-size helpers shared by the multiple-view estimators (transform fits,
// fundamental matrix, trifocal tensor, camera pairs). Everything works on row-major
// arrays of doubles so the estimators can keep their scratch on the stack.

#include "core/linear_algebra.h"
#include "core/matrix.h"
#include "core/polynomial_roots.h"
#include "core/vector.h"

#include <cmath>
#include <cstddef>

namespace quarvel {
namespace mv {

// A correspondence takes part when there is no mask or its mask byte is non-zero.
inline bool used(const unsigned char* mask, int i) {
    return mask == nullptr || mask[i] != 0;
}

inline void copy9(const double* from, double* to) {
    for (int i = 0; i < 9; ++i) {
        to[i] = from[i];
    }
}

// The row of a correspondence whose dot product with the nine entries of F (row-major)
// is the algebraic residual x2^T F x1.
inline void fundamentalDesignRow(const vector2<double>& p1,
                                 const vector2<double>& p2,
                                 double* row) {
    const double x1 = p1[0], y1 = p1[1], x2 = p2[0], y2 = p2[1];
    row[0] = x2 * x1;
    row[1] = x2 * y1;
    row[2] = x2;
    row[3] = y2 * x1;
    row[4] = y2 * y1;
    row[5] = y2;
    row[6] = x1;
    row[7] = y1;
    row[8] = 1.0;
}

inline double det3(const double* a) {
    return a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) +
           a[2] * (a[3] * a[7] - a[4] * a[6]);
}

// Determinant of the 3x3 matrix whose rows are r0, r1, r2 (three doubles each).
inline double det3Rows(const double* r0, const double* r1, const double* r2) {
    return r0[0] * (r1[1] * r2[2] - r1[2] * r2[1]) - r0[1] * (r1[0] * r2[2] - r1[2] * r2[0]) +
           r0[2] * (r1[0] * r2[1] - r1[1] * r2[0]);
}

// out = a * b for 3x3 matrices; out may not alias a or b.
inline void mul3(const double* a, const double* b, double* out) {
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            out[r * 3 + c] = a[r * 3] * b[c] + a[r * 3 + 1] * b[3 + c] + a[r * 3 + 2] * b[6 + c];
        }
    }
}

// out = a * b^T for 3x3 matrices.
inline void mul3Bt(const double* a, const double* b, double* out) {
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            out[r * 3 + c] =
                a[r * 3] * b[c * 3] + a[r * 3 + 1] * b[c * 3 + 1] + a[r * 3 + 2] * b[c * 3 + 2];
        }
    }
}

// out = a^T * b for 3x3 matrices.
inline void mul3At(const double* a, const double* b, double* out) {
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            out[r * 3 + c] = a[r] * b[c] + a[3 + r] * b[3 + c] + a[6 + r] * b[6 + c];
        }
    }
}

// out = m * v for a 3x3 matrix.
inline void apply3(const double* m, const double* v, double* out) {
    for (int r = 0; r < 3; ++r) {
        out[r] = m[r * 3] * v[0] + m[r * 3 + 1] * v[1] + m[r * 3 + 2] * v[2];
    }
}

// out = m^T * v for a 3x3 matrix.
inline void apply3T(const double* m, const double* v, double* out) {
    for (int r = 0; r < 3; ++r) {
        out[r] = m[r] * v[0] + m[3 + r] * v[1] + m[6 + r] * v[2];
    }
}

inline double dot4(const double* a, const double* b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
}

// [a]x, the matrix with [a]x w = a x w.
inline void crossMatrix(const double* a, double* out) {
    out[0] = 0.0;
    out[1] = -a[2];
    out[2] = a[1];
    out[3] = a[2];
    out[4] = 0.0;
    out[5] = -a[0];
    out[6] = -a[1];
    out[7] = a[0];
    out[8] = 0.0;
}

inline double frobeniusNorm(const double* a, int count) {
    double sum = 0.0;
    for (int i = 0; i < count; ++i) {
        sum += a[i] * a[i];
    }
    return std::sqrt(sum);
}

// Scales to unit Frobenius norm; a zero array stays zero.
inline void normalizeArray(double* a, int count) {
    const double norm = frobeniusNorm(a, count);
    if (norm > 0.0) {
        for (int i = 0; i < count; ++i) {
            a[i] /= norm;
        }
    }
}

// The right singular vector of the smallest singular value of the rows x cols matrix
// a (row step cols), written to out (cols doubles). When rows < cols this is a vector
// of the null space. `a` is destroyed when rows >= cols. Scratch: `vt` holds cols*cols
// doubles, `w` and `work` at least 2*cols doubles each.
inline void smallestRightVector(
    double* a, int rows, int cols, double* out, double* w, double* vt, double* work) {
    computeSvd(a, cols, rows, cols, w, nullptr, 0, vt, cols, work);
    const double* last = vt + static_cast<std::ptrdiff_t>(cols - 1) * cols;
    for (int i = 0; i < cols; ++i) {
        out[i] = last[i];
    }
}

// The values of lambda for which lambda A + B is singular, for 3x3 row-major A and B: the real
// roots of the cubic det(lambda A + B), whose coefficients collect the multilinear row terms.
// Returns solveCubic's count (the caller checks it) and writes up to three roots.
inline int singularPencilRoots(const double* a, const double* b, double roots[3]) {
    const double* a0 = a;
    const double* a1 = a + 3;
    const double* a2 = a + 6;
    const double* b0 = b;
    const double* b1 = b + 3;
    const double* b2 = b + 6;
    const double coefficients[4] = {
        det3Rows(b0, b1, b2),
        det3Rows(a0, b1, b2) + det3Rows(b0, a1, b2) + det3Rows(b0, b1, a2),
        det3Rows(b0, a1, a2) + det3Rows(a0, b1, a2) + det3Rows(a0, a1, b2),
        det3Rows(a0, a1, a2)};
    return solveCubic(coefficients, 4, roots);
}

// The four [R|t] factorisations of an essential matrix (row-major, nine doubles): R is
// U W Vᵀ or U Wᵀ Vᵀ with U and V made proper rotations, t is the third column of U or its
// negation. Candidates 0 and 1 share the first rotation, 0 and 2 the positive translation.
inline void essentialPoseCandidates(const double* e, matrix3x4<double> candidates[4]) {
    double a[9], w[3], ut[9], vt[9], work[6];
    for (int i = 0; i < 9; ++i) {
        a[i] = e[i];
    }
    computeSvd(a, 3, 3, 3, w, ut, 3, vt, 3, work);
    // Rows of ut are the columns of U: negating them all negates U.
    if (det3(ut) < 0) {
        for (double& v : ut) {
            v = -v;
        }
    }
    if (det3(vt) < 0) {
        for (double& v : vt) {
            v = -v;
        }
    }
    double u[9];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            u[i * 3 + j] = ut[j * 3 + i];
        }
    }
    const double wm[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    const double wt[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
    double tmp[9], ra[9], rb[9];
    mul3(u, wm, tmp);
    mul3(tmp, vt, ra);
    mul3(u, wt, tmp);
    mul3(tmp, vt, rb);
    for (int c = 0; c < 4; ++c) {
        const double* r = c < 2 ? ra : rb;
        const double sign = c % 2 == 0 ? 1.0 : -1.0;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                candidates[c](i, j) = r[i * 3 + j];
            }
            candidates[c](i, 3) = sign * u[i * 3 + 2];
        }
    }
}

}  // namespace mv
}  // namespace quarvel
