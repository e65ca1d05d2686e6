#include "align/camera_block.h"
#include "core/rotation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace quarvel {
namespace {

Calibration pinhole() {
    Calibration k(kCameraFrame, 1000, 800);
    k.f = 1000;
    return k;
}

// Two aligned cameras looking at the origin from 10 units, one tie point with two observations.
CameraBlock twoViewBlock(const vector3<double>& X) {
    CameraBlock b;
    SFM::Sensor s;
    s.calibration = pinhole();
    s.initialized = true;
    b.sensors.push_back(s);
    b.antennas.resize(1);
    for (int i = 0; i < 2; ++i) {
        SFM::Station st;
        st.center = {i == 0 ? -1.0 : 1.0, 0, -10};
        b.stations.push_back(st);
        SFM::Camera c;
        c.rotation = matrix3x3<double>::identityMatrix();
        c.stationIndex = static_cast<std::uint64_t>(i);
        c.aligned = true;
        b.cameras.push_back(c);
        SFM::Image m;
        m.cameraIndex = static_cast<std::uint64_t>(i);
        b.images.push_back(m);
    }
    std::vector<SFM::Obs> batch;
    for (std::uint32_t i = 0; i < 2; ++i) {
        const vector2<double> px = pinhole().project(X - b.stations[i].center);
        SFM::Obs o;
        o.image = i;
        o.track = 0;
        o.x = static_cast<float>(px[0]);
        o.y = static_cast<float>(px[1]);
        batch.push_back(o);
    }
    b.addTracks(batch);
    b.initPointsFromTracks();
    b.points[0].position = X;
    b.points[0].flags = SFM::kPointValid;
    return b;
}

TEST(CameraBlockFilters, MergedAntennasAreWeightedByTheirCameras) {
    CameraBlock b;
    SFM::Antenna a1;
    a1.sensorKey = 4;
    a1.location = {4, 0, 0};
    a1.rotation = rotationFromVector({0.1, 0, 0});
    SFM::Antenna unused;
    unused.sensorKey = 9;
    SFM::Antenna a2 = a1;
    a2.location = {0, 4, 0};
    a2.rotation = rotationFromVector({0.2, 0, 0});
    SFM::Antenna other;
    other.sensorKey = 7;
    other.location = {1, 1, 1};
    b.antennas = {a1, unused, a2, other};
    b.cameras.resize(5);
    b.cameras[0].antennaIndex = 0;
    b.cameras[1].antennaIndex = 0;
    b.cameras[2].antennaIndex = 0;
    b.cameras[3].antennaIndex = 2;
    b.cameras[4].antennaIndex = 3;
    b.mergeAntennas();
    ASSERT_EQ(b.antennas.size(), 2u);
    EXPECT_NEAR((b.antennas[0].location - vector3<double>(3, 1, 0)).norm(), 0.0, 1e-12);
    // The weighted mean of two rotations about x, made a rotation again: close to 0.125 rad.
    const vector3<double> w = rotationVectorFromMatrix(b.antennas[0].rotation);
    EXPECT_NEAR(w[0], 0.125, 2e-3);
    EXPECT_EQ(b.antennas[1].location, other.location);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(b.cameras[i].antennaIndex, 0u);
    EXPECT_EQ(b.cameras[4].antennaIndex, 1u);
}

TEST(CameraBlockFilters, FarPointsAndTheRmsError) {
    CameraBlock b = twoViewBlock({0.2, 0.1, 0.5});
    // Move the observation of image 1 by 3 px and 4 px: a residual of exactly 5.
    b.obs[1].x += 3;
    b.obs[1].y += 4;
    EXPECT_EQ(b.removeFarPoints(5.0 + 1e-4), 0u);
    EXPECT_NEAR(b.rmsReprojectionError(), std::sqrt(25.0 / 3), 1e-3);
    b.points[0].flags |= SFM::kPointExcluded;
    EXPECT_EQ(b.removeFarPoints(1.0), 0u);  // a fixed point stays whatever its residuals
    b.points[0].flags = SFM::kPointValid;
    EXPECT_EQ(b.removeFarPoints(4.99), 1u);
    EXPECT_EQ(b.points[0].flags & SFM::kPointValid, 0u);
    EXPECT_EQ(b.rmsReprojectionError(), 0.0);
}

TEST(CameraBlockFilters, InaccuratePoints) {
    CameraBlock b = twoViewBlock({0.2, 0.1, 0.5});
    EXPECT_EQ(b.removeInaccuratePoints(1e-6), 0u);
    // Seen from one aligned camera only: dropped as inaccurate.
    b.cameras[1].aligned = false;
    EXPECT_EQ(b.removeInaccuratePoints(1e-6), 1u);
    // A point far along nearly parallel rays carries almost no depth information.
    CameraBlock far = twoViewBlock({0.2, 0.1, 1e7});
    EXPECT_EQ(far.removeInaccuratePoints(1e-6), 1u);
    // A direction is never judged here.
    CameraBlock direction = twoViewBlock({0.2, 0.1, 0.5});
    direction.points[0].isDirection = true;
    direction.cameras[1].aligned = false;
    EXPECT_EQ(direction.removeInaccuratePoints(1e-6), 0u);
}

TEST(CameraBlockFilters, RetriangulationRebuildsThePoints) {
    CameraBlock b = twoViewBlock({0.2, 0.1, 0.5});
    b.points[0].position = {5, 5, 5};
    AlignmentSettings s = defaultAlignmentSettings();
    s.modelThreshold = 1.0;
    s.minPointObservations = 2;
    b.retriangulatePoints(s);
    EXPECT_TRUE(b.points[0].flags & SFM::kPointValid);
    EXPECT_NEAR((b.points[0].position - vector3<double>(0.2, 0.1, 0.5)).norm(), 0.0, 1e-4);
    EXPECT_NEAR(b.points[0].pixelSize, 10.5 / 1000, 1e-6);
}

}  // namespace
}  // namespace quarvel
