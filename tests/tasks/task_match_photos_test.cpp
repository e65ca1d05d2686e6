#include "tasks/task_match_photos.h"

#include "core/exceptions.h"
#include "core/progress.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/meta_data.h"
#include "document/pointcloud/point_cloud.h"
#include "document/sensor.h"
#include "image/formats/image_format.h"
#include "support/matching_scene.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

namespace quarvel {
namespace {

class QuietOutput {
public:
    QuietOutput() : old_(std::cout.rdbuf(text_.rdbuf())) {}
    ~QuietOutput() { std::cout.rdbuf(old_); }
    QuietOutput(const QuietOutput&) = delete;
    QuietOutput& operator=(const QuietOutput&) = delete;

private:
    std::ostringstream text_;
    std::streambuf* old_;
};

// Rendered photos of one textured plane, as the cameras of a chunk with one frame.
struct PlanePhotos {
    PlanePhotos() : scene(768) {
        chunk = Chunk::create();
        frame = chunk->addFrame(0);
        sensor = chunk->addSensor();
        Sensor::Record record = sensor->record();
        record.width = 320;
        record.height = 240;
        sensor->setRecord(record);
    }

    void add(int key, double dx, double dy, double tilt_x, double tilt_y) {
        const auto camera =
            test::PlaneCamera::make(384 + dx, 384 + dy, -400, tilt_x, tilt_y, 320, 240, 400);
        const std::string path = dir.file("photo" + std::to_string(key) + ".png");
        EXPECT_TRUE(saveImage(path, any_image::fromTypedImage(scene.render(camera)), {}));
        chunk->addCamera(key, nullptr)->setSensor(sensor);
        auto photo = std::make_shared<Photo>();
        photo->setPath(path);
        frame->camera(key)->setPhoto(photo);
    }

    test::TempDir dir;
    test::PlaneScene scene;
    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<Frame> frame;
    std::shared_ptr<Sensor> sensor;
};

// A tie-point cloud the tests recognise: one track seen by cameras 0 and 1.
std::shared_ptr<PointCloud> markerCloud() {
    auto cloud = std::make_shared<PointCloud>();
    auto tracks = std::make_shared<PointCloud::Tracks>();
    tracks->colors.resize(1, ChannelLayout(ChannelLayout::RGB), 2);
    cloud->setTracks(tracks);
    for (uint32_t camera : {0u, 1u}) {
        auto list = std::make_shared<PointCloud::Projections>();
        list->data.push_back({10, 20, 1, 0});
        cloud->setProjections(camera, list);
    }
    auto meta = std::make_shared<MetaData>();
    meta->setValue("test/marker", "old");
    cloud->setMeta(meta);
    return cloud;
}

TaskMatchPhotos fastTask() {
    TaskMatchPhotos task;
    task.blob_threshold = 0.02f;
    task.preselection_generic = false;
    task.preselection_reference = false;
    return task;
}

TEST(TaskMatchPhotos, MatchesRenderedPhotosIntoANewCloud) {
    PlanePhotos photos;
    photos.add(0, 0, 0, 0, 0);
    photos.add(1, 50, -20, 0.1, -0.05);
    photos.add(2, -40, 30, -0.08, 0.06);
    photos.frame->setPointCloud(markerCloud());
    TaskMatchPhotos task = fastTask();
    ASSERT_TRUE(task.isApplicableToChunk(photos.chunk));
    {
        QuietOutput quiet;
        task.runChunk(photos.chunk, ProgressCallback());
    }
    const auto cloud = photos.frame->pointCloud();
    ASSERT_NE(cloud, nullptr);
    ASSERT_NE(cloud->meta(), nullptr);
    EXPECT_FALSE(cloud->meta()->contains("test/marker"));
    EXPECT_TRUE(cloud->meta()->contains("match/duration"));
    // No camera has a reference location and the frame has no masks.
    EXPECT_FALSE(cloud->meta()->contains("match/match_preselection_reference"));
    EXPECT_FALSE(cloud->meta()->contains("match/match_filter_mask"));
    EXPECT_EQ(cloud->cameraKeys(), (KeySet{0, 1, 2}));
    EXPECT_TRUE(cloud->keypointBlocks().empty());
}

TEST(TaskMatchPhotos, FailedMatchingKeepsTheOldTiePoints) {
    PlanePhotos photos;
    photos.add(0, 0, 0, 0, 0);
    photos.add(1, 50, -20, 0.1, -0.05);
    const auto old = markerCloud();
    photos.frame->setPointCloud(old);
    class Cancel : public ProgressCallback {
    public:
        void progress(double) const override { throw aborted(); }
    };
    TaskMatchPhotos task = fastTask();
    ASSERT_TRUE(task.reset_matches);
    QuietOutput quiet;
    EXPECT_THROW(task.matchLocally(photos.frame, Cancel()), aborted);
    EXPECT_EQ(photos.frame->pointCloud(), old);
}

TEST(TaskMatchPhotos, ResumingWithoutKeypointsChangesNothing) {
    PlanePhotos photos;
    photos.add(0, 0, 0, 0, 0);
    photos.add(1, 50, -20, 0.1, -0.05);
    photos.add(2, -40, 30, -0.08, 0.06);
    const auto old = markerCloud();
    photos.frame->setPointCloud(old);
    TaskMatchPhotos task = fastTask();
    task.reset_matches = false;
    testing::internal::CaptureStderr();
    task.matchLocally(photos.frame, ProgressCallback());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Warning: Can't resume matching without keypoints\n");
    EXPECT_EQ(photos.frame->pointCloud(), old);
}

TEST(TaskMatchPhotos, RefusesFramesItCannotMatch) {
    PlanePhotos photos;
    photos.add(0, 0, 0, 0, 0);
    TaskMatchPhotos task = fastTask();
    EXPECT_FALSE(task.isApplicableToChunk(photos.chunk));
    EXPECT_FALSE(task.isApplicableToFrame(photos.frame));
    EXPECT_FALSE(task.isApplicableToChunk(nullptr));
    try {
        task.matchLocally(photos.frame, ProgressCallback());
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Not enough cameras");
    }
    EXPECT_THROW(task.matchLocally(nullptr, ProgressCallback()), null_frame);
    photos.add(1, 50, -20, 0.1, -0.05);
    task.subtask = TaskMatchPhotosParams::Detect;
    try {
        task.runSubtaskFrame(photos.frame, ProgressCallback());
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unsupported subtask");
    }
    task.subtask = TaskMatchPhotosParams::None;
    task.keypoint_limit = -5;  // as a damaged batch file might carry it
    EXPECT_THROW(task.matchLocally(photos.frame, ProgressCallback()), std::runtime_error);
    EXPECT_FALSE(photos.frame->hasPointCloud());
}

}  // namespace
}  // namespace quarvel
