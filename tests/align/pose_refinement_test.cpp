#include "align/pose_refinement.h"

#include "core/rotation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace quarvel {
namespace {

Calibration camera() {
    Calibration k(kCameraFrame, 1200, 900);
    k.f = 1100;
    k.cx = 4;
    k.cy = -3;
    k.brown.k1 = -0.05;
    return k;
}

matrix3x4<double> poseOf(const matrix3x3<double>& R, const vector3<double>& c) {
    matrix3x4<double> p;
    const vector3<double> t = R * c * -1.0;
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) p.m[r * 4 + k] = R(r, k);
        p.m[r * 4 + 3] = t[r];
    }
    return p;
}

struct Scene {
    matrix3x3<double> R = rotationFromVector({0.1, -0.2, 0.05});
    vector3<double> c{0.5, -0.3, -8};
    std::vector<vector3<double>> points;
    std::vector<vector3<double>> directions;
    std::vector<vector2<double>> pixels;

    explicit Scene(int n) {
        std::mt19937 rng(3);
        std::uniform_real_distribution<double> u(-2, 2);
        for (int i = 0; i < n; ++i) {
            const vector3<double> X(u(rng), u(rng), u(rng));
            points.push_back(X);
            directions.push_back(X - c);
            pixels.push_back(camera().project(R * (X - c)));
        }
    }
};

TEST(PoseRefinement, PoseAndRotationReturnToTheTruth) {
    Scene s(30);
    matrix3x4<double> pose =
        poseOf(rotationFromVector({0.11, -0.19, 0.06}), s.c + vector3<double>(0.05, 0.02, -0.1));
    ASSERT_TRUE(refinePose(pose,
                           camera(),
                           s.points.data(),
                           s.pixels.data(),
                           s.points.size(),
                           nullptr,
                           10,
                           5e-4 * 1e-6));
    const matrix3x4<double> truth = poseOf(s.R, s.c);
    for (int i = 0; i < 12; ++i) EXPECT_NEAR(pose.m[i], truth.m[i], 1e-6) << i;

    matrix3x3<double> R = rotationFromVector({0.12, -0.21, 0.04});
    ASSERT_TRUE(refineRotation(R,
                               camera(),
                               s.directions.data(),
                               s.pixels.data(),
                               s.directions.size(),
                               nullptr,
                               10,
                               1e-12));
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(R[i], s.R[i], 1e-8);
}

TEST(PoseRefinement, TooFewMaskedPairsLeaveTheEstimate) {
    Scene s(6);
    const unsigned char mask[6] = {1, 0, 0, 1, 0, 0};
    matrix3x4<double> pose = poseOf(s.R, s.c + vector3<double>(0.1, 0, 0));
    const matrix3x4<double> before = pose;
    EXPECT_FALSE(refinePose(pose, camera(), s.points.data(), s.pixels.data(), 6, mask, 10, 5e-4));
    for (int i = 0; i < 12; ++i) EXPECT_EQ(pose.m[i], before.m[i]);
    matrix3x3<double> R = rotationFromVector({0.12, -0.21, 0.04});
    EXPECT_TRUE(
        refineRotation(R, camera(), s.directions.data(), s.pixels.data(), 6, mask, 10, 5e-4));
}

TEST(PoseRefinement, InlierUpdateCountsChangesAndTrustsTheFirstPairs) {
    Scene s(5);
    s.pixels[1][0] += 3;  // 3 px off
    s.pixels[2][0] += 10;
    const matrix3x4<double> pose = poseOf(s.R, s.c);
    std::vector<unsigned char> mask(5, 1);
    mask[4] = 0;
    // Pairs 1 and 2 lie beyond the threshold; pair 4 comes back in.
    EXPECT_EQ(updatePoseInliers(
                  pose, camera(), s.points.data(), s.pixels.data(), 5, mask.data(), 0, 2.9999),
              3u);
    EXPECT_EQ(mask, (std::vector<unsigned char>{1, 0, 0, 1, 1}));
    // Trusting every pair makes all inliers; only the former outliers change.
    EXPECT_EQ(
        updatePoseInliers(pose, camera(), s.points.data(), s.pixels.data(), 5, mask.data(), 5, 0.1),
        2u);
    EXPECT_EQ(mask, (std::vector<unsigned char>(5, 1)));
    std::vector<unsigned char> rmask(5, 0);
    EXPECT_EQ(updateRotationInliers(
                  s.R, camera(), s.directions.data(), s.pixels.data(), 5, rmask.data(), 0, 5),
              4u);
    EXPECT_EQ(rmask[2], 0);
}

// A point mirrored through the projection centre lands on the same pixel of a frame camera, yet no
// photo can show it: it must never count as an inlier, for the pose or for the rotation alone.
TEST(PoseRefinement, PointsBehindAFrameCameraAreNeverInliers) {
    Scene s(12);
    const matrix3x4<double> pose = poseOf(s.R, s.c);
    std::vector<vector3<double>> points = s.points;
    std::vector<vector3<double>> directions = s.directions;
    for (std::size_t i = 0; i < points.size(); i += 2) {
        points[i] = s.c * 2.0 - points[i];
        directions[i] = directions[i] * -1.0;
    }
    std::vector<unsigned char> mask(points.size(), 0);
    updatePoseInliers(
        pose, camera(), points.data(), s.pixels.data(), points.size(), mask.data(), 0, 2.0);
    std::vector<unsigned char> rotation_mask(points.size(), 0);
    updateRotationInliers(s.R,
                          camera(),
                          directions.data(),
                          s.pixels.data(),
                          directions.size(),
                          rotation_mask.data(),
                          0,
                          2.0);
    for (std::size_t i = 0; i < points.size(); ++i) {
        SCOPED_TRACE(i);
        const unsigned char expected = i % 2 == 0 ? 0 : 1;
        EXPECT_EQ(mask[i], expected);
        EXPECT_EQ(rotation_mask[i], expected);
    }
}

}  // namespace
}  // namespace quarvel
