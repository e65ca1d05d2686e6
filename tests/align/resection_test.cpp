#include "align/resection.h"

#include "core/rotation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

namespace quarvel {
namespace {

Calibration lens(double f) {
    Calibration k(kCameraFrame, 1000, 800);
    k.f = f;
    k.cx = 0;
    k.cy = 0;
    return k;
}

struct View {
    matrix3x3<double> R = rotationFromVector({0.05, 0.3, -0.1});
    vector3<double> c{1, -0.5, -12};
    std::vector<vector3<double>> points;
    std::vector<vector2<double>> pixels;

    View(int n, double outlier_share, const Calibration& k, unsigned seed) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> u(-3, 3);
        std::uniform_real_distribution<double> px(0, 800);
        for (int i = 0; i < n; ++i) {
            const vector3<double> X(u(rng), u(rng), u(rng));
            points.push_back(X);
            vector2<double> p = k.project(R * (X - c));
            if (i >= n * (1 - outlier_share)) p = {px(rng), px(rng)};
            pixels.push_back(p);
        }
    }
};

AlignmentSettings settings() {
    AlignmentSettings s = defaultAlignmentSettings();
    s.reprojectionThreshold = 2.0;
    return s;
}

double rotationGap(const matrix3x3<double>& a, const matrix3x3<double>& b) {
    double d = 0;
    for (int i = 0; i < 9; ++i) d = std::max(d, std::abs(a[i] - b[i]));
    return d;
}

TEST(Resection, FullPoseFromPointsWithOutliers) {
    std::srand(11);
    SFM::Sensor sensor;
    sensor.calibration = lens(900);
    const View v(60, 0.2, sensor.calibration, 1);
    CameraBlock block;
    matrix3x3<double> R;
    vector3<double> c;
    const std::size_t inliers =
        resectCamera(block, sensor, v.points, v.pixels, 0, settings(), R, c);
    EXPECT_GE(inliers, 48u);
    EXPECT_LE(inliers, 50u);
    EXPECT_LT(rotationGap(R, v.R), 1e-6);
    EXPECT_NEAR((c - v.c).norm(), 0.0, 1e-5);
}

TEST(Resection, FourMarkersAloneSuffice) {
    SFM::Sensor sensor;
    sensor.calibration = lens(900);
    const View v(4, 0.0, sensor.calibration, 2);
    CameraBlock block;
    matrix3x3<double> R;
    vector3<double> c;
    EXPECT_EQ(resectCamera(block, sensor, v.points, v.pixels, 4, settings(), R, c), 4u);
    EXPECT_NEAR((c - v.c).norm(), 0.0, 1e-6);
    // Without the markers' trust four pairs can never reach the five inliers sampling needs.
    EXPECT_EQ(resectCamera(block, sensor, v.points, v.pixels, 0, settings(), R, c), 0u);
    // Three pixels are too few for anything.
    const std::vector<vector3<double>> three(v.points.begin(), v.points.begin() + 3);
    const std::vector<vector2<double>> px3(v.pixels.begin(), v.pixels.begin() + 3);
    EXPECT_EQ(resectCamera(block, sensor, three, px3, 3, settings(), R, c), 0u);
}

TEST(Resection, RotationOnlyEstimatesTheFocalLengthOfANewSensor) {
    std::srand(5);
    SFM::Sensor sensor;
    sensor.calibration = lens(700);  // the true focal length is 950
    const Calibration truth = lens(950);
    View v(40, 0.1, truth, 3);
    std::vector<vector3<double>> directions;
    for (const vector3<double>& X : v.points) directions.push_back(X - v.c);
    CameraBlock block;
    matrix3x3<double> R;
    Calibration k;
    const std::size_t inliers =
        resectCameraRotation(block, sensor, directions, v.pixels, 0, settings(), R, k);
    EXPECT_GE(inliers, 35u);
    EXPECT_NEAR(k.f, 950, 1.0);
    EXPECT_LT(rotationGap(R, v.R), 1e-3);

    // An initialised sensor keeps its calibration.
    sensor.initialized = true;
    resectCameraRotation(block, sensor, directions, v.pixels, 0, settings(), R, k);
    EXPECT_EQ(k.f, 700);
}

TEST(Resection, ParallelRunKeepsEveryCandidatesSlot) {
    std::srand(8);
    CameraBlock block;
    SFM::Sensor sensor;
    sensor.calibration = lens(900);
    block.sensors.push_back(sensor);
    std::vector<ResectionCandidate> candidates(6);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const View v(30, 0.1, sensor.calibration, static_cast<unsigned>(10 + i));
        candidates[i].points = v.points;
        candidates[i].pixels = v.pixels;
    }
    candidates[4].sensorIndex = 7;  // no such sensor
    candidates[5].pixels.resize(2);
    ResectionJob job;
    const AlignmentSettings s = settings();
    job.settings = &s;
    job.block = &block;
    job.candidates = candidates.data();
    job.count = candidates.size();
    resectCameras(job);
    EXPECT_FALSE(job.error);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(job.results[i].second, i);
        EXPECT_GE(job.results[i].first, 25);
        EXPECT_NEAR((job.centres[i] - vector3<double>(1, -0.5, -12)).norm(), 0.0, 1e-5);
    }
    EXPECT_EQ(job.results[4].first, 0);
    EXPECT_EQ(job.results[5].first, 0);
}

}  // namespace
}  // namespace quarvel
