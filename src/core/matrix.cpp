#include "core/matrix.h"

#include <cmath>

namespace quarvel {

void mirror2D(matrix3x3<double>& mat, bool flip_x, bool flip_y) {
    matrix3x3<double> t;
    t.identity();
    t(0, 0) = flip_x ? -1.0 : 1.0;
    t(1, 1) = flip_y ? -1.0 : 1.0;
    mat.leftMultiply(t);
}

void rotate2D(matrix3x3<double>& mat, double angle) {
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    mat.leftMultiply(matrix3x3<double>(c, s, 0, -s, c, 0, 0, 0, 1));
}

void scale2D(matrix3x3<double>& mat, double sx, double sy) {
    mat.leftMultiply(matrix3x3<double>(sx, 0, 0, 0, sy, 0, 0, 0, 1));
}

void translate2D(matrix3x3<double>& mat, double tx, double ty) {
    mat.leftMultiply(matrix3x3<double>(1, 0, tx, 0, 1, ty, 0, 0, 1));
}

bool intersectRayTriangle(const vector3<float>& origin,
                          const vector3<float>& direction,
                          const vector3<float>& p0,
                          const vector3<float>& p1,
                          const vector3<float>& p2,
                          float& t,
                          float& u,
                          float& v) {
    const vector3<float> e1 = p1 - p0;
    const vector3<float> e2 = p2 - p0;
    const vector3<float> p = direction.cross(e2);
    const float det = e1.dot(p);
    const double det_d = det;
    if (det_d > -1e-20 && det_d < 1e-20) return false;
    const vector3<float> tv = origin - p0;
    const float inv = 1.0f / det;
    u = tv.dot(p) * inv;
    if (u < 0.0f || u > 1.0f) return false;
    const vector3<float> q = tv.cross(e1);
    v = direction.dot(q) * inv;
    if (v < 0.0f || u + v > 1.0f) return false;
    t = e2.dot(q) * inv;
    return true;
}

}  // namespace quarvel
