#include "align/alignment_entry.h"
#include "align/camera_block.h"
#include "core/absolute_orientation.h"
#include "core/exceptions.h"
#include "core/rotation.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/group.h"
#include "document/marker.h"
#include "document/meta_data.h"
#include "document/pointcloud/point_cloud.h"
#include "document/scalebar.h"
#include "document/sensor.h"
#include "image/channel_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>

namespace quarvel {
namespace {

// A frame sensor of 4000 x 3000 pixels whose 35 mm lens on 0.01 mm pixels gives f = 3500 px.
std::shared_ptr<Sensor> addSensor(const std::shared_ptr<Chunk>& chunk) {
    std::shared_ptr<Sensor> sensor = chunk->addSensor();
    sensor->setType(kCameraFrame);
    sensor->setResolution(4000, 3000);
    sensor->setFocalLength(35);
    sensor->setPixelSize(0.01, 0.01);
    return sensor;
}

// Camera-to-chunk transform of a camera at centre c with chunk-to-camera rotation r.
matrix4x4<double> cameraTransform(const matrix3x3<double>& r, const vector3<double>& c) {
    matrix4x4<double> t = matrix4x4<double>::identityMatrix();
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) t(i, j) = r(j, i);
        t(i, 3) = c[i];
    }
    return t;
}

matrix3x3<double> downward(double tilt_x, double tilt_y) {
    const matrix3x3<double> nadir(1, 0, 0, 0, -1, 0, 0, 0, -1);
    return rotationFromVector({tilt_x, tilt_y, 0}) * nadir;
}

std::shared_ptr<PointCloud> makeCloud(std::uint64_t tracks) {
    auto cloud = std::make_shared<PointCloud>();
    auto list = std::make_shared<PointCloud::Tracks>();
    list->colors.resize(tracks, ChannelLayout(ChannelLayout::RGB), 2);
    cloud->setTracks(list);
    return cloud;
}

void setProjections(PointCloud& cloud,
                    std::uint32_t camera,
                    const std::vector<PointCloud::Projection>& data) {
    auto list = std::make_shared<PointCloud::Projections>();
    list->data = data;
    cloud.setProjections(camera, list);
}

void setPoints(PointCloud& cloud, const std::vector<PointCloud::Point>& data) {
    auto list = std::make_shared<PointCloud::Points>();
    list->data = data;
    cloud.setPoints(list);
}

// Four photos with one sensor: 0 and 1 aligned, 2 and 3 unaligned and sharing a station group.
// Two markers, three scale bars, and tie points in frames 0 and 2 (frame 1 has none).
struct SmallChunk {
    SmallChunk() {
        chunk = Chunk::create();
        frames = {chunk->addFrame(0), chunk->addFrame(1), chunk->addFrame(2)};
        sensor = addSensor(chunk);
        auto station = chunk->addCameraGroup();
        station->setType(CameraGroup::kStation);
        for (int k = 0; k < 4; ++k) {
            auto camera = chunk->addCamera(k, nullptr);
            camera->setSensor(sensor);
            if (k >= 2) camera->setGroup(station);
        }
        chunk->camera(0)->setTransform(cameraTransform(downward(0, 0), {0, 0, 50}));
        chunk->camera(1)->setTransform(cameraTransform(downward(0.1, 0), {10, 0, 50}));

        CameraBase::Reference r0;
        r0.location = {1, 2, 3};
        r0.location_set = true;
        r0.rotation = {30, 0, 0};
        r0.rotation_set = true;
        r0.rotation_accuracy = {0, 2, 4};  // a yaw accuracy of 0
        r0.rotation_accuracy_set = true;
        chunk->camera(0)->setReference(r0);
        CameraBase::Reference r1 = r0;
        r1.enabled = false;  // neither location nor rotation is used
        chunk->camera(1)->setReference(r1);

        Chunk::Accuracy accuracy;
        accuracy.camera_location = {2, 2, 4};
        accuracy.tie_point = 0.5;
        accuracy.marker_projection = 0.25;
        accuracy.scalebar = 0;  // scale bars without their own accuracy get weight 0
        chunk->setAccuracy(accuracy);

        Sensor::Antenna antenna = sensor->antenna();
        antenna.location_accuracy = {0, 0.1, 0.2};
        antenna.rotation_accuracy = {1, 0, 2};
        sensor->setAntenna(antenna);

        marker1 = chunk->addMarker();
        MarkerBase::Reference m1;
        m1.location = {5, 6, 7};
        m1.location_set = true;
        m1.accuracy = {0.5, 0.5, 0.25};
        m1.accuracy_set = true;
        marker1->setReference(m1);
        marker2 = chunk->addMarker();
        MarkerBase::Reference m2 = m1;
        m2.accuracy = {0.5, 0.5, 0};  // singular weight
        marker2->setReference(m2);
        auto m1f = frames[0]->marker(marker1->key());
        m1f->setProjection(0, {100, 200, 0, 0, false, true});
        m1f->setProjection(1, {300, 400, 0, 0, true, true});
        m1f->setProjection(2, {300, 400, 1, 0, true, true});   // a line: not used
        m1f->setProjection(3, {300, 400, 0, 0, true, false});  // invalid: not used
        frames[0]->marker(marker2->key())->setProjection(1, {10, 20, 0, 0, false, true});

        auto bar = chunk->addMarkerScalebar(marker1, marker2);
        ScalebarBase::Reference b;
        b.distance = 10;
        b.distance_set = true;
        bar->setReference(b);
        auto camera_bar = chunk->addCameraScalebar(chunk->camera(0), chunk->camera(1));
        b.distance = 20;
        b.accuracy = 0.5;
        b.accuracy_set = true;
        camera_bar->setReference(b);
        auto disabled = chunk->addCameraScalebar(chunk->camera(0), chunk->camera(2));
        b.enabled = false;
        disabled->setReference(b);

        // Frame 0: five tracks. Track 4 is seen by photo 3 only and holds a point of its own.
        cloud0 = makeCloud(5);
        setProjections(*cloud0, 0, {{10, 11, 2, 0}, {12, 13, 2, 1}, {14, 15, 2, 2}});
        setProjections(*cloud0, 1, {{20, 21, 1, 0}, {22, 23, 1, 1}, {24, 25, 1, 3}});
        // Damaged records: a negative track and one past the cloud's tracks.
        setProjections(*cloud0, 2, {{30, 31, 0, -1}, {32, 33, 0, 0}, {34, 35, 0, 9}});
        setProjections(*cloud0, 3, {{40, 41, 0, 4}});
        const float nan = std::numeric_limits<float>::quiet_NaN();
        setPoints(*cloud0,
                  {{1, 2, 3, 1, 1, 0},
                   {0, 0, 1, 0, 1, 1},
                   {nan, 0, 0, 1, 1, 3},
                   {7, 8, 9, 1, 1, 4},
                   {5, 5, 5, 1, 0, 2}});
        frames[0]->setPointCloud(cloud0);
        // Frame 2: two tracks; its global ids start at 5.
        cloud2 = makeCloud(2);
        setProjections(*cloud2, 0, {{50, 51, 0, 1}});
        setProjections(*cloud2, 1, {{60, 61, 0, 1}});
        setPoints(*cloud2, {{4, 5, 6, 1, 1, 1}});
        frames[2]->setPointCloud(cloud2);
    }

