#include "camera/camera_transform.h"
#include "core/rotation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace quarvel {
namespace {

TEST(RollingShutter, ZeroMotionStates) {
    RollingShutter moved(vector3<double>(0.1, 0, 0), vector3<double>(1, 2, 3));
    moved.reset();
    const RollingShutter cases[] = {
        RollingShutter(), moved, RollingShutter(vector3<double>(), vector3<double>())};
    for (const RollingShutter& rs : cases) {
        EXPECT_TRUE(rs.isZero());
        for (double t : {-1.0, 0.3, 1.0}) {
            const matrix4x4<double> a = rs.poseForTime(t);
            const matrix4x4<double> b = rs.inversePoseForTime(t);
            for (int i = 0; i < 4; ++i) {
                for (int j = 0; j < 4; ++j) {
                    EXPECT_EQ(a(i, j), i == j ? 1.0 : 0.0);
                    EXPECT_EQ(b(i, j), i == j ? 1.0 : 0.0);
                }
            }
        }
    }
    RollingShutter negative_zero(vector3<double>(-0.0, 0, 0), vector3<double>(0, -0.0, 0));
    EXPECT_TRUE(negative_zero.isZero());
    RollingShutter nan(vector3<double>(), vector3<double>(std::nan(""), 0, 0));
    EXPECT_FALSE(nan.isZero());
}

TEST(RollingShutter, PoseAndInverseCancel) {
    const RollingShutter rs(vector3<double>(0.02, -0.05, 0.03), vector3<double>(0.4, -0.1, 0.2));
    for (double t : {-1.0, -0.25, 0.0, 0.7, 1.0}) {
        SCOPED_TRACE("t " + std::to_string(t));
        const matrix4x4<double> a = rs.poseForTime(t);
        const matrix4x4<double> b = rs.inversePoseForTime(t);
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) {
                double s = 0;
                for (int k = 0; k < 4; ++k) s += a(i, k) * b(k, j);
                EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-14);
            }
        }
        const vector3<double> d = rs.translation(t);
        EXPECT_NEAR(b(0, 3), d[0], 1e-15);
        EXPECT_NEAR(b(2, 3), d[2], 1e-15);
    }
}

TEST(RollingShutter, RotationDerivativesMatchDifferences) {
    const RollingShutter rs(vector3<double>(0.2, -0.1, 0.3), vector3<double>());
    double zero[27];
    rs.rotationDerivatives(zero, 0.0);
    for (double v : zero) EXPECT_EQ(v, 0.0);

    const double t = 0.6;
    double d[27];
    rs.rotationDerivatives(d, t);
    const double h = 1e-6;
    for (int k = 0; k < 3; ++k) {
        vector3<double> step;
        step[k] = h;
        RollingShutter plus = rs;
        plus.update(step, vector3<double>());
        RollingShutter minus = rs;
        minus.update(step * -1.0, vector3<double>());
        const matrix3x3<double> a = plus.rotation(t);
        const matrix3x3<double> b = minus.rotation(t);
        for (int e = 0; e < 9; ++e) EXPECT_NEAR(d[9 * k + e], (a.m[e] - b.m[e]) / (2 * h), 1e-8);
    }
}

TEST(RollingShutter, MatrixConstructionKeepsTheMatrixUntilUpdated) {
    matrix3x3<double> m = rotationFromVector(vector3<double>(0.1, 0.2, -0.1));
    m(0, 0) *= 1.01;
    const RollingShutter rs(m, vector3<double>(1, 0, 0));
    EXPECT_EQ(rs.R(0, 0), m(0, 0));
    const matrix3x3<double> nearest = rotationFromVector(rs.r);
    RollingShutter updated = rs;
    updated.update(vector3<double>(), vector3<double>());
    for (int e = 0; e < 9; ++e) EXPECT_EQ(updated.R.m[e], nearest.m[e]);
    EXPECT_NEAR(rs.r[1], 0.2, 0.01);
}

TEST(RollingShutter, RowTimes) {
    EXPECT_EQ(RollingShutter::rowTime(400, 0), -1.0);
    EXPECT_EQ(RollingShutter::rowTime(400, 200), 0.0);
    EXPECT_EQ(RollingShutter::rowTime(400, 400), 1.0);
    EXPECT_EQ(RollingShutter::rowTime(0, 123.5), 123.5);
}

}  // namespace
}  // namespace quarvel
