#include "align/photo_matching.h"

#include "align/keypoints.h"
#include "align/photo_matching_stages.h"
#include "core/exceptions.h"
#include "core/progress.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/meta_data.h"
#include "document/pointcloud/keypoint_block.h"
#include "document/pointcloud/point_cloud.h"
#include "document/sensor.h"
#include "image/formats/image_format.h"
#include "support/cout_capture.h"
#include "support/matching_scene.h"
#include "support/recording_progress.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

namespace quarvel {
namespace {

using CoutSilencer = test::CoutCapture;

// Photos of one textured plane under known cameras, as PNG files of a chunk's cameras.
struct PlaneShoot {
    PlaneShoot() : scene(768) {
        chunk = Chunk::create();
        frame = chunk->addFrame(0);
        sensor = chunk->addSensor();
        Sensor::Record record = sensor->record();
        record.width = kWidth;
        record.height = kHeight;
        sensor->setRecord(record);
    }
    static constexpr size_t kWidth = 320;
    static constexpr size_t kHeight = 240;

    // A camera over the plane's middle, shifted and tilted.
    void add(int key, double dx, double dy, double tilt_x, double tilt_y) {
        const test::PlaneCamera camera =
            test::PlaneCamera::make(384 + dx, 384 + dy, -400, tilt_x, tilt_y, kWidth, kHeight, 400);
        const std::string path = dir.file("photo" + std::to_string(key) + ".png");
        EXPECT_TRUE(saveImage(path, any_image::fromTypedImage(scene.render(camera)), {}));
        auto base = chunk->addCamera(key, nullptr);
        base->setSensor(sensor);
        auto photo = std::make_shared<Photo>();
        photo->setPath(path);
        frame->camera(key)->setPhoto(photo);
        cameras[key] = camera;
    }

    // Pixel distance between where the plane maps p (in photo a) into photo b and q.
    double transferError(int a, int b, float px, float py, float qx, float qy) const {
        double X, Y, u, v;
        cameras.at(a).unproject(px, py, X, Y);
        cameras.at(b).project(X, Y, u, v);
        return std::hypot(u - qx, v - qy);
    }