    std::shared_ptr<Chunk> chunk;
    std::vector<std::shared_ptr<Frame>> frames;
    std::shared_ptr<Sensor> sensor;
    std::shared_ptr<MarkerBase> marker1;
    std::shared_ptr<MarkerBase> marker2;
    std::shared_ptr<PointCloud> cloud0;
    std::shared_ptr<PointCloud> cloud2;
};

TEST(CameraBlockChunk, BuildsEveryRecordFromTheChunk) {
    SmallChunk s;
    CameraBlock b;
    b.loadChunk(s.chunk, {0, 1, 2, 3, 17});

    EXPECT_DOUBLE_EQ(b.tiePointWeight, 2.0);
    ASSERT_EQ(b.sensors.size(), 1u);
    EXPECT_EQ(b.sensors[0].key, static_cast<std::uint32_t>(s.sensor->key()));
    EXPECT_DOUBLE_EQ(b.sensors[0].calibration.f, 3500);
    EXPECT_TRUE(b.sensors[0].initialized);  // photos 0 and 1 are aligned
    EXPECT_EQ(b.sensors[0].fitFlags, 0u);   // focal length known
    EXPECT_TRUE(b.sensors[0].planeRotationFixed);
    EXPECT_DOUBLE_EQ(b.sensors[0].imageRegion[2], 4000);

    ASSERT_EQ(b.images.size(), 4u);
    ASSERT_EQ(b.cameras.size(), 4u);
    ASSERT_EQ(b.stations.size(), 3u);  // photos 2 and 3 share their group's station
    EXPECT_EQ(b.cameras[2].stationIndex, b.cameras[3].stationIndex);
    EXPECT_EQ(b.stations[b.cameras[2].stationIndex].key, s.chunk->cameraGroupAt(0)->key());
    EXPECT_EQ(b.stations[b.cameras[0].stationIndex].key, -1);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(b.images[i].key, static_cast<int>(i));
        EXPECT_EQ(b.images[i].cameraIndex, i);
        EXPECT_TRUE(b.images[i].rollingShutterFixed[0]);
    }
    EXPECT_TRUE(b.cameras[0].aligned);
    EXPECT_FALSE(b.cameras[2].aligned);
    const SFM::Station& st1 = b.stations[b.cameras[1].stationIndex];
    EXPECT_TRUE(st1.positioned);
    EXPECT_NEAR((st1.center - vector3<double>(10, 0, 50)).norm(), 0, 1e-12);
    const matrix3x3<double> r1 = downward(0.1, 0);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(b.cameras[1].rotation[i], r1[i], 1e-12);

    // References: accuracy 0 gives weight 0, never an infinite weight.
    EXPECT_TRUE(b.cameras[0].hasLocationReference);
    EXPECT_NEAR(b.cameras[0].locationWeight(0, 0), 0.5, 1e-12);
    EXPECT_NEAR(b.cameras[0].locationWeight(2, 2), 0.25, 1e-12);
    EXPECT_TRUE(b.cameras[0].hasRotationReference);
    EXPECT_EQ(b.cameras[0].rotationWeights[0], 0.0);
    EXPECT_DOUBLE_EQ(b.cameras[0].rotationWeights[1], 0.5);
    EXPECT_DOUBLE_EQ(b.cameras[0].rotationWeights[2], 0.25);
    EXPECT_DOUBLE_EQ(b.cameras[0].referenceAngles[0], 30);
    EXPECT_FALSE(b.cameras[1].hasLocationReference);
    EXPECT_FALSE(b.cameras[1].hasRotationReference);

    ASSERT_EQ(b.antennas.size(), 1u);
    EXPECT_EQ(b.antennas[0].locationWeights[0], 0.0);
    EXPECT_DOUBLE_EQ(b.antennas[0].locationWeights[1], 10);
    EXPECT_EQ(b.antennas[0].rotationWeights[1], 0.0);
    for (const SFM::Camera& c : b.cameras) EXPECT_EQ(c.antennaIndex, 0u);

    // One control point per marker and frame; only frame 0 has projections.
    ASSERT_EQ(b.controlPoints.size(), 6u);
    EXPECT_TRUE(b.controlPoints[2].projections.empty());
    const SFM::ControlPoint& cp = b.controlPoints[0];
    EXPECT_TRUE(cp.hasReference);
    EXPECT_FALSE(cp.singularWeight);
    EXPECT_NEAR(cp.locationWeight(2, 2), 4, 1e-12);
    ASSERT_EQ(cp.projections.size(), 2u);  // the line and the invalid projection are left out
    EXPECT_EQ(cp.projections[1].image, 1u);
    EXPECT_DOUBLE_EQ(cp.projections[1].point[0], 300);
    EXPECT_DOUBLE_EQ(cp.projections[1].weight, 4);
    EXPECT_TRUE(b.controlPoints[1].singularWeight);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(b.controlPoints[1].locationWeight[i], 0.0);
    // Two rays from two stations place the first marker.
    EXPECT_TRUE(cp.triangulated);
    EXPECT_FALSE(b.controlPoints[1].triangulated);

    ASSERT_EQ(b.scalebars.size(), 6u);    // two per frame: the disabled one is left out
    EXPECT_EQ(b.scalebars[2].index1, 2);  // the next frame's own control points
    EXPECT_EQ(b.scalebars[0].kind1, 0);
    EXPECT_EQ(b.scalebars[0].index2, 1);
    EXPECT_EQ(b.scalebars[0].weight, 0.0);
    EXPECT_EQ(b.scalebars[1].kind1, 1);
    EXPECT_EQ(b.scalebars[1].index2, static_cast<int>(b.cameras[1].stationIndex));
    EXPECT_DOUBLE_EQ(b.scalebars[1].weight, 2);
    EXPECT_DOUBLE_EQ(b.scalebars[1].distance, 20);
    for (const SFM::Scalebar& sb : b.scalebars) EXPECT_TRUE(std::isfinite(sb.weight));
}

