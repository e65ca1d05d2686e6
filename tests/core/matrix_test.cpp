#include "core/matrix.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quarvel {
namespace {

matrix4x4<double> sampleMatrix4() {
    matrix4x4<double> a;
    const double v[16] = {2, 1, 0, 3, -1, 4, 2, 0, 0.5, 0, 3, 1, 1, 2, -1, 5};
    for (int i = 0; i < 16; ++i) a[i] = v[i];
    return a;
}

TEST(Matrix, DefaultIsZeroAndRowMajor) {
    matrix3x3<double> a;
    matrix4x4<double> b;
    for (int i = 0; i < 9; ++i) EXPECT_EQ(a[i], 0.0);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(b[i], 0.0);
    a(1, 2) = 7.0;
    b(1, 2) = 8.0;
    EXPECT_EQ(a[5], 7.0);
    EXPECT_EQ(b[6], 8.0);
    vector3<double> v;
    EXPECT_EQ(v, vector3<double>(0, 0, 0));
    static_assert(sizeof(matrix3x4<double>) == 12 * sizeof(double), "packed");
}

TEST(Matrix, Inverse3x3AndSingularPolicies) {
    const matrix3x3<double> a(4, 7, 2, 3, 6, 1, 2, 5, 3);
    matrix3x3<double> inv;
    a.inverse(inv);
    const matrix3x3<double> id = a * inv;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(id(r, c), r == c ? 1.0 : 0.0, 1e-12);
    matrix3x3<double> inv2;
    ASSERT_TRUE(invert3x3(a, inv2));
    EXPECT_EQ(inv, inv2);

    // Two equal rows: exactly singular.
    const matrix3x3<double> s(1, 2, 3, 1, 2, 3, 0, 1, 4);
    matrix3x3<double> z(9, 9, 9, 9, 9, 9, 9, 9, 9);
    s.inverse(z);
    EXPECT_EQ(z, matrix3x3<double>());
    matrix3x3<double> untouched(9, 9, 9, 9, 9, 9, 9, 9, 9);
    EXPECT_FALSE(invert3x3(s, untouched));
    EXPECT_EQ(untouched, matrix3x3<double>(9, 9, 9, 9, 9, 9, 9, 9, 9));

    // A tiny but non-zero determinant is still inverted.
    const matrix3x3<double> tiny(1e-30, 0, 0, 0, 1, 0, 0, 0, 1);
    matrix3x3<double> tinv;
    EXPECT_TRUE(invert3x3(tiny, tinv));
    EXPECT_DOUBLE_EQ(tinv(0, 0), 1e30);
}

TEST(Matrix, Inverse4x4DoubleAndFloat) {
    const matrix4x4<double> a = sampleMatrix4();
    matrix4x4<double> inv;
    a.inverse(inv);
    const matrix4x4<double> id = a * inv;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(id(r, c), r == c ? 1.0 : 0.0, 1e-12);

    matrix4x4<float> af, invf;
    for (int i = 0; i < 16; ++i) af[i] = static_cast<float>(a[i]);
    ASSERT_TRUE(invert4x4(af, invf));
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(invf[i], inv[i], 1e-5);

    matrix4x4<double> s = a;
    for (int c = 0; c < 4; ++c) s(3, c) = s(1, c);
    matrix4x4<double> z = a;
    s.inverse(z);
    EXPECT_EQ(z, matrix4x4<double>());
    matrix4x4<double> keep = a;
    EXPECT_FALSE(invert4x4(s, keep));
    EXPECT_EQ(keep, a);

    // Raw arrays may invert in place.
    double raw[16];
    for (int i = 0; i < 16; ++i) raw[i] = a[i];
    ASSERT_TRUE(invert4x4(raw, raw));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(raw[i], inv[i]);
    double raw3[9] = {4, 7, 2, 3, 6, 1, 2, 5, 3};
    ASSERT_TRUE(invert3x3(raw3, raw3));
    EXPECT_NEAR(raw3[0] * 4 + raw3[1] * 3 + raw3[2] * 2, 1.0, 1e-12);
}

TEST(Matrix, ProductsAliasWhereAllowed) {
    const matrix3x3<double> a(1, 2, 3, 4, 5, 6, 7, 8, 10);
    const matrix3x3<double> b(0, 1, 0, -1, 0, 2, 3, 1, 1);
    matrix3x3<double> left = b;
    left.leftMultiply(a);
    EXPECT_EQ(left, a * b);
    matrix3x3<double> leftT = b;
    leftT.leftMultiply(a, true);
    EXPECT_EQ(leftT, a.transposedCopy() * b);
    matrix3x3<double> right = a;
    right.rightMultiply(right);
    EXPECT_EQ(right, a * a);
    matrix3x3<double> rightT = a;
    rightT.rightMultiply(b, true);
    EXPECT_EQ(rightT, a * b.transposedCopy());

    matrix3x4<double> p;
    for (int i = 0; i < 12; ++i) p[i] = i * 0.5 - 2;
    matrix3x4<double> separate;
    a.times3x4(p, &separate);
    matrix3x4<double> in_place = p;
    a.times3x4(in_place);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(in_place[i], separate[i]);
    EXPECT_DOUBLE_EQ(separate(1, 2), 4 * p(0, 2) + 5 * p(1, 2) + 6 * p(2, 2));

    const matrix4x4<double> m4 = sampleMatrix4();
    matrix3x4<double> q = p;
    q.times4x4(m4);
    double expect = 0;
    for (int k = 0; k < 4; ++k) expect += p(2, k) * m4(k, 1);
    EXPECT_DOUBLE_EQ(q(2, 1), expect);

    vector3<double> out;
    a.apply(vector3<double>(1, 0, 0), out, false);
    EXPECT_EQ(out, vector3<double>(1, 4, 7));
    a.apply(vector3<double>(1, 0, 0), out, true);
    EXPECT_EQ(out, vector3<double>(1, 2, 3));
}

TEST(Matrix, CrossProductAndTransformPoint) {
    const vector3<double> a(1, -2, 3), w(0.5, 4, -1);
    vector3<double> aw;
    crossProductMatrix(a).apply(w, aw);
    EXPECT_EQ(aw, a.cross(w));
    matrix3x3<double> e;
    const matrix3x3<double> r(0, -1, 0, 1, 0, 0, 0, 0, 1);
    crossProductTimes(a, r, e);
    EXPECT_EQ(e, crossProductMatrix(a) * r);

    matrix4x4<double> t;
    t.identity();
    t(0, 3) = 1;
    t(3, 2) = 1;  // w = z + 1
    const vector3<double> p = t.transformPoint(vector3<double>(1, 2, 3));
    EXPECT_DOUBLE_EQ(p.x(), 0.5);
    EXPECT_DOUBLE_EQ(p.y(), 0.5);
    EXPECT_DOUBLE_EQ(p.z(), 0.75);

    matrix4x4<double> sim;
    sim(0, 0) = 2;
    sim(1, 1) = 3;  // column 2 left at zero length
    const matrix3x3<double> rot = sim.rotation();
    EXPECT_EQ(rot, matrix3x3<double>(1, 0, 0, 0, 1, 0, 0, 0, 0));
    EXPECT_EQ(vector3<double>(1e-21, 0, 0).normalized(), vector3<double>());
}

TEST(Matrix, TwoDimensionalStepsApplyAfterExisting) {
    matrix3x3<double> m;
    m.identity();
    translate2D(m, 1, 2);
    scale2D(m, 2, 3);
    vector3<double> p;
    m.apply(vector3<double>(1, 1, 1), p);
    EXPECT_EQ(p, vector3<double>(4, 9, 1));  // translate first, then scale
    rotate2D(m, M_PI / 2);
    m.apply(vector3<double>(1, 1, 1), p);
    EXPECT_NEAR(p.x(), 9, 1e-12);
    EXPECT_NEAR(p.y(), -4, 1e-12);
    mirror2D(m, true, false);
    m.apply(vector3<double>(1, 1, 1), p);
    EXPECT_NEAR(p.x(), -9, 1e-12);
    EXPECT_NEAR(p.y(), -4, 1e-12);
}

TEST(IntersectRayTriangle, Cases) {
    const vector3<float> p0(0, 0, 0), p1(1, 0, 0), p2(0, 1, 0);
    struct Case {
        const char* name;
        vector3<float> origin, dir;
        bool hit;
        float t, u, v;
    };
    const Case cases[] = {
        {"inside", {0.25f, 0.25f, 1}, {0, 0, -1}, true, 1, 0.25f, 0.25f},
        {"through vertex p1", {1, 0, 2}, {0, 0, -1}, true, 2, 1, 0},
        {"through edge p1-p2", {0.5f, 0.5f, 1}, {0, 0, -1}, true, 1, 0.5f, 0.5f},
        {"behind origin", {0.2f, 0.2f, -3}, {0, 0, -1}, true, -3, 0.2f, 0.2f},
        {"outside", {2, 2, 1}, {0, 0, -1}, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        float t = 0, u = 0, v = 0;
        EXPECT_EQ(intersectRayTriangle(c.origin, c.dir, p0, p1, p2, t, u, v), c.hit);
        if (c.hit) {
            EXPECT_NEAR(t, c.t, 1e-6);
            EXPECT_NEAR(u, c.u, 1e-6);
            EXPECT_NEAR(v, c.v, 1e-6);
        }
    }
    // Parallel ray in the plane writes nothing.
    float t = 7, u = 8, v = 9;
    EXPECT_FALSE(intersectRayTriangle({-1, 0.2f, 0}, {1, 0, 0}, p0, p1, p2, t, u, v));
    EXPECT_EQ(t, 7);
    EXPECT_EQ(u, 8);
    EXPECT_EQ(v, 9);
    // A miss at the u test writes u only.
    EXPECT_FALSE(intersectRayTriangle({-1, 0.2f, 1}, {0, 0, -1}, p0, p1, p2, t, u, v));
    EXPECT_NEAR(u, -1, 1e-6);
    EXPECT_EQ(v, 9);
    EXPECT_EQ(t, 7);
}

}  // namespace
}  // namespace quarvel
