#pragma once

#include "core/vector.h"

#include <cmath>
#include <cstddef>

namespace quarvel {

// Fixed-size matrices stored row by row: element (row, col) is flat element row * columns + col.
// A default-constructed matrix is all zeros, never the identity; call identity() for that.
// Unless an operation says it may alias, its destination must differ from its inputs.
// Plain values: copy freely, no allocation, not synchronised.

template <typename T>
struct matrix2x3 {
    T m[6];

    constexpr matrix2x3() : m{} {}

    T& operator()(int row, int col) { return m[row * 3 + col]; }
    const T& operator()(int row, int col) const { return m[row * 3 + col]; }
    T& operator[](std::size_t i) { return m[i]; }
    const T& operator[](std::size_t i) const { return m[i]; }
    T* data() { return m; }
    const T* data() const { return m; }

    // Affine map of a 2D point: (x, y) -> (m00 x + m01 y + m02, m10 x + m11 y + m12).
    vector2<T> apply(const vector2<T>& p) const {
        return {m[0] * p[0] + m[1] * p[1] + m[2], m[3] * p[0] + m[4] * p[1] + m[5]};
    }
};

template <typename T>
struct matrix3x4;

template <typename T>
struct matrix3x3 {
    T m[9];

    constexpr matrix3x3() : m{} {}
    constexpr matrix3x3(T a00, T a01, T a02, T a10, T a11, T a12, T a20, T a21, T a22)
        : m{a00, a01, a02, a10, a11, a12, a20, a21, a22} {}

    static matrix3x3 identityMatrix() {
        matrix3x3 r;
        r.identity();
        return r;
    }

    T& operator()(int row, int col) { return m[row * 3 + col]; }
    const T& operator()(int row, int col) const { return m[row * 3 + col]; }
    T& operator[](std::size_t i) { return m[i]; }
    const T& operator[](std::size_t i) const { return m[i]; }
    T* data() { return m; }
    const T* data() const { return m; }

    bool operator==(const matrix3x3& o) const {
        for (int i = 0; i < 9; ++i)
            if (m[i] != o.m[i]) return false;
        return true;
    }
    bool operator!=(const matrix3x3& o) const { return !(*this == o); }

    void identity() {
        for (int i = 0; i < 9; ++i) m[i] = T(0);
        m[0] = m[4] = m[8] = T(1);
    }

    // dst = this * other.
    void multiply(const matrix3x3& other, matrix3x3& dst) const {
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                dst.m[r * 3 + c] = m[r * 3] * other.m[c] + m[r * 3 + 1] * other.m[3 + c] +
                                   m[r * 3 + 2] * other.m[6 + c];
    }
    matrix3x3 operator*(const matrix3x3& other) const {
        matrix3x3 r;
        multiply(other, r);
        return r;
    }
    vector3<T> operator*(const vector3<T>& w) const {
        vector3<T> out;
        apply(w, out, false);
        return out;
    }
    matrix3x3 operator+(const matrix3x3& o) const {
        matrix3x3 r;
        for (int i = 0; i < 9; ++i) r.m[i] = m[i] + o.m[i];
        return r;
    }
    matrix3x3 operator-(const matrix3x3& o) const {
        matrix3x3 r;
        for (int i = 0; i < 9; ++i) r.m[i] = m[i] - o.m[i];
        return r;
    }
    matrix3x3 operator*(T s) const {
        matrix3x3 r;
        for (int i = 0; i < 9; ++i) r.m[i] = m[i] * s;
        return r;
    }

    // In place: this = other * this, or otherᵀ * this. Reads everything before writing, so
    // `other` may be this matrix.
    void leftMultiply(const matrix3x3& other, bool transpose_other = false) {
        matrix3x3 a = transpose_other ? other.transposedCopy() : other;
        const matrix3x3 b = *this;
        a.multiply(b, *this);
    }
    // In place: this = this * other, or this * otherᵀ; `other` may be this matrix.
    void rightMultiply(const matrix3x3& other, bool transpose_other = false) {
        const matrix3x3 b = transpose_other ? other.transposedCopy() : other;
        const matrix3x3 a = *this;
        a.multiply(b, *this);
    }

    // out = M w, or Mᵀ w when `transposed` is set.
    void apply(const vector3<T>& w, vector3<T>& out, bool transposed = false) const {
        if (transposed) {
            for (int r = 0; r < 3; ++r) out[r] = m[r] * w[0] + m[3 + r] * w[1] + m[6 + r] * w[2];
        } else {
            for (int r = 0; r < 3; ++r)
                out[r] = m[r * 3] * w[0] + m[r * 3 + 1] * w[1] + m[r * 3 + 2] * w[2];
        }
    }