TEST(CameraBlockChunk, CopiesOnlyTheChunkTransformPartsThatAreSet) {
    SmallChunk s;
    ChunkTransform t;
    t.setScale(2.5);
    s.chunk->setTransform(t);
    CameraBlock b;
    b.loadChunk(s.chunk, {});
    EXPECT_TRUE(b.images.empty());
    EXPECT_EQ(b.controlPoints.size(), 6u);
    EXPECT_TRUE(b.hasChunkScale);
    EXPECT_DOUBLE_EQ(b.chunkScale, 2.5);
    EXPECT_FALSE(b.hasChunkRotation);
    EXPECT_FALSE(b.hasChunkTranslation);
}

TEST(CameraBlockChunk, AddedCamerasReuseRecordsAndCarryNoReferences) {
    SmallChunk s;
    CameraBlock b;
    b.loadChunk(s.chunk, {0, 2});
    b.addChunkCameras(s.chunk, {0, 1, 3});
    ASSERT_EQ(b.images.size(), 4u);  // photo 0 is not added twice
    EXPECT_EQ(b.sensors.size(), 1u);
    EXPECT_EQ(b.antennas.size(), 1u);
    EXPECT_EQ(b.stations.size(), 3u);
    const SFM::Camera& added = b.cameras[b.images[2].cameraIndex];
    EXPECT_EQ(added.key, 1);
    EXPECT_FALSE(added.aligned);  // photo 1's pose is not taken over
    EXPECT_FALSE(added.hasLocationReference);
    EXPECT_EQ(b.cameras[b.images[3].cameraIndex].stationIndex, b.cameras[1].stationIndex);
}

TEST(CameraBlockChunk, LoadsObservationsAndExistingTiePoints) {
    SmallChunk s;
    CameraBlock b;
    b.loadChunk(s.chunk, {0, 1, 2});
    b.loadTiePoints(s.chunk);

    // Global ids: frame 0 tracks 0..4, frame 2 tracks from 5.
    ASSERT_EQ(b.tracks.size(), 3u);
    EXPECT_EQ(b.tracks[0].id, 0u);
    EXPECT_EQ(b.tracks[1].id, 1u);
    EXPECT_EQ(b.tracks[2].id, 6u);
    ASSERT_EQ(b.ofs, (std::vector<std::uint64_t>{0, 3, 5, 7}));
    EXPECT_EQ(b.obs[0].image, 0u);
    EXPECT_EQ(b.obs[2].image, 2u);  // the damaged records of photo 2 are skipped
    EXPECT_FLOAT_EQ(b.obs[2].x, 32);
    EXPECT_FLOAT_EQ(b.obs[0].size, 2);
    EXPECT_EQ(b.obs[5].track, 2u);
    EXPECT_FLOAT_EQ(b.obs[6].y, 61);
    // Tracks 2 (photo 0) and 3 (photo 1) are seen once; photo 3's track 4 is not loaded.
    ASSERT_EQ(b.fre.size(), 2u);
    EXPECT_EQ(b.fre[0].track, 2u);
    EXPECT_EQ(b.fre[1].track, 3u);

    ASSERT_EQ(b.points.size(), 3u);
    EXPECT_TRUE(b.points[0].flags & SFM::kPointValid);
    EXPECT_EQ(b.points[0].position, vector3<double>(1, 2, 3));
    EXPECT_FALSE(b.points[0].isDirection);
    EXPECT_TRUE(b.points[1].isDirection);  // w = 0
    EXPECT_TRUE(b.points[2].flags & SFM::kPointValid);
    EXPECT_EQ(b.points[2].position, vector3<double>(4, 5, 6));

    // Keeping the observations and adding photo 3 again gives the same tracks plus its one.
    b.loadMoreObservations(s.chunk, {});
    EXPECT_EQ(b.tracks.size(), 3u);
    EXPECT_EQ(b.fre.size(), 2u);
    b.addChunkCameras(s.chunk, {3});
    b.loadMoreObservations(s.chunk, {3});
    ASSERT_EQ(b.fre.size(), 3u);
    EXPECT_EQ(b.fre[2].track, 4u);
    EXPECT_EQ(b.fre[2].image, 3u);

    // Photo 3 also sees track 3, which becomes a track of its own between tracks 1 and 6: the
    // points follow their tracks' new positions.
    setProjections(*s.cloud0, 3, {{40, 41, 0, 3}});
    CameraBlock c;
    c.loadChunk(s.chunk, {0, 1, 2, 3});
    c.loadObservations(s.chunk);
    c.tracks.clear();
    c.ofs.assign(1, 0);
    c.obs.clear();
    c.fre.clear();
    c.loadMoreObservations(s.chunk, {0, 1, 2});
    c.initPointsFromTracks();
    ASSERT_EQ(c.points.size(), 3u);
    c.points[2].position = {4, 5, 6};
    c.loadMoreObservations(s.chunk, {3});
    ASSERT_EQ(c.tracks.size(), 4u);
    EXPECT_EQ(c.tracks[2].id, 3u);
    ASSERT_EQ(c.points.size(), 3u);
    EXPECT_EQ(c.tracks[c.points[2].track].id, 6u);
    EXPECT_EQ(c.points[2].position, vector3<double>(4, 5, 6));
}

