#include "align/camera_block.h"

#include "core/exceptions.h"
#include "core/rotation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace quarvel {
namespace {

using SFM::Obs;

Obs obs(std::uint32_t image, std::uint32_t track, float x = 0, float y = 0) {
    Obs o;
    o.image = image;
    o.track = track;
    o.x = x;
    o.y = y;
    return o;
}

Calibration pinhole() {
    Calibration k(kCameraFrame, 1000, 800);
    k.f = 1000;
    k.cx = 0;
    k.cy = 0;
    return k;
}

matrix3x3<double> lookAt(const vector3<double>& centre, const vector3<double>& target) {
    vector3<double> z = target - centre;
    z = z * (1.0 / z.norm());
    vector3<double> x = z.cross(vector3<double>(0, 0, 1));
    x = x * (1.0 / x.norm());
    const vector3<double> y = z.cross(x);
    return matrix3x3<double>(x[0], x[1], x[2], y[0], y[1], y[2], z[0], z[1], z[2]);
}

// Cameras on a line looking at the origin, one station and one image each, all aligned.
CameraBlock cameraRow(int n) {
    CameraBlock b;
    SFM::Sensor s;
    s.calibration = pinhole();
    s.initialized = true;
    s.planeRotationFixed = true;
    b.sensors.push_back(s);
    b.antennas.resize(1);
    for (int i = 0; i < n; ++i) {
        SFM::Station st;
        st.center = {-2.0 + 4.0 * i / std::max(1, n - 1), -10, 1};
        b.stations.push_back(st);
        SFM::Camera c;
        c.rotation = lookAt(st.center, {0, 0, 0});
        c.stationIndex = static_cast<std::uint64_t>(i);
        c.aligned = true;
        b.cameras.push_back(c);
        SFM::Image m;
        m.cameraIndex = static_cast<std::uint64_t>(i);
        b.images.push_back(m);
    }
    return b;
}

// Observations of X in the given images.
std::vector<Obs> observe(const CameraBlock& b,
                         const vector3<double>& X,
                         std::uint32_t id,
                         const std::vector<std::uint32_t>& images) {
    std::vector<Obs> out;
    for (std::uint32_t i : images) {
        const SFM::Camera& c = b.cameras[b.images[i].cameraIndex];
        const vector3<double> q = c.rotation * (X - b.stations[c.stationIndex].center);
        const vector2<double> px = b.sensors[0].calibration.project(q);
        out.push_back(obs(i, id, static_cast<float>(px[0]), static_cast<float>(px[1])));
    }
    return out;
}

TEST(CameraBlock, NewBlockHasIdentityTransformAndUnitWeight) {
    CameraBlock b;
    EXPECT_EQ(b.chunkRotation, matrix3x3<double>::identityMatrix());
    EXPECT_EQ(b.chunkScale, 1.0);
    EXPECT_EQ(b.tiePointWeight, 1.0);
    EXPECT_FALSE(b.hasChunkTranslation || b.hasChunkRotation || b.hasChunkScale);
    SFM::Image m;
    EXPECT_TRUE(m.rollingShutterFixed[0] && m.rollingShutterFixed[1]);
    SFM::Sensor s;
    EXPECT_TRUE(s.planeLocationFixed);
}

TEST(CameraBlock, AddTracksGroupsRunsAndKeepsSinglesApart) {
    CameraBlock b;
    std::vector<Obs> batch = {obs(1, 5), obs(0, 5), obs(2, 7), obs(3, 9), obs(1, 9), obs(0, 9)};
    b.addTracks(batch);
    ASSERT_EQ(b.tracks.size(), 2u);
    EXPECT_EQ(b.tracks[0].id, 5u);
    EXPECT_EQ(b.tracks[1].id, 9u);
    EXPECT_EQ(b.ofs, (std::vector<std::uint64_t>{0, 2, 5}));
    ASSERT_EQ(b.obs.size(), 5u);
    EXPECT_EQ(b.obs[0].image, 0u);
    EXPECT_EQ(b.obs[1].image, 1u);
    EXPECT_EQ(b.obs[4].image, 3u);
    EXPECT_EQ(b.obs[4].track, 1u);
    ASSERT_EQ(b.fre.size(), 1u);
    EXPECT_EQ(b.fre[0].track, 7u);

    std::vector<Obs> second = {obs(4, 5), obs(2, 5)};
    b.addTracks(second);
    EXPECT_EQ(b.tracks.size(), 3u);
    EXPECT_EQ(b.tracks[2].id, 5u);
    EXPECT_EQ(b.ofs, (std::vector<std::uint64_t>{0, 2, 5, 7}));

    b.initPointsFromTracks();
    ASSERT_EQ(b.points.size(), 3u);
    EXPECT_EQ(b.points[2].track, 2u);
    EXPECT_EQ(b.points[2].flags, 0u);
}

TEST(CameraBlock, TriangulationPlacesPointsAndDirections) {
    CameraBlock b = cameraRow(3);
    // Camera 1 shares station 0, turned a little: a point seen only from there has no baseline.
    b.cameras[1].stationIndex = 0;
    b.cameras[1].rotation = rotationFromVector({0.02, -0.03, 0.01}) * b.cameras[0].rotation;
    const vector3<double> X(0.3, 0.5, -0.2);
    const vector3<double> far = vector3<double>(0.1, 1, 0.05) * (1 / std::sqrt(1.0125));
    std::vector<Obs> batch = observe(b, X, 1, {0, 1, 2});
    std::vector<Obs> same = observe(b, b.stations[0].center + far * 1e4, 2, {0, 1});
    batch.insert(batch.end(), same.begin(), same.end());
    b.addTracks(batch);
    b.initPointsFromTracks();

    EXPECT_EQ(b.triangulatePoints(0.01), 2u);
    EXPECT_FALSE(b.points[0].isDirection);
    EXPECT_NEAR((b.points[0].position - X).norm(), 0.0, 1e-4);
    EXPECT_TRUE(b.points[1].isDirection);
    EXPECT_NEAR((b.points[1].position - far).norm(), 0.0, 1e-5);

    // With a free plane location the same two rays are triangulated instead.
    b.invalidateAllPoints();
    b.sensors[0].planeLocationFixed = false;
    b.triangulatePoints(1e9);
    EXPECT_FALSE(b.points[1].isDirection);
}

// A camera facing away sees X only as its mirror image through the centre; the linear
// triangulation finds X all the same, but no camera can observe a point behind it.
TEST(CameraBlock, TriangulationRejectsPointsBehindAnObservingCamera) {
    CameraBlock b = cameraRow(3);
    const vector3<double> c2 = b.stations[2].center;
    b.cameras[2].rotation = lookAt(c2, c2 * 2.0);
    const vector3<double> X(0.3, 0.5, -0.2);
    std::vector<Obs> batch = observe(b, X, 1, {0, 1, 2});
    std::vector<Obs> front = observe(b, X, 2, {0, 1});
    batch.insert(batch.end(), front.begin(), front.end());
    b.addTracks(batch);
    b.initPointsFromTracks();
    EXPECT_EQ(b.triangulatePoints(0.01), 1u);
    EXPECT_EQ(b.points[0].flags & SFM::kPointValid, 0u);
    EXPECT_TRUE(b.points[1].flags & SFM::kPointValid);
    EXPECT_NEAR((b.points[1].position - X).norm(), 0.0, 1e-4);
}

TEST(CameraBlock, TriangulationRejectsAndSkips) {
    CameraBlock b = cameraRow(3);
    const vector3<double> X(0.3, 0.5, -0.2);
    std::vector<Obs> batch = observe(b, X, 1, {0, 1, 2});
    std::vector<Obs> two = observe(b, X, 2, {0, 1});
    batch.insert(batch.end(), two.begin(), two.end());
    b.addTracks(batch);
    b.initPointsFromTracks();
    // Threshold 0 accepts nothing.
    EXPECT_EQ(b.triangulatePoints(0.0), 0u);
    // A fixed point is left alone, and a point with one usable observation stays invalid.
    b.points[0].flags = SFM::kPointExcluded;
    b.cameras[1].aligned = false;
    EXPECT_EQ(b.triangulatePoints(1.0), 0u);
    EXPECT_EQ(b.points[0].flags, SFM::kPointExcluded);
    EXPECT_EQ(b.points[1].flags, 0u);
}

TEST(CameraBlock, BrokenTrackOffsetsRaiseAfterTheOtherPoints) {
    CameraBlock b = cameraRow(3);
    std::vector<Obs> batch = observe(b, {0.3, 0.5, -0.2}, 1, {0, 1, 2});
    std::vector<Obs> second = observe(b, {-0.3, 0.1, 0.2}, 2, {0, 2});
    batch.insert(batch.end(), second.begin(), second.end());
    b.addTracks(batch);
    b.initPointsFromTracks();
    b.ofs[1] = 100;  // track 0 now runs past obs; track 1 starts past it
    b.ofs.back() = 100;
    b.points.push_back(b.points[0]);
    b.ofs[1] = 3;
    b.ofs[2] = 100;
    try {
        b.triangulatePoints(1.0);
        FAIL() << "no error";
    } catch (const memory_error& e) {
        EXPECT_STREQ(e.what(), "Out of range residual index");
    }
    // The healthy point was still placed.
    EXPECT_TRUE(b.points[0].flags & SFM::kPointValid);
}

TEST(CameraBlock, ControlPointsFromParallelRaysStayUnplaced) {
    CameraBlock b = cameraRow(2);
    // Two cameras looking the same way from two centres; the marker is seen at the principal
    // point of both, so the rays are parallel.
    b.cameras[1].rotation = b.cameras[0].rotation;
    SFM::ControlPoint cp;
    cp.projections.push_back({0, {500, 400}, 1});
    cp.projections.push_back({1, {500, 400}, 1});
    cp.position = {1, 2, 3};
    b.controlPoints.push_back(cp);
    // A marker seen from one station becomes a direction.
    SFM::ControlPoint one = cp;
    b.controlPoints.push_back(one);
    b.cameras.push_back(b.cameras[0]);
    b.images.push_back(b.images[0]);
    b.images[2].cameraIndex = 2;
    b.controlPoints[1].projections[1].image = 2;

    b.triangulateControlPoints();
    EXPECT_FALSE(b.controlPoints[0].triangulated);
    EXPECT_TRUE(std::isfinite(b.controlPoints[0].position.norm()));
    EXPECT_TRUE(b.controlPoints[1].triangulated);
    EXPECT_TRUE(b.controlPoints[1].isDirection);
    EXPECT_NEAR(b.controlPoints[1].position.norm(), 1.0, 1e-12);
}

TEST(CameraBlock, PointMaintenanceRules) {
    CameraBlock b = cameraRow(4);
    // Points: 0 seen by 0,1,2 (supports the pair 0-1), 1 two-view 0-1 (supported),
    // 2 two-view 2-3 (unsupported), 3 two-view 0-3 (unsupported but fixed).
    std::vector<Obs> batch;
    const std::vector<std::vector<std::uint32_t>> views = {{0, 1, 2}, {0, 1}, {2, 3}, {0, 3}};
    for (std::uint32_t p = 0; p < views.size(); ++p) {
        for (std::uint32_t i : views[p]) batch.push_back(obs(i, p));
    }
    b.addTracks(batch);
    b.initPointsFromTracks();
    for (SFM::Point& p : b.points) p.flags = SFM::kPointValid;
    b.points[3].flags |= SFM::kPointExcluded;
    EXPECT_EQ(b.removeUnsupportedPairPoints(), 1u);
    EXPECT_TRUE(b.points[1].flags & SFM::kPointValid);
    EXPECT_FALSE(b.points[2].flags & SFM::kPointValid);
    EXPECT_TRUE(b.points[3].flags & SFM::kPointValid);

    // With two aligned cameras nothing is judged.
    CameraBlock two = b;
    two.cameras[2].aligned = two.cameras[3].aligned = false;
    for (SFM::Point& p : two.points) p.flags = SFM::kPointValid;
    EXPECT_EQ(two.removeUnsupportedPairPoints(), 0u);

    // Weak points: N = 0 keeps points of unaligned cameras, N = 1 removes them.
    CameraBlock weak = b;
    for (SFM::Camera& c : weak.cameras) c.aligned = false;
    for (SFM::Point& p : weak.points) p.flags = SFM::kPointValid;
    EXPECT_EQ(weak.removeWeakPoints(0), 0u);
    EXPECT_EQ(weak.removeWeakPoints(1), 4u);

    // Two cameras on one station with fixed plane locations anchor nothing, unless the point is
    // a direction.
    CameraBlock station = b;
    station.cameras[1].stationIndex = 0;
    for (SFM::Point& p : station.points) p.flags = SFM::kPointValid;
    station.points[1].isDirection = false;
    EXPECT_EQ(station.removeUnanchoredPoints(), 1u);
    EXPECT_FALSE(station.points[1].flags & SFM::kPointValid);
    station.points[1].flags = SFM::kPointValid;
    station.points[1].isDirection = true;
    EXPECT_EQ(station.removeUnanchoredPoints(), 0u);
}

TEST(CameraBlock, PointsBehindPhotosAreRemoved) {
    CameraBlock b = cameraRow(2);
    std::vector<Obs> batch = {obs(0, 0), obs(1, 0), obs(0, 1), obs(1, 1), obs(0, 2), obs(1, 2)};
    b.addTracks(batch);
    b.initPointsFromTracks();
    b.points[0].position = {0, 0, 0};    // in front
    b.points[1].position = {0, -20, 1};  // behind both
    b.points[2].position = {0, -20, 1};  // behind, but held fixed
    for (SFM::Point& p : b.points) p.flags = SFM::kPointValid;
    b.points[2].flags |= SFM::kPointExcluded;
    EXPECT_EQ(b.removePointsBehindCameras(), 1u);
    EXPECT_FALSE(b.points[1].flags & SFM::kPointValid);
    EXPECT_TRUE(b.points[2].flags & SFM::kPointValid);
    // Exactly in the plane of the centre counts as behind.
    b.cameras[0].rotation = matrix3x3<double>::identityMatrix();
    b.points[0].position = b.stations[0].center + vector3<double>(1, 0, 0);
    EXPECT_EQ(b.removePointsBehindCameras(), 1u);
}

TEST(CameraBlock, CommonValidPointsAndPixelSizes) {
    CameraBlock a = cameraRow(2);
    std::vector<Obs> batch = {obs(0, 3), obs(1, 3), obs(0, 8), obs(1, 8), obs(0, 9), obs(1, 9)};
    std::vector<Obs> copy = batch;
    a.addTracks(batch);
    a.initPointsFromTracks();
    CameraBlock b = a;
    for (SFM::Point& p : a.points) p.flags = SFM::kPointValid;
    b.points[0].flags = SFM::kPointValid;
    b.points[2].flags = SFM::kPointValid;
    EXPECT_EQ(a.countCommonValidPoints(b), 2u);

    a.points[0].position = {0, 0, 0};
    a.updatePointPixelSizes();
    const double z0 = (a.cameras[0].rotation * (a.points[0].position - a.stations[0].center))[2];
    const double z1 = (a.cameras[1].rotation * (a.points[0].position - a.stations[1].center))[2];
    EXPECT_NEAR(a.points[0].pixelSize, (z0 + z1) / 2 / 1000, 1e-12);
    for (SFM::Camera& c : a.cameras) c.aligned = false;
    a.updatePointPixelSizes();
    EXPECT_EQ(a.points[0].pixelSize, 0.0);
}

}  // namespace
}  // namespace quarvel