    // 3x4 product this * P, written to `out` when given, else back into P. Safe to alias.
    void times3x4(matrix3x4<T>& p, matrix3x4<T>* out = nullptr) const;

    void transposed(matrix3x3& dst) const {
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) dst.m[c * 3 + r] = m[r * 3 + c];
    }
    matrix3x3 transposedCopy() const {
        matrix3x3 r;
        transposed(r);
        return r;
    }

    T determinant() const {
        return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
               m[2] * (m[3] * m[7] - m[4] * m[6]);
    }

    // Inverse by the adjugate. A singular matrix (determinant exactly 0) gives the zero matrix;
    // a NaN determinant propagates. A tiny non-zero determinant is inverted without complaint.
    void inverse(matrix3x3& dst) const;
};

// Inverse by the adjugate; false and `dst` untouched when the determinant is exactly 0.
template <typename T>
bool invert3x3(const matrix3x3<T>& src, matrix3x3<T>& dst);

namespace detail {

// Shared by both inverse policies: adjugate scaled by 1/det, or by 0 when det is exactly 0.
template <typename T>
T adjugate3x3(const matrix3x3<T>& a, matrix3x3<T>& dst, bool zero_when_singular) {
    const T* x = a.m;
    const T c0 = x[4] * x[8] - x[5] * x[7];
    const T c1 = x[3] * x[8] - x[5] * x[6];
    const T c2 = x[3] * x[7] - x[4] * x[6];
    const T det = x[0] * c0 - x[1] * c1 + x[2] * c2;
    if (det == T(0) && !zero_when_singular) return det;
    const T s = det == T(0) ? T(0) : T(1) / det;
    const T r[9] = {c0,
                    x[2] * x[7] - x[1] * x[8],
                    x[1] * x[5] - x[2] * x[4],
                    -c1,
                    x[0] * x[8] - x[2] * x[6],
                    x[2] * x[3] - x[0] * x[5],
                    c2,
                    x[1] * x[6] - x[0] * x[7],
                    x[0] * x[4] - x[1] * x[3]};
    for (int i = 0; i < 9; ++i) dst.m[i] = r[i] * s;
    return det;
}

}  // namespace detail

template <typename T>
void matrix3x3<T>::inverse(matrix3x3<T>& dst) const {
    dst = matrix3x3<T>();
    detail::adjugate3x3(*this, dst, true);
}

template <typename T>
bool invert3x3(const matrix3x3<T>& src, matrix3x3<T>& dst) {
    matrix3x3<T> tmp;
    if (detail::adjugate3x3(src, tmp, false) == T(0)) return false;
    dst = tmp;
    return true;
}

template <typename T>
struct matrix4x4;

template <typename T>
struct matrix3x4 {
    T m[12];

    constexpr matrix3x4() : m{} {}

    T& operator()(int row, int col) { return m[row * 4 + col]; }
    const T& operator()(int row, int col) const { return m[row * 4 + col]; }
    T& operator[](std::size_t i) { return m[i]; }
    const T& operator[](std::size_t i) const { return m[i]; }
    T* data() { return m; }
    const T* data() const { return m; }

    // 3x4 product this * M, written to `out` when given, else back into this. Safe to alias.
    void times4x4(const matrix4x4<T>& mat, matrix3x4* out = nullptr);

    // Splits a camera projection P = K [R | -R O] into its upper-triangular calibration K
    // (positive diagonal unless det M < 0), rotation R and centre O; a singular left block
    // gives O = 0. Defined for double only (core/projection.cpp). Returns true.
    bool decomposeProjection(matrix3x3<T>& k, matrix3x3<T>& r, vector3<T>& o) const;

    // P (x, y, z, 1)ᵀ without the homogeneous divide.
    vector3<T> apply(const vector3<T>& p) const {
        vector3<T> r;
        for (int i = 0; i < 3; ++i)
            r[i] = m[i * 4] * p[0] + m[i * 4 + 1] * p[1] + m[i * 4 + 2] * p[2] + m[i * 4 + 3];
        return r;
    }
};

template <>
bool matrix3x4<double>::decomposeProjection(matrix3x3<double>& k,
                                            matrix3x3<double>& r,
                                            vector3<double>& o) const;