TEST(CameraBlockChunk, NonFiniteTiePointStaysInvalid) {
    SmallChunk s;
    // Photo 3 also sees track 3, whose stored point has a NaN coordinate.
    setProjections(*s.cloud0, 3, {{40, 41, 0, 3}, {42, 43, 0, 4}});
    CameraBlock b;
    b.loadChunk(s.chunk, {0, 1, 3});
    b.loadTiePoints(s.chunk);
    bool found = false;
    for (const SFM::Point& p : b.points) {
        if (b.tracks[p.track].id != 3) continue;
        found = true;
        EXPECT_FALSE(p.flags & SFM::kPointValid);
    }
    EXPECT_TRUE(found);
}

TEST(CameraBlockChunk, MissingFrameCameraIsReportedAfterTheLoop) {
    SmallChunk s;
    auto stray = makeCloud(1);
    setProjections(*stray, 0, {{1, 1, 0, 0}});
    CameraBlock b;
    b.loadChunk(s.chunk, {0});
    std::vector<SFM::Obs> out;
    EXPECT_THROW(loadCameraObservations(b, *stray, 0, out), null_frame);
    s.frames[0]->removeCameras(KeySet{1}, ProgressCallback());
    setProjections(*s.cloud0, 1, {{20, 21, 1, 0}});
    // The frame no longer holds photo 1: the load fails with "Null camera", rethrown after the
    // parallel loop, instead of crashing.
    CameraBlock c;
    c.loadChunk(s.chunk, {1});
    try {
        c.loadObservations(s.chunk);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Null camera");
    }
}

TEST(CameraBlockChunk, WritesResultsBackAndKeepsOtherPhotosTiePoints) {
    SmallChunk s;
    ChunkTransform t;
    t.setScale(3);
    t.scale_locked = true;
    s.chunk->setTransform(t);
    auto meta = std::make_shared<MetaData>();
    meta->setValue("optimize/old", "1");
    meta->setValue("other", "kept");
    s.chunk->setMeta(meta);

    CameraBlock b;
    b.loadChunk(s.chunk, {0, 1, 2});
    b.loadTiePoints(s.chunk);
    b.stations[b.cameras[0].stationIndex].center = {1, 1, 40};
    b.cameras[0].rotation = downward(0.2, 0);
    b.cameras[1].aligned = false;
    b.cameras[2].rotation = downward(0, 0.2);
    b.cameras[2].aligned = true;
    b.stations[b.cameras[2].stationIndex].center = {5, 5, 45};
    b.stations[b.cameras[2].stationIndex].positioned = true;
    b.sensors[0].calibration.f = 3600;
    b.points[0].position = {-1, -2, -3};
    b.points[1].flags = 0;  // dropped
    b.points[2].position = {9, 9, 9};
    b.hasChunkTranslation = true;
    b.chunkTranslation = {1, 2, 3};
    b.hasChunkScale = false;
    b.sigma0 = 0.5;
    b.applyToChunk(s.chunk);
    b.applyPointsToChunk(s.chunk);

    auto c0 = s.chunk->camera(0);
    ASSERT_TRUE(c0->hasTransform());
    EXPECT_NEAR((c0->center() - vector3<double>(1, 1, 40)).norm(), 0, 1e-9);
    const matrix3x3<double> expect = downward(0.2, 0);
    const matrix3x4<double> pose = c0->pose();
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(pose.m[i * 4 + j], expect(i, j), 1e-9);
    EXPECT_FALSE(s.chunk->camera(1)->hasTransform());
    EXPECT_TRUE(s.chunk->camera(2)->hasTransform());
    EXPECT_FALSE(s.chunk->camera(3)->hasOwnTransform());  // not in the block
    EXPECT_DOUBLE_EQ(s.sensor->calibration().f, 3600);

    const ChunkTransform out = s.chunk->transform();
    EXPECT_TRUE(out.translation_locked);
    EXPECT_EQ(out.translation(), vector3<double>(1, 2, 3));
    EXPECT_DOUBLE_EQ(out.scale(), 3);  // kept, no longer locked
    EXPECT_FALSE(out.scale_locked);

    auto m = s.chunk->meta();
    EXPECT_FALSE(m->contains("optimize/old"));
    EXPECT_EQ(m->value("optimize/sigma0"), "0.5");
    EXPECT_EQ(m->value("other"), "kept");

    // Frame 0: tracks 0 and 1 belong to the block (1 is now invalid and goes); tracks 2, 3 and
    // 4 are not the block's, so the chunk's own points stay.
    const auto& p0 = s.cloud0->points()->data;
    ASSERT_EQ(p0.size(), 4u);
    EXPECT_EQ(p0[0].track, 0u);
    EXPECT_FLOAT_EQ(p0[0].x, -1);
    EXPECT_EQ(p0[1].track, 2u);
    EXPECT_EQ(p0[2].track, 3u);
    EXPECT_EQ(p0[3].track, 4u);
    EXPECT_FLOAT_EQ(p0[3].x, 7);
    const auto& p2 = s.cloud2->points()->data;
    ASSERT_EQ(p2.size(), 1u);
    EXPECT_EQ(p2[0].track, 1u);
    EXPECT_FLOAT_EQ(p2[0].z, 9);
    EXPECT_EQ(p2[0].w, 1.0f);
}