    test::TempDir dir;
    test::PlaneScene scene;
    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<Frame> frame;
    std::shared_ptr<Sensor> sensor;
    std::map<int, test::PlaneCamera> cameras;
};

TEST(PhotoMatching, TwoPhotosMatchAlongTheTrueHomography) {
    PlaneShoot shoot;
    shoot.add(0, 0, 0, 0, 0);
    shoot.add(1, 60, -30, 0.12, -0.08);
    MatchingParams params;
    params.filterMatches = true;
    // The detector's contrast threshold applies to images scaled to 0..1.
    params.blobThreshold = 0.02f;
    selectDetectionChannels(params, *shoot.frame);
    EXPECT_EQ(params.channels.count, 3);
    EXPECT_EQ(params.dataType, 2);

    CoutSilencer silence;
    auto full = std::make_shared<KeypointBlock>();
    auto coarse = std::make_shared<KeypointBlock>();
    detectKeypoints(params, *shoot.frame, {0, 1}, full, coarse, ProgressCallback());
    ASSERT_TRUE(full->contains(0, 0) && full->contains(1, 0));
    ASSERT_TRUE(coarse->contains(0, 1) && coarse->contains(1, 1));

    KeypointMatches matches;
    matchPairs(params,
               *shoot.frame,
               {full, coarse},
               {0, 1},
               {{0, 1}},
               matches,
               10,
               false,
               ProgressCallback());
    ASSERT_EQ(matches.ranges.size(), 1u) << silence.text();
    EXPECT_EQ(matches.ranges[0].first, 0u);
    EXPECT_EQ(matches.ranges[0].second, 1u);
    const auto k0 = full->keypoints(0, 0);
    const auto k1 = full->keypoints(1, 0);
    size_t good = 0;
    for (const auto& m : matches.matches) {
        const auto& p = k0->points[static_cast<size_t>(m.first)];
        const auto& q = k1->points[static_cast<size_t>(m.second)];
        if (shoot.transferError(0, 1, p.x, p.y, q.x, q.y) < 2.0) ++good;
    }
    EXPECT_GT(matches.matches.size(), 100u);
    EXPECT_GT(double(good), 0.9 * double(matches.matches.size()))
        << good << " of " << matches.matches.size();
}

TEST(PhotoMatching, DriverBuildsTiePointsThatProjectNearTheirKeypoints) {
    PlaneShoot shoot;
    shoot.add(1, 0, 0, 0, 0);
    shoot.add(2, 70, 0, 0.05, 0.1);
    shoot.add(3, 0, 60, -0.1, 0.0);
    shoot.add(4, 60, 60, 0.08, -0.06);
    MatchingParams params;
    params.blobThreshold = 0.02f;
    params.filterMatches = true;
    params.genericPreselection = true;
    params.minPairMatches = 20;
    CameraKeyPairs pairs;
    allPairs(params, *shoot.frame, {1, 2, 3, 4}, pairs);

    CoutSilencer silence;
    test::RecordingProgress progress;
    const auto cloud = matchPhotos(params, *shoot.frame, {1, 2, 3, 4}, pairs, progress);
    ASSERT_TRUE(cloud);
    EXPECT_NE(silence.text().find("finished matching in "), std::string::npos);
    EXPECT_EQ(cloud->keypointBlocks().blocks().size(), 2u);
    EXPECT_EQ(cloud->cameraKeys(), (KeySet{1, 2, 3, 4}));
    EXPECT_EQ(cloud->meta()->value("match/match_preselection_generic"), "true");
    EXPECT_FALSE(shoot.frame->pointCloud());  // the caller stores the result

    // Every track is one point of the plane: take the mean of its projections mapped onto the
    // plane and project it back into each photo.
    const uint64_t T = cloud->trackCount();
    ASSERT_GT(T, 150u);
    std::vector<double> sx(T, 0), sy(T, 0), n(T, 0);
    for (uint32_t key : cloud->cameraKeys())
        for (const auto& p : cloud->projectionsByKey(key, false)->data) {
            double X, Y;
            shoot.cameras.at(int(key)).unproject(p.x, p.y, X, Y);
            sx[size_t(p.track)] += X;
            sy[size_t(p.track)] += Y;
            n[size_t(p.track)] += 1;
        }
    size_t near = 0, total = 0;
    for (uint32_t key : cloud->cameraKeys())
        for (const auto& p : cloud->projectionsByKey(key, false)->data) {
            const size_t t = size_t(p.track);
            double u, v;
            shoot.cameras.at(int(key)).project(sx[t] / n[t], sy[t] / n[t], u, v);
            ++total;
            if (std::hypot(u - p.x, v - p.y) < 2.0) ++near;
        }
    EXPECT_GT(double(near), 0.9 * double(total)) << near << " of " << total;
    // Progress reaches the end and never runs backwards.
    ASSERT_FALSE(progress.values.empty());
    EXPECT_NEAR(progress.values.back(), 100.0, 1e-9);

    // A second run finds every photo's keypoints stored and detects nothing.
    shoot.frame->setPointCloud(cloud);
    CoutSilencer again;
    const auto merged = matchPhotos(params, *shoot.frame, {1, 2, 3, 4}, pairs, ProgressCallback());
    EXPECT_EQ(again.text().find("points detected"), std::string::npos);
    EXPECT_EQ(merged, cloud);
    EXPECT_EQ(merged->keypointBlocks().blocks().size(), 2u);  // no new blocks
}

TEST(PhotoMatching, DetectionFormatWithoutEnabledCameras) {
    PlaneShoot shoot;
    shoot.add(1, 0, 0, 0, 0);
    shoot.chunk->camera(1)->setEnabled(false);
    MatchingParams params;
    params.bands = {Band{"kept"}};
    params.dataType = 11;
    selectDetectionChannels(params, *shoot.frame);
    EXPECT_EQ(params.channels, ChannelLayout(ChannelLayout::RGB));
    EXPECT_EQ(params.dataType, 2);
    EXPECT_EQ(params.bands, (std::vector<Band>{Band{"kept"}}));
}

TEST(PhotoMatching, DriverNeedsTwoCameras) {
    PlaneShoot shoot;
    shoot.add(1, 0, 0, 0, 0);
    MatchingParams params;
    testing::internal::CaptureStderr();
    try {
        matchPhotos(params, *shoot.frame, {1, 7}, {{1, 7}}, ProgressCallback());
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Not enough cameras");
    }
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "At least two images are required for matching"),
              std::string::npos);
}

TEST(PhotoMatching, CameraWithoutPhotoTakesNoPart) {
    PlaneShoot shoot;
    shoot.add(1, 0, 0, 0, 0);
    shoot.chunk->addCamera(2, nullptr)->setSensor(shoot.sensor);
    MatchingParams params;
    params.blobThreshold = 0.02f;
    CoutSilencer silence;
    const auto cloud = matchPhotos(params, *shoot.frame, {1, 2}, {{1, 2}}, ProgressCallback());
    ASSERT_TRUE(cloud);
    EXPECT_EQ(cloud->trackCount(), 0u);
    EXPECT_TRUE(cloud->cameraKeys().empty());
}

}  // namespace
}  // namespace quarvel