template <typename T>
void matrix3x3<T>::times3x4(matrix3x4<T>& p, matrix3x4<T>* out) const {
    matrix3x4<T> r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i * 4 + j] =
                m[i * 3] * p.m[j] + m[i * 3 + 1] * p.m[4 + j] + m[i * 3 + 2] * p.m[8 + j];
    if (out)
        *out = r;
    else
        p = r;
}

template <typename T>
struct matrix4x4 {
    T m[16];

    constexpr matrix4x4() : m{} {}

    static matrix4x4 identityMatrix() {
        matrix4x4 r;
        r.identity();
        return r;
    }

    T& operator()(int row, int col) { return m[row * 4 + col]; }
    const T& operator()(int row, int col) const { return m[row * 4 + col]; }
    T& operator[](std::size_t i) { return m[i]; }
    const T& operator[](std::size_t i) const { return m[i]; }
    T* data() { return m; }
    const T* data() const { return m; }

    bool operator==(const matrix4x4& o) const {
        for (int i = 0; i < 16; ++i)
            if (m[i] != o.m[i]) return false;
        return true;
    }
    bool operator!=(const matrix4x4& o) const { return !(*this == o); }

    void identity() {
        for (int i = 0; i < 16; ++i) m[i] = T(0);
        m[0] = m[5] = m[10] = m[15] = T(1);
    }

    void multiply(const matrix4x4& other, matrix4x4& dst) const {
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) {
                T s = T(0);
                for (int k = 0; k < 4; ++k) s += m[r * 4 + k] * other.m[k * 4 + c];
                dst.m[r * 4 + c] = s;
            }
    }
    matrix4x4 operator*(const matrix4x4& other) const {
        matrix4x4 r;
        multiply(other, r);
        return r;
    }

    void transposed(matrix4x4& dst) const {
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) dst.m[c * 4 + r] = m[r * 4 + c];
    }

    // Inverse by cofactors; the zero matrix when the determinant is exactly 0.
    void inverse(matrix4x4& dst) const;

    // M p with the homogeneous divide by the fourth row.
    vector3<T> transformPoint(const vector3<T>& p) const {
        const T w = m[12] * p[0] + m[13] * p[1] + m[14] * p[2] + m[15];
        vector3<T> r;
        for (int i = 0; i < 3; ++i)
            r[i] = (m[i * 4] * p[0] + m[i * 4 + 1] * p[1] + m[i * 4 + 2] * p[2] + m[i * 4 + 3]) / w;
        return r;
    }

    // Rotation part of a similarity [sR | t]: the upper 3x3 with each column divided by its
    // length; a zero-length column is left as it is.
    matrix3x3<T> rotation() const {
        matrix3x3<T> r;
        for (int c = 0; c < 3; ++c) {
            const T len = std::sqrt(m[c] * m[c] + m[4 + c] * m[4 + c] + m[8 + c] * m[8 + c]);
            for (int i = 0; i < 3; ++i)
                r.m[i * 3 + c] = len != T(0) ? m[i * 4 + c] / len : m[i * 4 + c];
        }
        return r;
    }
};

template <typename T>
void matrix3x4<T>::times4x4(const matrix4x4<T>& mat, matrix3x4<T>* out) {
    matrix3x4<T> r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j) {
            T s = T(0);
            for (int k = 0; k < 4; ++k) s += m[i * 4 + k] * mat.m[k * 4 + j];
            r.m[i * 4 + j] = s;
        }
    if (out)
        *out = r;
    else
        *this = r;
}