TEST(CameraBlockChunk, DeletedCameraIsSkippedAndDirectionsKeepWZero) {
    SmallChunk s;
    CameraBlock b;
    b.loadChunk(s.chunk, {0, 1, 2});
    b.loadTiePoints(s.chunk);
    s.chunk->removeCamera(2);
    b.points[0].isDirection = true;
    b.points[0].position = {0, 0, 1};
    EXPECT_NO_THROW(b.applyToChunk(s.chunk));
    EXPECT_NO_THROW(b.applyPointsToChunk(s.chunk));
    EXPECT_TRUE(s.chunk->camera(0)->hasTransform());
    const auto& p0 = s.cloud0->points()->data;
    ASSERT_FALSE(p0.empty());
    EXPECT_EQ(p0[0].track, 0u);
    EXPECT_EQ(p0[0].w, 0.0f);
}

TEST(CameraBlockChunk, UninitialisedSensorAndFixedCalibration) {
    SmallChunk s;
    Calibration adjusted = s.sensor->calibration();
    adjusted.f = 3300;
    s.sensor->setCalibration(adjusted);
    CameraBlock b;
    b.loadChunk(s.chunk, {2, 3});
    ASSERT_EQ(b.sensors.size(), 1u);
    EXPECT_FALSE(b.sensors[0].initialized);
    b.applyToChunk(s.chunk);
    EXPECT_FALSE(s.sensor->hasCalibration());

    s.sensor->setCalibration(adjusted);
    s.sensor->setFixedCalibration(true);
    CameraBlock c;
    c.loadChunk(s.chunk, {0, 1});
    c.sensors[0].calibration.f = 4000;
    c.sensors[0].covarianceParams = {0};
    c.sensors[0].covariance = {1.0};
    c.applyToChunk(s.chunk);
    EXPECT_DOUBLE_EQ(s.sensor->adjustedCalibration().f, 3300);
    EXPECT_FALSE(s.sensor->hasCovariance());
}

TEST(CameraBlockChunk, TwoPlaneRigGivesOneCameraAndTwoSensors) {
    auto chunk = Chunk::create();
    chunk->addFrame(0);
    auto master_sensor = addSensor(chunk);
    auto slave_sensor = addSensor(chunk);
    slave_sensor->setMaster(master_sensor);
    const matrix3x3<double> plane = rotationFromVector({0, 0.3, 0});
    slave_sensor->setPlaneRotation(plane);
    slave_sensor->setPlaneLocation({0.2, 0, 0});
    slave_sensor->setPlaneLocationFixed(false);
    auto master = chunk->addCamera(0, nullptr);
    master->setSensor(master_sensor);
    auto slave = chunk->addCamera(1, nullptr);
    slave->setSensor(slave_sensor);
    slave->setMaster(master);
    master->setTransform(cameraTransform(downward(0, 0), {0, 0, 10}));

    // The slave alone still brings its master's camera, with its pose.
    CameraBlock only_slave;
    only_slave.loadChunk(chunk, {1});
    ASSERT_EQ(only_slave.cameras.size(), 1u);
    EXPECT_EQ(only_slave.cameras[0].key, 0);
    EXPECT_TRUE(only_slave.cameras[0].aligned);
    ASSERT_EQ(only_slave.images.size(), 1u);
    EXPECT_EQ(only_slave.images[0].key, 1);

    CameraBlock b;
    b.loadChunk(chunk, {0, 1});
    ASSERT_EQ(b.cameras.size(), 1u);
    ASSERT_EQ(b.images.size(), 2u);
    ASSERT_EQ(b.sensors.size(), 2u);
    EXPECT_EQ(b.images[1].cameraIndex, 0u);
    EXPECT_EQ(b.antennas.size(), 1u);
    const SFM::Sensor& m = b.sensors[b.images[0].sensorIndex];
    EXPECT_TRUE(m.planeRotationFixed);
    EXPECT_TRUE(m.planeLocationFixed);
    EXPECT_EQ(m.planeRotation, matrix3x3<double>::identityMatrix());
    const SFM::Sensor& sl = b.sensors[b.images[1].sensorIndex];
    EXPECT_TRUE(sl.initialized);
    EXPECT_FALSE(sl.planeLocationFixed);
    EXPECT_DOUBLE_EQ(sl.planeLocation[0], 0.2);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(sl.planeRotation(r, c), plane(c, r), 1e-12);

    // Written back, the document's plane rotation is the block's transposed again.
    b.sensors[b.images[1].sensorIndex].planeLocation = {0.3, 0, 0};
    b.applyToChunk(chunk);
    EXPECT_DOUBLE_EQ(slave_sensor->planeLocation()[0], 0.3);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(slave_sensor->planeRotation()[i], plane[i], 1e-12);
}

