#pragma once

// A synthetic aerial block for alignment tests and benchmarks: cameras on a grid over terrain
// with relief, looking down with random tilts, ground points observed in every photo they fall
// in, with pixel noise and a share of tracks carrying one wrong match.

#include "align/camera_block.h"
#include "core/rotation.h"

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace quarvel {
namespace test {

struct AlignmentScene {
    std::vector<vector3<double>> centres;
    std::vector<matrix3x3<double>> rotations;
    std::vector<vector3<double>> points;
    CameraBlock block;
};

struct AlignmentSceneOptions {
    int columns = 10;
    int rows = 5;
    int points = 5000;
    double spacingX = 10;
    double spacingY = 17.5;
    double height = 70;
    double noise = 0.5;         // pixels
    double wrongMatches = 0.2;  // share of tracks with one wrong observation
    double initialFocal = 3500;
    std::uint32_t seed = 20261217;
};

// The lens the photos were taken with: 4000 x 3000 pixels, focal length 3500.
inline Calibration alignmentSceneLens() {
    Calibration k(kCameraFrame, 4000, 3000);
    k.f = 3500;
    k.cx = 0;
    k.cy = 0;
    return k;
}

inline AlignmentScene makeAlignmentScene(const AlignmentSceneOptions& o) {
    AlignmentScene s;
    std::mt19937 rng(o.seed);
    std::normal_distribution<double> noise(0, o.noise);
    std::uniform_real_distribution<double> tilt(-0.4, 0.4);
    std::uniform_real_distribution<double> unit(0, 1);
    const matrix3x3<double> nadir(1, 0, 0, 0, -1, 0, 0, 0, -1);
    for (int iy = 0; iy < o.rows; ++iy) {
        for (int ix = 0; ix < o.columns; ++ix) {
            s.centres.push_back({o.spacingX * (ix + 0.5),
                                 o.spacingY * (iy + 0.85),
                                 o.height + 3 * std::sin(ix + iy)});
            s.rotations.push_back(rotationFromVector({tilt(rng), tilt(rng), 0}) * nadir);
        }
    }
    const double width = o.spacingX * o.columns;
    const double depth = o.spacingY * (o.rows + 0.7);
    const Calibration k = alignmentSceneLens();
    CameraBlock& b = s.block;
    SFM::Sensor sensor;
    sensor.calibration = k;
    sensor.calibration.f = o.initialFocal;
    sensor.imageRegion[0] = 0;
    sensor.imageRegion[1] = 0;
    sensor.imageRegion[2] = static_cast<double>(k.width);
    sensor.imageRegion[3] = static_cast<double>(k.height);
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
    for (int p = 0; p < o.points; ++p) {
        const bool wrong_match = unit(rng) < o.wrongMatches;
        bool wrong_done = false;
        const double x = unit(rng) * width;
        const double y = unit(rng) * depth;
        const vector3<double> X(x, y, 12 * std::sin(x / 15) * std::cos(y / 20));
        s.points.push_back(X);
        for (std::uint32_t i = 0; i < s.centres.size(); ++i) {
            const vector3<double> q = s.rotations[i] * (X - s.centres[i]);
            if (q[2] <= 0) continue;
            vector2<double> px = k.project(q);
            if (px[0] < 0 || px[0] > k.width || px[1] < 0 || px[1] > k.height) continue;
            if (wrong_match && !wrong_done) {
                px = {unit(rng) * k.width, unit(rng) * k.height};
                wrong_done = true;
            } else {
                px = {px[0] + noise(rng), px[1] + noise(rng)};
            }
            SFM::Obs ob;
            ob.image = i;
            ob.track = static_cast<std::uint32_t>(p);
            ob.x = static_cast<float>(px[0]);
            ob.y = static_cast<float>(px[1]);
            batch.push_back(ob);
        }
    }
    b.addTracks(batch);
    b.initPointsFromTracks();
    return s;
}

// Settings in pixels for the scene's photos.
inline AlignmentSettings alignmentSceneSettings() {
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

}  // namespace test
}  // namespace quarvel