namespace detail {

template <typename T>
T adjugate4x4(const matrix4x4<T>& a, matrix4x4<T>& dst, bool zero_when_singular) {
    const T* x = a.m;
    // 2x2 minors of rows 0-1 and of rows 2-3.
    const T s01 = x[0] * x[5] - x[1] * x[4];
    const T s02 = x[0] * x[6] - x[2] * x[4];
    const T s03 = x[0] * x[7] - x[3] * x[4];
    const T s12 = x[1] * x[6] - x[5] * x[2];
    const T s13 = x[1] * x[7] - x[5] * x[3];
    const T s23 = x[2] * x[7] - x[6] * x[3];
    const T c23 = x[10] * x[15] - x[14] * x[11];
    const T c13 = x[9] * x[15] - x[13] * x[11];
    const T c12 = x[9] * x[14] - x[13] * x[10];
    const T c03 = x[8] * x[15] - x[12] * x[11];
    const T c02 = x[8] * x[14] - x[12] * x[10];
    const T c01 = x[8] * x[13] - x[9] * x[12];
    const T det = s01 * c23 - s02 * c13 + s03 * c12 + s12 * c03 - s13 * c02 + s23 * c01;
    if (det == T(0) && !zero_when_singular) return det;
    const T s = det == T(0) ? T(0) : T(1) / det;
    const T r[16] = {(x[5] * c23 - x[6] * c13 + x[7] * c12),
                     (-x[1] * c23 + x[2] * c13 - x[3] * c12),
                     (x[13] * s23 - x[14] * s13 + x[15] * s12),
                     (-x[9] * s23 + x[10] * s13 - x[11] * s12),
                     (-x[4] * c23 + x[6] * c03 - x[7] * c02),
                     (x[0] * c23 - x[2] * c03 + x[3] * c02),
                     (-x[12] * s23 + x[14] * s03 - x[15] * s02),
                     (x[8] * s23 - x[10] * s03 + x[11] * s02),
                     (x[4] * c13 - x[5] * c03 + x[7] * c01),
                     (-x[0] * c13 + x[1] * c03 - x[3] * c01),
                     (x[12] * s13 - x[13] * s03 + x[15] * s01),
                     (-x[8] * s13 + x[9] * s03 - x[11] * s01),
                     (-x[4] * c12 + x[5] * c02 - x[6] * c01),
                     (x[0] * c12 - x[1] * c02 + x[2] * c01),
                     (-x[12] * s12 + x[13] * s02 - x[14] * s01),
                     (x[8] * s12 - x[9] * s02 + x[10] * s01)};
    for (int i = 0; i < 16; ++i) dst.m[i] = r[i] * s;
    return det;
}

}  // namespace detail

template <typename T>
void matrix4x4<T>::inverse(matrix4x4<T>& dst) const {
    dst = matrix4x4<T>();
    detail::adjugate4x4(*this, dst, true);
}

// Inverse by cofactors; false and `dst` untouched when the determinant is exactly 0. The float
// form computes in single precision throughout.
template <typename T>
bool invert4x4(const matrix4x4<T>& src, matrix4x4<T>& dst) {
    matrix4x4<T> tmp;
    if (detail::adjugate4x4(src, tmp, false) == T(0)) return false;
    dst = tmp;
    return true;
}

// Raw row-major forms for code that keeps matrices in plain arrays (9 or 16 doubles). Source and
// destination may be the same array: everything is read before anything is written.
inline bool invert3x3(const double* src, double* dst) {
    matrix3x3<double> a, r;
    for (int i = 0; i < 9; ++i) a.m[i] = src[i];
    if (!invert3x3(a, r)) return false;
    for (int i = 0; i < 9; ++i) dst[i] = r.m[i];
    return true;
}
inline bool invert4x4(const double* src, double* dst) {
    matrix4x4<double> a, r;
    for (int i = 0; i < 16; ++i) a.m[i] = src[i];
    if (!invert4x4(a, r)) return false;
    for (int i = 0; i < 16; ++i) dst[i] = r.m[i];
    return true;
}

// The skew matrix [a]x with [a]x w = a x w.
template <typename T>
matrix3x3<T> crossProductMatrix(const vector3<T>& a) {
    return matrix3x3<T>(T(0), -a[2], a[1], a[2], T(0), -a[0], -a[1], a[0], T(0));
}

// out = [a]x M, as in the essential matrix [t]x R.
template <typename T>
void crossProductTimes(const vector3<T>& a, const matrix3x3<T>& mat, matrix3x3<T>& out) {
    crossProductMatrix(a).multiply(mat, out);
}

// 2D homogeneous steps on a 3x3 that maps (x, y, 1). Each pre-multiplies, so the new step is
// applied after the existing transform. Angles in radians.
void mirror2D(matrix3x3<double>& mat, bool flip_x, bool flip_y);
void rotate2D(matrix3x3<double>& mat, double angle);
void scale2D(matrix3x3<double>& mat, double sx, double sy);
void translate2D(matrix3x3<double>& mat, double tx, double ty);

// Single-precision ray/triangle test (Moller-Trumbore). On a hit writes t (in units of the
// direction's length, negative for triangles behind the origin) and the barycentric weights u, v
// of p1 and p2. A parallel ray (|det| < 1e-20) writes nothing; a rejected u or v is still written.
bool intersectRayTriangle(const vector3<float>& origin,
                          const vector3<float>& direction,
                          const vector3<float>& p0,
                          const vector3<float>& p1,
                          const vector3<float>& p2,
                          float& t,
                          float& u,
                          float& v);

}  // namespace quarvel