TEST(CameraBlockChunk, AntennaOffsetRoundTripsThroughTheBlock) {
    SmallChunk s;
    Sensor::Antenna antenna = s.sensor->antenna();
    antenna.fixed = false;
    antenna.location = {0.1, 0.2, 0.3};
    antenna.rotation = {10, 5, -3};
    antenna.reference_location = {1, 2, 3};
    s.sensor->setAntenna(antenna);
    CameraBlock b;
    b.loadChunk(s.chunk, {0, 1});
    ASSERT_EQ(b.antennas.size(), 1u);
    // The camera's y and z axes point opposite to the antenna frame's.
    EXPECT_NEAR((b.antennas[0].location - vector3<double>(0.1, -0.2, -0.3)).norm(), 0, 1e-12);
    EXPECT_NEAR((b.antennas[0].referenceLocation - vector3<double>(1, -2, -3)).norm(), 0, 1e-12);
    EXPECT_FALSE(b.antennas[0].fixed);
    b.antennas[0].location = {0.5, -0.6, -0.7};
    b.applyToChunk(s.chunk);
    const Sensor::Antenna out = s.sensor->antenna();
    EXPECT_NEAR((out.location - vector3<double>(0.5, 0.6, 0.7)).norm(), 0, 1e-12);
    EXPECT_NEAR((out.rotation - vector3<double>(10, 5, -3)).norm(), 0, 1e-9);
    EXPECT_TRUE(out.has_location);
    EXPECT_EQ(out.reference_location, vector3<double>(1, 2, 3));
}

TEST(CameraBlockChunk, RollingShutterOnlyWithTheSensorsCorrection) {
    SmallChunk s;
    const RollingShutter motion(vector3<double>(0.01, 0, 0), vector3<double>(0, 0.2, 0));
    s.chunk->camera(0)->setRollingShutter(motion);
    CameraBlock off;
    off.loadChunk(s.chunk, {0});
    EXPECT_TRUE(off.images[0].rollingShutter.isZero());
    EXPECT_TRUE(off.images[0].rollingShutterFixed[0]);

    s.sensor->setRollingShutterEnabled(true);
    CameraBlock on;
    on.loadChunk(s.chunk, {0, 1});
    EXPECT_FALSE(on.images[0].rollingShutterFixed[0]);
    EXPECT_FALSE(on.images[0].rollingShutterFixed[1]);
    EXPECT_DOUBLE_EQ(on.images[0].rollingShutter.O[1], 0.2);
    on.images[0].rollingShutter = RollingShutter();
    on.images[1].rollingShutter = motion;
    on.applyToChunk(s.chunk);
    EXPECT_TRUE(s.chunk->camera(0)->rollingShutter().isZero());
    EXPECT_DOUBLE_EQ(s.chunk->camera(1)->rollingShutter().r[0], 0.01);
}

// A recorder that counts the progress reports it receives.
class CountingProgress : public ProgressCallback {
public:
    void progress(double percent) const override {
        ++reports;
        last = percent;
    }
    mutable int reports = 0;
    mutable double last = -1;
};

// Twelve nadir-ish photos over a 60 x 40 area with relief and 1,500 ground points, as a chunk
// with one frame whose tie points are the points' projections.
struct SceneChunk {
    explicit SceneChunk(std::uint64_t point_count = 1500) {
        chunk = Chunk::create();
        frame = chunk->addFrame(0);
        sensor = addSensor(chunk);
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> tilt(-0.2, 0.2);
        std::uniform_real_distribution<double> unit(0, 1);
        std::normal_distribution<double> noise(0, 0.3);
        for (int iy = 0; iy < 3; ++iy)
            for (int ix = 0; ix < 4; ++ix) {
                centres.push_back({10.0 + 12 * ix, 8.0 + 12 * iy, 45 + 2 * std::sin(ix + iy)});
                rotations.push_back(downward(tilt(rng), tilt(rng)));
            }
        for (std::size_t i = 0; i < centres.size(); ++i)
            chunk->addCamera(static_cast<int>(i), nullptr)->setSensor(sensor);
        Calibration k = sensor->calibration();
        std::vector<std::vector<PointCloud::Projection>> per_camera(centres.size());
        for (std::uint64_t p = 0; p < point_count; ++p) {
            const double x = unit(rng) * 60;
            const double y = unit(rng) * 40;
            const vector3<double> X(x, y, 6 * std::sin(x / 9) * std::cos(y / 7));
            points.push_back(X);
            for (std::size_t i = 0; i < centres.size(); ++i) {
                const vector3<double> q = rotations[i] * (X - centres[i]);
                if (q[2] <= 0) continue;
                const vector2<double> px = k.project(q);
                if (px[0] < 0 || px[0] > 4000 || px[1] < 0 || px[1] > 3000) continue;
                per_camera[i].push_back({static_cast<float>(px[0] + noise(rng)),
                                         static_cast<float>(px[1] + noise(rng)),
                                         0,
                                         static_cast<std::int32_t>(p)});
            }
        }
        cloud = makeCloud(point_count);
        for (std::size_t i = 0; i < centres.size(); ++i)
            setProjections(*cloud, static_cast<std::uint32_t>(i), per_camera[i]);
        frame->setPointCloud(cloud);
    }

    void alignToTruth(const std::set<std::uint32_t>& keys) {
        for (std::uint32_t k : keys)
            chunk->camera(static_cast<int>(k))
                ->setTransform(cameraTransform(rotations[k], centres[k]));
    }

    // The settings the alignment task derives from its default parameters.
    AlignmentSettings settings() const {
        AlignmentSettings s = defaultAlignmentSettings();
        initAlignmentSettings(chunk, AlignmentTaskParameters(), s);
        return s;
    }

    // A block of every photo with the chunk's tie points loaded.
    CameraBlock loadBlock() const {
        CameraBlock block;
        block.loadChunk(chunk, chunk->cameraKeys(0));
        block.loadTiePoints(chunk);
        return block;
    }

