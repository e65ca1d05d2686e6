#include "core/projection.h"

#include "core/rotation.h"

namespace quarvel {
namespace {

matrix3x3<double> leftBlock(const matrix3x4<double>& p) {
    return matrix3x3<double>(
        p(0, 0), p(0, 1), p(0, 2), p(1, 0), p(1, 1), p(1, 2), p(2, 0), p(2, 1), p(2, 2));
}

struct CameraParts {
    matrix3x3<double> k;
    matrix3x3<double> r;
    vector3<double> o;
};

CameraParts decompose(const matrix3x4<double>& p) {
    CameraParts parts;
    p.decomposeProjection(parts.k, parts.r, parts.o);
    return parts;
}

void alignCameras(matrix3x4<double>** cameras, int count) {
    CameraParts parts[3];
    for (int c = 0; c < count; ++c) {
        parts[c] = decompose(*cameras[c]);
    }
    const matrix3x3<double> r1 = parts[0].r;
    const vector3<double> o1 = parts[0].o;
    composeProjection(
        *cameras[0], parts[0].k, matrix3x3<double>::identityMatrix(), vector3<double>());
    for (int c = 1; c < count; ++c) {
        matrix3x3<double> r = parts[c].r;
        r.rightMultiply(r1, true);
        composeProjection(*cameras[c], parts[c].k, r, r1 * (parts[c].o - o1));
    }
}

}  // namespace

template <>
bool matrix3x4<double>::decomposeProjection(matrix3x3<double>& k,
                                            matrix3x3<double>& r,
                                            vector3<double>& o) const {
    const matrix3x3<double> block = leftBlock(*this);
    rqDecompose3x3(block, k, r);
    o = projectionCentre(*this);
    for (int i = 0; i < 3; ++i) {
        if (k(i, i) < 0.0) {
            for (int row = 0; row <= i; ++row) {
                k(row, i) = -k(row, i);
            }
            for (int col = 0; col < 3; ++col) {
                r(i, col) = -r(i, col);
            }
        }
    }
    // A projection with reversed overall sign (det M < 0) keeps a proper rotation and
    // shows the sign in K instead.
    if (r.determinant() < 0.0) {
        r = r * -1.0;
        k = k * -1.0;
    }
    return true;
}

void composeProjection(matrix3x4<double>& p,
                       const matrix3x3<double>& k,
                       const matrix3x3<double>& r,
                       const vector3<double>& o) {
    matrix3x4<double> pose;
    const vector3<double> t = r * o;
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            pose(row, col) = r(row, col);
        }
        pose(row, 3) = -t[row];
    }
    k.times3x4(pose, &p);
}

vector3<double> projectionCentre(const matrix3x4<double>& p) {
    matrix3x3<double> inverse;
    leftBlock(p).inverse(inverse);
    const vector3<double> p4(p(0, 3), p(1, 3), p(2, 3));
    return -(inverse * p4);
}

void normalizeProjection(matrix3x4<double>& p) {
    CameraParts parts = decompose(p);
    const double k22 = parts.k(2, 2);
    if (k22 != 0.0) {
        parts.k = parts.k * (1.0 / k22);
    }
    composeProjection(p, parts.k, parts.r, parts.o);
}

void alignToFirstCamera(matrix3x4<double>& p1, matrix3x4<double>& p2) {
    matrix3x4<double>* cameras[2] = {&p1, &p2};
    alignCameras(cameras, 2);
}

void alignToFirstCamera(matrix3x4<double>& p1, matrix3x4<double>& p2, matrix3x4<double>& p3) {
    matrix3x4<double>* cameras[3] = {&p1, &p2, &p3};
    alignCameras(cameras, 3);
}

}  // namespace quarvel
