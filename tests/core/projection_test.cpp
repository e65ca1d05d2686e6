#include "core/projection.h"

#include "support/multiview_scene.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quarvel {
namespace {

using test::Scene;

void expectNear(const matrix3x3<double>& expected, const matrix3x3<double>& actual, double tol) {
    for (int i = 0; i < 9; ++i) {
        EXPECT_NEAR(expected[i], actual[i], tol) << "entry " << i;
    }
}

void expectNear(const vector3<double>& expected, const vector3<double>& actual, double tol) {
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(expected[i], actual[i], tol) << "entry " << i;
    }
}

void expectNear(const matrix3x4<double>& expected, const matrix3x4<double>& actual, double tol) {
    for (int i = 0; i < 12; ++i) {
        EXPECT_NEAR(expected[i], actual[i], tol) << "entry " << i;
    }
}

TEST(Projection, ComposeAndDecomposeAreInverse) {
    struct Case {
        const char* name;
        matrix3x3<double> k;
        matrix3x3<double> r;
        vector3<double> o;
    };
    const Case cases[] = {
        {"identity pose",
         test::calibration(1000.0, 640.0, 480.0),
         matrix3x3<double>::identityMatrix(),
         vector3<double>()},
        {"general pose with skew",
         matrix3x3<double>(850.0, 1.5, 300.0, 0.0, 860.0, 210.0, 0.0, 0.0, 1.0),
         test::rotationAbout(0.3, -1.2, 2.0),
         vector3<double>(12.0, -4.0, 150.0)},
        {"half turn",
         test::calibration(500.0, 0.0, 0.0),
         test::rotationAbout(0.0, 3.14159, 0.0),
         vector3<double>(-1.0, 2.0, 3.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        matrix3x4<double> p;
        composeProjection(p, c.k, c.r, c.o);
        expectNear(test::camera(c.k, c.r, c.o), p, 1e-9);
        matrix3x3<double> k;
        matrix3x3<double> r;
        vector3<double> o;
        ASSERT_TRUE(p.decomposeProjection(k, r, o));
        expectNear(c.k, k, 1e-7);
        expectNear(c.r, r, 1e-12);
        expectNear(c.o, o, 1e-9);
        EXPECT_EQ(k(1, 0), 0.0);
        EXPECT_EQ(k(2, 0), 0.0);
        EXPECT_EQ(k(2, 1), 0.0);
        expectNear(c.o, projectionCentre(p), 1e-9);

        // The reversed projection keeps R and O and shows the sign in K.
        matrix3x4<double> negated;
        for (int i = 0; i < 12; ++i) {
            negated[i] = -p[i];
        }
        ASSERT_TRUE(negated.decomposeProjection(k, r, o));
        expectNear(c.k * -1.0, k, 1e-7);
        expectNear(c.r, r, 1e-12);
        expectNear(c.o, o, 1e-9);
    }
}

TEST(Projection, SingularLeftBlockGivesZeroCentre) {
    matrix3x4<double> p;
    p(0, 0) = 1.0;
    p(1, 1) = 1.0;
    p(0, 3) = 5.0;
    p(2, 3) = 1.0;
    const vector3<double> o = projectionCentre(p);
    EXPECT_EQ(o, vector3<double>());
}

TEST(Projection, NormalizeDividesCalibrationByItsLastEntry) {
    const Scene s = test::makeScene(1, 0.0, 0, 1);
    matrix3x4<double> p;
    for (int i = 0; i < 12; ++i) {
        p[i] = -3.5 * s.p[1][i];
    }
    normalizeProjection(p);
    expectNear(s.p[1], p, 1e-9);
}

TEST(Projection, AlignToFirstCamera) {
    const Scene s = test::makeScene(1, 0.0, 0, 2);
    matrix3x4<double> p1 = s.p[0];
    matrix3x4<double> p2 = s.p[1];
    matrix3x4<double> p3 = s.p[2];
    alignToFirstCamera(p1, p2, p3);
    expectNear(
        test::camera(s.k[0], matrix3x3<double>::identityMatrix(), vector3<double>()), p1, 1e-9);
    const matrix3x3<double> r1t = s.r[0].transposedCopy();
    for (int v = 1; v < 3; ++v) {
        SCOPED_TRACE(v);
        // Ki [Ri R1^T | -Ri (Oi - O1)]
        const matrix3x3<double> r = s.r[v] * r1t;
        const vector3<double> o = s.r[0] * (s.o[v] - s.o[0]);
        expectNear(test::camera(s.k[v], r, o), v == 1 ? p2 : p3, 1e-7);
    }
    // The pair form agrees with the triple form, and aligning again changes nothing.
    matrix3x4<double> q1 = s.p[0];
    matrix3x4<double> q2 = s.p[1];
    alignToFirstCamera(q1, q2);
    expectNear(p2, q2, 1e-9);
    const matrix3x4<double> once = q2;
    alignToFirstCamera(q1, q2);
    expectNear(once, q2, 1e-8);
    // Image points are unchanged up to the moved frame: a world point seen through the
    // aligned cameras lands where the original cameras put it after the frame change.
    const vector3<double> world(0.5, -0.3, 1.0);
    const vector3<double> in_first = s.r[0] * (world - s.o[0]);
    const vector2<double> a = test::project(s.p[1], world);
    const vector2<double> b = test::project(q2, in_first);
    EXPECT_NEAR(a[0], b[0], 1e-6);
    EXPECT_NEAR(a[1], b[1], 1e-6);
}

}  // namespace
}  // namespace quarvel