    // Worst distance of the aligned centres from the truth after the best similarity.
    double worstCentreError(std::size_t& aligned) const {
        std::vector<vector3<double>> found;
        std::vector<vector3<double>> truth;
        for (std::size_t i = 0; i < centres.size(); ++i) {
            auto c = chunk->camera(static_cast<int>(i));
            if (!c->hasTransform()) continue;
            found.push_back(c->center());
            truth.push_back(centres[i]);
        }
        aligned = found.size();
        matrix4x4<double> t;
        if (found.size() < 3 ||
            !absoluteOrientation(
                t, found.data(), truth.data(), found.size(), nullptr, true, nullptr))
            return std::numeric_limits<double>::infinity();
        double worst = 0;
        for (std::size_t i = 0; i < found.size(); ++i)
            worst = std::max(worst, (t.transformPoint(found[i]) - truth[i]).norm());
        return worst;
    }

    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<Frame> frame;
    std::shared_ptr<Sensor> sensor;
    std::shared_ptr<PointCloud> cloud;
    std::vector<vector3<double>> centres;
    std::vector<matrix3x3<double>> rotations;
    std::vector<vector3<double>> points;
};

TEST(AlignmentEntry, SettingsFromTheTaskAndThePhotoSize) {
    SceneChunk scene(10);
    AlignmentTaskParameters task;
    task.minImage = 50;
    AlignmentSettings settings = defaultAlignmentSettings();
    initAlignmentSettings(scene.chunk, task, settings);
    EXPECT_DOUBLE_EQ(settings.reprojectionThreshold, static_cast<double>(0.004f * 3500.0f));
    EXPECT_DOUBLE_EQ(settings.modelThreshold, static_cast<double>(3500.0f * 0.002f));
    EXPECT_DOUBLE_EQ(settings.ransacConfidence, static_cast<double>(0.99f));
    EXPECT_NE(settings.ransacConfidence, 0.99);
    EXPECT_NEAR(settings.minTriangulationAngle, 2 * M_PI / 180, 1e-7);
    EXPECT_EQ(settings.minPointObservations, 12u);  // fewer cameras than min_image
    EXPECT_EQ(settings.minPairInliers, 10u);
    EXPECT_EQ(settings.maxCameraAdditions, 3);  // untouched
    EXPECT_TRUE(settings.verbose);

    // A photo without a sensor does not turn the thresholds into NaN or infinity.
    scene.chunk->addCamera(99, nullptr);
    initAlignmentSettings(scene.chunk, task, settings);
    EXPECT_DOUBLE_EQ(settings.modelThreshold, static_cast<double>(3500.0f * 0.002f));
}

TEST(AlignmentEntry, ChunkWithoutUsableCamerasIsAnError) {
    auto chunk = Chunk::create();
    AlignmentSettings settings = defaultAlignmentSettings();
    EXPECT_THROW(initAlignmentSettings(chunk, AlignmentTaskParameters(), settings),
                 std::runtime_error);
    chunk->addCamera(0, nullptr);  // enabled, but without a sensor
    chunk->addCamera(1, nullptr)->setSensor(addSensor(chunk));
    chunk->camera(1)->setEnabled(false);
    EXPECT_THROW(initAlignmentSettings(chunk, AlignmentTaskParameters(), settings),
                 std::runtime_error);
    EXPECT_TRUE(std::isfinite(settings.modelThreshold));
}

TEST(AlignmentEntry, AlignsASyntheticChunkEndToEnd) {
    std::srand(3);
    SceneChunk scene(800);
    CameraBlock block = scene.loadBlock();
    CountingProgress progress;
    ASSERT_TRUE(block.alignCameras(scene.settings(), progress));
    EXPECT_GT(progress.reports, 0);
    block.applyToChunk(scene.chunk);
    block.applyPointsToChunk(scene.chunk);

    std::size_t aligned = 0;
    const double worst = scene.worstCentreError(aligned);
    EXPECT_EQ(aligned, 12u);
    EXPECT_LT(worst, 0.05);
    EXPECT_GT(scene.cloud->countValidPoints(), 600);
    EXPECT_TRUE(scene.chunk->meta()->contains("optimize/sigma0"));
}

TEST(AlignmentEntry, CancelledProgressAbortsTheAlignment) {
    SceneChunk scene(200);
    CameraBlock block = scene.loadBlock();
    class Cancelled : public ProgressCallback {
    public:
        void progress(double) const override { throw aborted(); }
    };
    EXPECT_THROW(block.alignCameras(scene.settings(), Cancelled()), aborted);
}

