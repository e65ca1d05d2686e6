#include "align/camera_block.h"
#include "core/absolute_orientation.h"
#include "core/rotation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

namespace quarvel {
namespace {

constexpr double kSceneSize = 100;

Calibration trueLens() {
    Calibration k(kCameraFrame, 4000, 3000);
    k.f = 3500;
    k.cx = 0;
    k.cy = 0;
    return k;
}

double terrain(double x, double y) {
    return 12 * std::sin(x / 15) * std::cos(y / 20);
}

// World-to-camera rotation looking straight down (camera z along −world z), then tilted.
matrix3x3<double> downward(double tilt_x, double tilt_y) {
    const matrix3x3<double> nadir(1, 0, 0, 0, -1, 0, 0, 0, -1);
    return rotationFromVector({tilt_x, tilt_y, 0}) * nadir;
}

struct Scene {
    std::vector<vector3<double>> centres;
    std::vector<matrix3x3<double>> rotations;
    std::vector<vector3<double>> points;
    CameraBlock block;
};

// 50 cameras over a 100 x 100 area with relief, 5,000 ground points and 0.5 px noise. One match in
// five is wrong: a fifth of the tracks carry one observation of some other, unrelated pixel.
Scene makeScene(double initial_focal) {
    Scene s;
    std::mt19937 rng(20261217);
    std::normal_distribution<double> noise(0, 0.5);
    std::uniform_real_distribution<double> tilt(-0.4, 0.4);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int iy = 0; iy < 5; ++iy) {
        for (int ix = 0; ix < 10; ++ix) {
            s.centres.push_back({5 + 10.0 * ix, 15 + 17.5 * iy, 70 + 3 * std::sin(ix + iy)});
            s.rotations.push_back(downward(tilt(rng), tilt(rng)));
        }
    }
    const Calibration k = trueLens();
    CameraBlock& b = s.block;
    SFM::Sensor sensor;
    sensor.key = 0;
    sensor.calibration = k;
    sensor.calibration.f = initial_focal;
    sensor.imageRegion[0] = 0;
    sensor.imageRegion[1] = 0;
    sensor.imageRegion[2] = 4000;
    sensor.imageRegion[3] = 3000;
    sensor.planeRotationFixed = true;
    sensor.planeLocationFixed = true;
    sensor.fitFlags = 0x1;
    b.sensors.push_back(sensor);
    SFM::Antenna antenna;
    antenna.fixed = true;
    b.antennas.push_back(antenna);
    for (std::size_t i = 0; i < s.centres.size(); ++i) {
        b.stations.push_back(SFM::Station());
        SFM::Camera c;
        c.stationIndex = i;
        c.key = static_cast<std::int32_t>(i);
        b.cameras.push_back(c);
        SFM::Image m;
        m.cameraIndex = i;
        m.key = static_cast<std::int32_t>(i);
        b.images.push_back(m);
    }
    std::vector<SFM::Obs> batch;
    for (std::uint32_t p = 0; p < 5000; ++p) {
        const bool wrong_match = unit(rng) < 0.2;
        bool wrong_done = false;
        const double x = unit(rng) * kSceneSize;
        const double y = unit(rng) * kSceneSize;
        const vector3<double> X(x, y, terrain(x, y));
        s.points.push_back(X);
        for (std::uint32_t i = 0; i < s.centres.size(); ++i) {
            const vector3<double> q = s.rotations[i] * (X - s.centres[i]);
            if (q[2] <= 0) continue;
            vector2<double> px = k.project(q);
            if (px[0] < 0 || px[0] > 4000 || px[1] < 0 || px[1] > 3000) continue;
            if (wrong_match && !wrong_done) {
                px = {unit(rng) * 4000, unit(rng) * 3000};
                wrong_done = true;
            } else {
                px = {px[0] + noise(rng), px[1] + noise(rng)};
            }
            SFM::Obs o;
            o.image = i;
            o.track = p;
            o.x = static_cast<float>(px[0]);
            o.y = static_cast<float>(px[1]);
            batch.push_back(o);
        }
    }
    b.addTracks(batch);
    b.initPointsFromTracks();
    return s;
}

AlignmentSettings alignmentSettings() {
    AlignmentSettings s = defaultAlignmentSettings();
    s.reprojectionThreshold = 4;
    s.modelThreshold = 4;
    s.minTriangulationAngle = 2 * M_PI / 180;
    s.ransacConfidence = 0.99;
    s.minPairInliers = 50;
    s.adaptiveFitting = true;
    s.minPointObservations = 2;
    return s;
}

TEST(AlignmentDriver, SyntheticBlockAlignsToItsTrueGeometry) {
    std::srand(1);
    Scene scene = makeScene(3675);  // 5% off
    CameraBlock& b = scene.block;
    ASSERT_TRUE(b.alignCameras(alignmentSettings(), nullptr));

    std::vector<vector3<double>> found;
    std::vector<vector3<double>> truth;
    for (std::size_t i = 0; i < b.cameras.size(); ++i) {
        if (!b.cameras[i].aligned) continue;
        found.push_back(b.stations[b.cameras[i].stationIndex].center);
        truth.push_back(scene.centres[i]);
    }
    EXPECT_EQ(found.size(), 50u);
    matrix4x4<double> T;
    ASSERT_TRUE(
        absoluteOrientation(T, found.data(), truth.data(), found.size(), nullptr, true, nullptr));
    double worst = 0;
    for (std::size_t i = 0; i < found.size(); ++i) {
        worst = std::max(worst, (T.transformPoint(found[i]) - truth[i]).norm());
    }
    EXPECT_LT(worst, 1e-3 * kSceneSize);
    EXPECT_NEAR(b.sensors[0].calibration.f, 3500, 3.5);
}

TEST(AlignmentDriver, EmptyBlocksAndBlocksWithoutPairs) {
    CameraBlock empty;
    EXPECT_FALSE(empty.alignCameras(alignmentSettings(), nullptr));
    Scene scene = makeScene(3500);
    CameraBlock lonely = scene.block;
    lonely.obs.clear();
    lonely.ofs.assign(lonely.tracks.size() + 1, 0);
    EXPECT_FALSE(lonely.alignCameras(alignmentSettings(), nullptr));
    for (const SFM::Camera& c : lonely.cameras) EXPECT_FALSE(c.aligned);
}

}  // namespace
}  // namespace quarvel
