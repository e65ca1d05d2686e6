#include "align/pose_solvers.h"

#include "core/rotation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

namespace quarvel {
namespace {

double rotationDistance(const matrix3x3<double>& a, const matrix3x3<double>& b) {
    double d = 0;
    for (int i = 0; i < 9; ++i) d = std::max(d, std::abs(a[i] - b[i]));
    return d;
}

TEST(PoseSolvers, ThreePointPoseContainsTheTruePose) {
    std::mt19937 rng(4);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int trial = 0; trial < 50; ++trial) {
        SCOPED_TRACE(trial);
        const matrix3x3<double> R = rotationFromVector({u(rng), u(rng), u(rng)});
        const vector3<double> c(u(rng) * 5, u(rng) * 5, u(rng) * 5);
        vector3<double> world[3];
        vector3<double> rays[3];
        for (int i = 0; i < 3; ++i) {
            // Points in front of the camera, 4 to 6 units away.
            const vector3<double> q(u(rng), u(rng), 5 + u(rng));
            world[i] = R.transposedCopy() * q + c;
            rays[i] = q * (0.5 + i);  // rays need not be unit length
        }
        matrix3x4<double> poses[4];
        const int n = solveP3P(world, rays, poses);
        ASSERT_GE(n, 1);
        bool found = false;
        for (int k = 0; k < n; ++k) {
            matrix3x3<double> Rk;
            vector3<double> tk;
            for (int r = 0; r < 3; ++r) {
                for (int j = 0; j < 3; ++j) Rk(r, j) = poses[k].m[r * 4 + j];
                tk[r] = poses[k].m[r * 4 + 3];
            }
            const vector3<double> ck = Rk.transposedCopy() * tk * -1.0;
            if (rotationDistance(Rk, R) < 1e-6 && (ck - c).norm() < 1e-6) found = true;
        }
        EXPECT_TRUE(found);
    }
}

TEST(PoseSolvers, ThreePointPoseRefusesDegenerateInput) {
    const vector3<double> rays[3] = {{0, 0, 1}, {0.1, 0, 1}, {0, 0.1, 1}};
    matrix3x4<double> poses[4];
    const vector3<double> close[3] = {{0, 0, 5}, {0, 0.00005, 5}, {1, 0, 5}};
    EXPECT_EQ(solveP3P(close, rays, poses), 0);
    const vector3<double> world[3] = {{0, 0, 5}, {1, 0, 5}, {0, 1, 5}};
    const vector3<double> parallel[3] = {{0, 0, 1}, {0, 1e-5, 1}, {0, 0.1, 1}};
    EXPECT_EQ(solveP3P(world, parallel, poses), 0);
}

TEST(PoseSolvers, RigidAlignmentAndTwoDirectionRotation) {
    const matrix3x3<double> R = rotationFromVector({0.3, -0.7, 0.2});
    const vector3<double> c(1, 2, 3);
    const vector3<double> world[3] = {{0, 0, 0}, {4, 1, 0}, {0, 3, 2}};
    vector3<double> camera[3];
    for (int i = 0; i < 3; ++i) camera[i] = R * (world[i] - c);
    matrix3x3<double> Rf;
    vector3<double> cf;
    alignThreePoints(world, camera, Rf, cf);
    EXPECT_LT(rotationDistance(Rf, R), 1e-12);
    EXPECT_NEAR((cf - c).norm(), 0.0, 1e-12);

    const vector3<double> a1(1, 0.2, 0), a2(0.1, 1, 0.3);
    const matrix3x3<double> found = rotationFromTwoDirections(a1, a2, R * a1, R * a2);
    EXPECT_LT(rotationDistance(found, R), 1e-12);
}

TEST(PoseSolvers, RobustSimilaritySeparatesOutliers) {
    std::srand(7);
    const matrix3x3<double> R = rotationFromVector({0.1, 0.2, -0.3});
    const double s = 1.7;
    const vector3<double> t(10, -4, 2);
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> u(-5, 5);
    std::vector<vector3<double>> source, target;
    for (int i = 0; i < 40; ++i) {
        const vector3<double> a(u(rng), u(rng), u(rng));
        source.push_back(a);
        target.push_back(i % 4 == 3 ? vector3<double>(u(rng), u(rng), u(rng)) : R * a * s + t);
    }
    std::vector<double> tolerances(source.size(), 1e-6);
    tolerances[0] = 0;  // a zero tolerance never holds an inlier
    std::vector<unsigned char> mask(source.size(), 9);
    matrix4x4<double> T;
    const std::size_t inliers = estimateSimilarityRansac(
        T, source.data(), target.data(), source.size(), mask.data(), tolerances.data(), 0.99);
    EXPECT_EQ(inliers, 29u);
    EXPECT_EQ(mask[0], 0);
    EXPECT_EQ(mask[1], 1);
    EXPECT_EQ(mask[3], 0);
    EXPECT_NEAR((T.transformPoint(source[5]) - target[5]).norm(), 0.0, 1e-9);
    EXPECT_EQ(estimateSimilarityRansac(
                  T, source.data(), target.data(), 2, nullptr, tolerances.data(), 0.99),
              0u);
}

TEST(PoseSolvers, SamplingAndIterationLimit) {
    std::srand(1);
    std::size_t sample[3];
    // Three distinct indices out of three always exist; out of two they never do.
    ASSERT_TRUE(drawSample(3, 3, sample));
    EXPECT_NE(sample[0], sample[1]);
    EXPECT_NE(sample[1], sample[2]);
    EXPECT_NE(sample[0], sample[2]);
    EXPECT_FALSE(drawSample(2, 3, sample));
    // Half inliers at 99%: log(0.01)/log(1 - 1/8) = 34.5.
    EXPECT_EQ(updateIterationLimit(1000, 50, 100, 3, 0.99), 34);
    EXPECT_EQ(updateIterationLimit(1000, 50, 100, 3, 1.0), 1000);
    EXPECT_EQ(updateIterationLimit(20, 50, 100, 3, 0.99), 20);
}

}  // namespace
}  // namespace quarvel