TEST(BlockMerge, AppendMapsBlocksIntoTheMergedFrame) {
    SceneChunk scene(10);
    scene.alignToTruth(scene.chunk->cameraKeys(0));
    CameraBlock a;
    a.loadChunk(scene.chunk, {0, 1, 2, 3, 4, 5});
    CameraBlock b;
    b.loadChunk(scene.chunk, {6, 7, 8, 9, 10, 11});
    b.sensors[0].planeLocation = {0.1, 0, 0};
    // Block b lives in its own frame: scale 2, turned and shifted.
    matrix4x4<double> s = matrix4x4<double>::identityMatrix();
    const matrix3x3<double> r = rotationFromVector({0.1, -0.2, 0.3});
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) s(i, j) = 2 * r(i, j);
    s(0, 3) = 5;
    s(1, 3) = -7;
    s(2, 3) = 1;
    b.transform(s);
    matrix4x4<double> back;
    s.inverse(back);

    CameraBlock merged;
    merged.appendBlock(a, matrix4x4<double>::identityMatrix());
    merged.appendBlock(b, back);
    ASSERT_EQ(merged.images.size(), 12u);
    ASSERT_EQ(merged.sensors.size(), 2u);
    EXPECT_EQ(merged.images[7].sensorIndex, 1u);
    EXPECT_EQ(merged.images[7].cameraIndex, 7u);
    EXPECT_EQ(merged.cameras[7].stationIndex, 7u);
    EXPECT_EQ(merged.cameras[7].antennaIndex, 1u);
    EXPECT_NEAR(merged.sensors[1].planeLocation[0], 0.05, 1e-12);
    for (std::size_t i = 0; i < 12; ++i) {
        const SFM::Camera& c = merged.cameras[i];
        EXPECT_NEAR((merged.stations[c.stationIndex].center - scene.centres[i]).norm(), 0, 1e-9);
        for (int k = 0; k < 9; ++k) EXPECT_NEAR(c.rotation[k], scene.rotations[i][k], 1e-9);
    }

    merged.mergeSensors();
    ASSERT_EQ(merged.sensors.size(), 1u);
    for (const SFM::Image& image : merged.images) EXPECT_EQ(image.sensorIndex, 0u);
    EXPECT_NEAR(merged.sensors[0].planeLocation[0], 0.025, 1e-12);
}

TEST(BlockMerge, SensorCopiesAreAveragedByTheirPhotos) {
    CameraBlock b;
    auto sensor = [](std::uint32_t key, double f, bool initialized) {
        SFM::Sensor s;
        s.key = key;
        s.calibration.f = f;
        s.calibration.brown.k1 = f / 1000;
        s.initialized = initialized;
        s.fitFlags = f > 1020 ? 2u : 1u;
        return s;
    };
    b.sensors = {sensor(4, 1000, true),
                 sensor(9, 500, true),  // no photos: dropped
                 sensor(4, 1040, true),
                 sensor(6, 700, false),
                 sensor(6, 710, true)};  // the initialised copy wins over the first
    b.cameras.resize(1);
    auto add = [&](std::uint64_t sensor_index, int n) {
        for (int i = 0; i < n; ++i) {
            SFM::Image image;
            image.sensorIndex = sensor_index;
            b.images.push_back(image);
        }
    };
    add(0, 30);
    add(2, 10);
    add(3, 1);
    add(4, 1);
    b.mergeSensors();
    ASSERT_EQ(b.sensors.size(), 2u);
    EXPECT_EQ(b.sensors[0].key, 4u);
    EXPECT_DOUBLE_EQ(b.sensors[0].calibration.f, 1010);
    EXPECT_DOUBLE_EQ(b.sensors[0].calibration.brown.k1, 1.01);
    EXPECT_EQ(b.sensors[0].fitFlags, 3u);
    EXPECT_EQ(b.sensors[1].key, 6u);
    EXPECT_DOUBLE_EQ(b.sensors[1].calibration.f, 710);
    for (std::size_t i = 0; i < 40; ++i) EXPECT_EQ(b.images[i].sensorIndex, 0u);
    EXPECT_EQ(b.images[40].sensorIndex, 1u);
    EXPECT_EQ(b.images[41].sensorIndex, 1u);
}

TEST(BlockMerge, TwoBlocksOfOneSceneAlignMerged) {
    std::srand(5);
    SceneChunk scene;
    scene.alignToTruth(scene.chunk->cameraKeys(0));
    CameraBlock a;
    a.loadChunk(scene.chunk, {0, 1, 2, 3, 4, 5, 6});
    CameraBlock b;
    b.loadChunk(scene.chunk, {5, 6, 7, 8, 9, 10, 11});
    matrix4x4<double> s = matrix4x4<double>::identityMatrix();
    s(0, 0) = s(1, 1) = s(2, 2) = 0.5;
    s(0, 3) = 3;
    b.transform(s);
    matrix4x4<double> back;
    s.inverse(back);

    // The photos both blocks hold are taken from the first block only.
    CameraBlock b_only;
    b_only.loadChunk(scene.chunk, {7, 8, 9, 10, 11});
    b_only.transform(s);
    CameraBlock merged;
    merged.appendBlock(a, matrix4x4<double>::identityMatrix());
    merged.appendBlock(b_only, back);
    merged.loadTiePoints(scene.chunk);
    const AlignmentSettings settings = scene.settings();
    CountingProgress progress;
    const std::pair<bool, double> result = merged.alignMerged(settings, progress);
    EXPECT_TRUE(result.first);
    EXPECT_GT(result.second, 0);
    EXPECT_LT(result.second, settings.modelThreshold);
    EXPECT_EQ(merged.sensors.size(), 1u);
    EXPECT_GE(progress.last, 80);
    merged.applyToChunk(scene.chunk);
    std::size_t aligned = 0;
    EXPECT_LT(scene.worstCentreError(aligned), 0.05);
    EXPECT_EQ(aligned, 12u);
}

TEST(BlockMerge, ErrorAtTheModelThresholdIsAFailure) {
    SceneChunk scene(400);
    scene.alignToTruth(scene.chunk->cameraKeys(0));
    CameraBlock merged;
    CameraBlock a;
    a.loadChunk(scene.chunk, scene.chunk->cameraKeys(0));
    merged.appendBlock(a, matrix4x4<double>::identityMatrix());
    merged.loadTiePoints(scene.chunk);
    AlignmentSettings settings = scene.settings();
    settings.modelThreshold = 1e-9;  // every tie point is filtered out
    const std::pair<bool, double> result = merged.alignMerged(settings, nullptr);
    EXPECT_FALSE(result.first);  // a block without tie points is no successful merge
    for (const SFM::Point& p : merged.points) EXPECT_FALSE(p.flags & SFM::kPointValid);
}

}  // namespace
}  // namespace quarvel
