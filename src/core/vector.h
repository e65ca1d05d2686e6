#pragma once

#include <cmath>
#include <cstddef>

namespace quarvel {

// Fixed-size vectors. Each is exactly its elements, contiguous in the order x, y, z, w, so an array
// of vector3<float> is a packed array of floats that GPU buffers and file formats can use directly.
// Default construction gives zeros. Plain values: copy freely, no allocation, not synchronised.

template <typename T>
struct vector2 {
    T e[2];

    constexpr vector2() : e{T(0), T(0)} {}
    constexpr vector2(T x, T y) : e{x, y} {}

    T& x() { return e[0]; }
    T& y() { return e[1]; }
    constexpr const T& x() const { return e[0]; }
    constexpr const T& y() const { return e[1]; }
    T& operator[](std::size_t i) { return e[i]; }
    constexpr const T& operator[](std::size_t i) const { return e[i]; }
    T* data() { return e; }
    const T* data() const { return e; }

    vector2 operator+(const vector2& o) const { return {e[0] + o.e[0], e[1] + o.e[1]}; }
    vector2 operator-(const vector2& o) const { return {e[0] - o.e[0], e[1] - o.e[1]}; }
    vector2 operator-() const { return {-e[0], -e[1]}; }
    vector2 operator*(T s) const { return {e[0] * s, e[1] * s}; }
    vector2& operator+=(const vector2& o) { return *this = *this + o; }
    vector2& operator-=(const vector2& o) { return *this = *this - o; }
    vector2& operator*=(T s) { return *this = *this * s; }
    bool operator==(const vector2& o) const { return e[0] == o.e[0] && e[1] == o.e[1]; }
    bool operator!=(const vector2& o) const { return !(*this == o); }

    T dot(const vector2& o) const { return e[0] * o.e[0] + e[1] * o.e[1]; }
    T squaredNorm() const { return dot(*this); }
    T norm() const { return std::sqrt(squaredNorm()); }
};

template <typename T>
struct vector3 {
    T e[3];

    constexpr vector3() : e{T(0), T(0), T(0)} {}
    constexpr vector3(T x, T y, T z) : e{x, y, z} {}

    T& x() { return e[0]; }
    T& y() { return e[1]; }
    T& z() { return e[2]; }
    constexpr const T& x() const { return e[0]; }
    constexpr const T& y() const { return e[1]; }
    constexpr const T& z() const { return e[2]; }
    T& operator[](std::size_t i) { return e[i]; }
    constexpr const T& operator[](std::size_t i) const { return e[i]; }
    T* data() { return e; }
    const T* data() const { return e; }

    vector3 operator+(const vector3& o) const {
        return {e[0] + o.e[0], e[1] + o.e[1], e[2] + o.e[2]};
    }
    vector3 operator-(const vector3& o) const {
        return {e[0] - o.e[0], e[1] - o.e[1], e[2] - o.e[2]};
    }
    vector3 operator-() const { return {-e[0], -e[1], -e[2]}; }
    vector3 operator*(T s) const { return {e[0] * s, e[1] * s, e[2] * s}; }
    vector3& operator+=(const vector3& o) { return *this = *this + o; }
    vector3& operator-=(const vector3& o) { return *this = *this - o; }
    vector3& operator*=(T s) { return *this = *this * s; }
    bool operator==(const vector3& o) const {
        return e[0] == o.e[0] && e[1] == o.e[1] && e[2] == o.e[2];
    }
    bool operator!=(const vector3& o) const { return !(*this == o); }

    T dot(const vector3& o) const { return e[0] * o.e[0] + e[1] * o.e[1] + e[2] * o.e[2]; }
    vector3 cross(const vector3& o) const {
        return {e[1] * o.e[2] - e[2] * o.e[1],
                e[2] * o.e[0] - e[0] * o.e[2],
                e[0] * o.e[1] - e[1] * o.e[0]};
    }
    T squaredNorm() const { return dot(*this); }
    T norm() const { return std::sqrt(squaredNorm()); }

    // Unit vector in the same direction; the zero vector when the length is below 1e-20, so callers
    // never see NaN from a degenerate direction.
    vector3 normalized() const {
        const T n = norm();
        if (!(static_cast<double>(n) >= 1e-20)) return vector3();
        return {e[0] / n, e[1] / n, e[2] / n};
    }
};

template <typename T>
struct vector4 {
    T e[4];

    constexpr vector4() : e{T(0), T(0), T(0), T(0)} {}
    constexpr vector4(T x, T y, T z, T w) : e{x, y, z, w} {}

    T& x() { return e[0]; }
    T& y() { return e[1]; }
    T& z() { return e[2]; }
    T& w() { return e[3]; }
    constexpr const T& x() const { return e[0]; }
    constexpr const T& y() const { return e[1]; }
    constexpr const T& z() const { return e[2]; }
    constexpr const T& w() const { return e[3]; }
    T& operator[](std::size_t i) { return e[i]; }
    constexpr const T& operator[](std::size_t i) const { return e[i]; }
    T* data() { return e; }
    const T* data() const { return e; }

    vector4 operator+(const vector4& o) const {
        return {e[0] + o.e[0], e[1] + o.e[1], e[2] + o.e[2], e[3] + o.e[3]};
    }
    vector4 operator-(const vector4& o) const {
        return {e[0] - o.e[0], e[1] - o.e[1], e[2] - o.e[2], e[3] - o.e[3]};
    }
    vector4 operator*(T s) const { return {e[0] * s, e[1] * s, e[2] * s, e[3] * s}; }
    bool operator==(const vector4& o) const {
        return e[0] == o.e[0] && e[1] == o.e[1] && e[2] == o.e[2] && e[3] == o.e[3];
    }
    bool operator!=(const vector4& o) const { return !(*this == o); }

    T dot(const vector4& o) const {
        return e[0] * o.e[0] + e[1] * o.e[1] + e[2] * o.e[2] + e[3] * o.e[3];
    }
    T norm() const { return std::sqrt(dot(*this)); }
};

template <typename T>
vector2<T> operator*(T s, const vector2<T>& v) {
    return v * s;
}
template <typename T>
vector3<T> operator*(T s, const vector3<T>& v) {
    return v * s;
}
template <typename T>
vector4<T> operator*(T s, const vector4<T>& v) {
    return v * s;
}

static_assert(sizeof(vector3<float>) == 3 * sizeof(float), "vector3 must be packed");
static_assert(sizeof(vector4<unsigned char>) == 4, "vector4 must be packed");

}  // namespace quarvel
