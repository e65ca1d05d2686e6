#include "core/rotation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace quarvel {
namespace {

void expectMatrixNear(const matrix3x3<double>& a, const matrix3x3<double>& b, double tol) {
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(a[i], b[i], tol) << "element " << i;
}

void expectVectorNear(const vector3<double>& a, const vector3<double>& b, double tol) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], tol) << "component " << i;
}

TEST(Rotation, AngleTriplesRoundTrip) {
    using Build = matrix3x3<double> (*)(const vector3<double>&);
    using Extract = vector3<double> (*)(const matrix3x3<double>&);
    struct Case {
        const char* name;
        Build build;
        Extract extract;
        vector3<double> in, out;
    };
    const Case cases[] = {
        {"opk", rotationFromOpk, opkFromRotation, {10, 20, 30}, {10, 20, 30}},
        {"pok", rotationFromPok, pokFromRotation, {10, 20, 30}, {10, 20, 30}},
        {"ypr", rotationFromYpr, yprFromRotation, {10, 20, 30}, {10, 20, 30}},
        {"ypr negative yaw", rotationFromYpr, yprFromRotation, {-30, 10, 5}, {330, 10, 5}},
        {"ypr zero", rotationFromYpr, yprFromRotation, {0, 0, 0}, {0, 0, 0}},
        {"opk gimbal", rotationFromOpk, opkFromRotation, {5, 90, 7}, {0, 90, 12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectVectorNear(c.extract(c.build(c.in)), c.out, 1e-9);
    }
    expectMatrixNear(rotationFromOpk({0, 0, 0}), matrix3x3<double>::identityMatrix(), 0);
    expectMatrixNear(rotationFromPok({0, 0, 0}), matrix3x3<double>::identityMatrix(), 0);
    expectMatrixNear(rotationFromYpr({0, 0, 0}), matrix3x3<double>::identityMatrix(), 0);
    EXPECT_EQ(yprFromRotation(rotationFromYpr({360, 0, 0}))[0], 360.0);
    // Close to the gimbal the roll is folded into the yaw.
    const vector3<double> near = yprFromRotation(rotationFromYpr({40, 89.95, 10}));
    EXPECT_NEAR(near[0], 30.0000037, 1e-6);
    EXPECT_NEAR(near[1], 89.95, 1e-9);
    EXPECT_EQ(near[2], 0.0);
    // The opk gimbal result rebuilds the same matrix.
    expectMatrixNear(rotationFromOpk({0, 90, 12}), rotationFromOpk({5, 90, 7}), 1e-12);
}

TEST(Rotation, AngleDerivativesMatchFiniteDifferences) {
    const matrix3x3<double> dr_axis = crossProductMatrix(vector3<double>(0.3, -0.5, 0.8));
    const double h = 1e-7;
    for (bool ypr : {false, true}) {
        SCOPED_TRACE(ypr ? "ypr" : "opk");
        const vector3<double> angles(20, -35, 50);
        const matrix3x3<double> r = ypr ? rotationFromYpr(angles) : rotationFromOpk(angles);
        const matrix3x3<double> dr = dr_axis * r;  // tangent of R under a small rotation
        const matrix3x3<double> r2 = r + dr * h;
        const vector3<double> a0 = ypr ? yprFromRotation(r) : opkFromRotation(r);
        const vector3<double> a1 = ypr ? yprFromRotation(r2) : opkFromRotation(r2);
        const vector3<double> d = ypr ? yprDerivative(r, dr) : opkDerivative(r, dr);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(d[i], (a1[i] - a0[i]) / h, 1e-4);
    }
}

TEST(Rotation, EulerExtractionsRebuildTheMatrix) {
    using Extract = void (*)(const matrix3x3<double>&, double&, double&, double&);
    struct Case {
        const char* name;
        Extract extract;
        std::function<matrix3x3<double>(double, double, double)> build;
        int middle;  // 0 = x, 1 = y, 2 = z
    };
    const Case cases[] = {
        {"XYZ",
         eulerAnglesXYZ,
         [](double x, double y, double z) { return rotationX(x) * rotationY(y) * rotationZ(z); },
         1},
        {"XZY",
         eulerAnglesXZY,
         [](double x, double y, double z) { return rotationX(x) * rotationZ(z) * rotationY(y); },
         2},
        {"YXZ",
         eulerAnglesYXZ,
         [](double x, double y, double z) { return rotationY(y) * rotationX(x) * rotationZ(z); },
         0},
        {"YZX",
         eulerAnglesYZX,
         [](double x, double y, double z) { return rotationY(y) * rotationZ(z) * rotationX(x); },
         2},
        {"ZXY",
         eulerAnglesZXY,
         [](double x, double y, double z) { return rotationZ(z) * rotationX(x) * rotationY(y); },
         0},
        {"ZYX",
         eulerAnglesZYX,
         [](double x, double y, double z) { return rotationZ(z) * rotationY(y) * rotationX(x); },
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double x, y, z;
        c.extract(c.build(0.3, -0.4, 0.2), x, y, z);
        EXPECT_NEAR(x, 0.3, 1e-12);
        EXPECT_NEAR(y, -0.4, 1e-12);
        EXPECT_NEAR(z, 0.2, 1e-12);
        for (double sign : {1.0, -1.0}) {
            double in[3] = {0.3, 0.2, 0.3};
            in[c.middle] = sign * M_PI / 2;
            const matrix3x3<double> r = c.build(in[0], in[1], in[2]);
            c.extract(r, x, y, z);
            expectMatrixNear(c.build(x, y, z), r, 1e-12);
        }
    }
}

TEST(Rotation, RotationVectorAndDerivative) {
    expectMatrixNear(rotationFromVector({0, 0, M_PI / 2}), rotationZ(M_PI / 2), 1e-15);
    double gen[27];
    EXPECT_EQ(rotationFromVector({0, 0, 0}, gen), matrix3x3<double>::identityMatrix());
    EXPECT_EQ(gen[5], -1.0);      // dR/drx (1, 2)
    EXPECT_EQ(gen[9 + 2], 1.0);   // dR/dry (0, 2)
    EXPECT_EQ(gen[18 + 3], 1.0);  // dR/drz (1, 0)

    const vector3<double> r(0.4, -0.7, 1.1);
    double d[27];
    rotationFromVector(r, d);
    const double h = 1e-7;
    for (int j = 0; j < 3; ++j) {
        vector3<double> rp = r, rm = r;
        rp[j] += h;
        rm[j] -= h;
        const matrix3x3<double> diff =
            (rotationFromVector(rp) - rotationFromVector(rm)) * (0.5 / h);
        for (int i = 0; i < 9; ++i) EXPECT_NEAR(d[j * 9 + i], diff[i], 1e-7);
    }
}

TEST(Rotation, RotationVectorFromMatrixCases) {
    struct Case {
        const char* name;
        matrix3x3<double> m;
        vector3<double> expect;
        double tol;
    };
    const vector3<double> v(0.3, -0.2, 0.5);
    const Case cases[] = {
        {"identity", matrix3x3<double>::identityMatrix(), {0, 0, 0}, 0},
        {"general", rotationFromVector(v), v, 1e-14},
        {"scaled", rotationFromVector(v) * 2.0, v, 1e-14},
        // Below two arc-seconds the rotation must not vanish.
        {"1e-6 about x", rotationX(1e-6), {1e-6, 0, 0}, 1e-18},
        {"1e-9 about y", rotationY(1e-9), {0, 1e-9, 0}, 1e-20},
        {"3e-6 mixed", rotationFromVector({2e-6, -1e-6, 2e-6}), {2e-6, -1e-6, 2e-6}, 1e-15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectVectorNear(rotationVectorFromMatrix(c.m), c.expect, c.tol);
    }
    const vector3<double> pi = rotationVectorFromMatrix(rotationZ(M_PI));
    EXPECT_NEAR(pi[0], 0, 1e-12);
    EXPECT_NEAR(pi[1], 0, 1e-12);
    EXPECT_NEAR(std::fabs(pi[2]), M_PI, 1e-12);
}

TEST(Rotation, RqDecomposition) {
    matrix3x3<double> k, q;
    ASSERT_TRUE(rqDecompose3x3(matrix3x3<double>::identityMatrix(), k, q));
    EXPECT_EQ(k, matrix3x3<double>(-1, 0, 0, 0, -1, 0, 0, 0, 1));
    EXPECT_EQ(q, matrix3x3<double>(-1, 0, 0, 0, -1, 0, 0, 0, 1));

    const matrix3x3<double> m =
        matrix3x3<double>(800, 2, 320, 0, 790, 240, 0, 0, 1) * rotationFromOpk({12, -30, 75});
    ASSERT_TRUE(rqDecompose3x3(m, k, q));
    expectMatrixNear(k * q, m, 1e-10);
    EXPECT_EQ(k(1, 0), 0.0);
    EXPECT_EQ(k(2, 0), 0.0);
    EXPECT_EQ(k(2, 1), 0.0);
    expectMatrixNear(q * q.transposedCopy(), matrix3x3<double>::identityMatrix(), 1e-14);
}

}  // namespace
}  // namespace quarvel
