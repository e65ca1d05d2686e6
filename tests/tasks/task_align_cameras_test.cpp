#include "tasks/task_align_cameras.h"

#include "core/exceptions.h"
#include "core/file_utils.h"
#include "core/progress.h"
#include "core/rotation.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/meta_data.h"
#include "document/pointcloud/point_cloud.h"
#include "document/sensor.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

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

// Nine photos looking down on a gently curved surface from a 3 x 3 grid, with the exact
// projections of 600 surface points as tie points (one frame). Camera 99 has no sensor.
struct GridChunk {
    GridChunk() {
        chunk = Chunk::create();
        frame = chunk->addFrame(0);
        auto sensor = chunk->addSensor();
        sensor->setType(kCameraFrame);
        sensor->setResolution(4000, 3000);
        sensor->setFocalLength(35);
        sensor->setPixelSize(0.01, 0.01);
        const Calibration k = sensor->calibration();
        std::mt19937 rng(11);
        std::uniform_real_distribution<double> unit(0, 1);
        std::uniform_real_distribution<double> tilt(-0.15, 0.15);
        std::vector<vector3<double>> centres;
        std::vector<matrix3x3<double>> rotations;
        const matrix3x3<double> nadir(1, 0, 0, 0, -1, 0, 0, 0, -1);
        for (int iy = 0; iy < 3; ++iy)
            for (int ix = 0; ix < 3; ++ix) {
                centres.push_back({10.0 + 12 * ix, 8.0 + 12 * iy, 45});
                rotations.push_back(rotationFromVector({tilt(rng), tilt(rng), 0}) * nadir);
                chunk->addCamera(3 * iy + ix, nullptr)->setSensor(sensor);
            }
        chunk->addCamera(99, nullptr);
        const uint64_t point_count = 600;
        auto cloud = std::make_shared<PointCloud>();
        auto tracks = std::make_shared<PointCloud::Tracks>();
        tracks->colors.resize(point_count, ChannelLayout(ChannelLayout::RGB), 2);
        cloud->setTracks(tracks);
        std::vector<std::vector<PointCloud::Projection>> seen(centres.size());
        for (uint64_t p = 0; p < point_count; ++p) {
            const double x = unit(rng) * 44;
            const double y = unit(rng) * 40;
            const vector3<double> X(x, y, 4 * std::sin(x / 8) * std::cos(y / 6));
            for (size_t i = 0; i < centres.size(); ++i) {
                const vector3<double> q = rotations[i] * (X - centres[i]);
                if (q[2] <= 0) continue;
                const vector2<double> px = k.project(q);
                if (px[0] < 0 || px[0] > 4000 || px[1] < 0 || px[1] > 3000) continue;
                seen[i].push_back({float(px[0]), float(px[1]), 0, static_cast<int32_t>(p)});
            }
        }
        for (size_t i = 0; i < centres.size(); ++i) {
            auto list = std::make_shared<PointCloud::Projections>();
            list->data = seen[i];
            cloud->setProjections(static_cast<uint32_t>(i), list);
        }
        frame->setPointCloud(cloud);
    }

    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<Frame> frame;
};

TEST(TaskAlignCameras, AlignsASyntheticChunkAndRecordsTheRun) {
    GridChunk grid;
    TaskAlignCameras task;
    ASSERT_TRUE(task.isApplicableToChunk(grid.chunk));
    {
        QuietOutput quiet;
        task.runChunk(grid.chunk, ProgressCallback());
    }
    int aligned = 0;
    for (const auto& camera : grid.chunk->cameras(0))
        if (camera->hasTransform()) ++aligned;
    EXPECT_EQ(aligned, 9);
    EXPECT_FALSE(grid.chunk->camera(99)->hasTransform());
    ASSERT_NE(grid.chunk->meta(), nullptr);
    EXPECT_EQ(grid.chunk->meta()->value("align/adaptive_fitting"), "false");
    EXPECT_TRUE(grid.chunk->meta()->contains("align/duration"));
    EXPECT_GT(grid.frame->pointCloud()->countValidPoints(), 400);
}

TEST(TaskAlignCameras, ChunkWithoutTiePointsCannotBeAligned) {
    GridChunk grid;
    grid.frame->dropPointCloud();
    TaskAlignCameras task;
    QuietOutput quiet;
    try {
        task.alignLocally(grid.chunk, ProgressCallback());
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Can't align cameras");
    }
    EXPECT_FALSE(grid.chunk->meta() && grid.chunk->meta()->contains("align/duration"));
}

TEST(TaskAlignCameras, ApplicabilityAndBadParameters) {
    auto chunk = Chunk::create();
    TaskAlignCameras task;
    EXPECT_FALSE(task.isApplicableToChunk(nullptr));
    chunk->addCamera(0, nullptr);
    EXPECT_FALSE(task.isApplicableToChunk(chunk));
    chunk->addCamera(1, nullptr);
    EXPECT_TRUE(task.isApplicableToChunk(chunk));
    EXPECT_THROW(task.alignLocally(nullptr, ProgressCallback()), null_chunk);
    task.filter_threshold = std::nanf("");
    EXPECT_THROW(task.alignLocally(chunk, ProgressCallback()), std::runtime_error);
    task.filter_threshold = 0.004f;
    // Keys from a message that name no camera, or a camera without a sensor, align nothing.
    task.cameras = {5000, 0};
    try {
        task.alignLocally(chunk, ProgressCallback());
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "No cameras to align");
    }
    task.subtask = TaskAlignCamerasParams::Merge;
    EXPECT_THROW(task.runSubtaskChunk(chunk, ProgressCallback()), std::runtime_error);
}

TEST(TaskAlignCameras, CleanupRemovesOnlyItsOwnWorkFolder) {
    test::TempDir dir;
    const std::string chunk_folder = dir.file("project.files/0");
    for (const std::string& folder :
         {dir.file("project.files"), chunk_folder, chunk_folder + "/0", chunk_folder + "/align.1"})
        createDirectory(folder);
    std::ofstream(chunk_folder + "/0/frame.zip") << "frame";
    std::ofstream(chunk_folder + "/align.1/matches.dat") << "work";
    auto chunk = Chunk::create();
    chunk->setPath(chunk_folder + "/chunk.zip");

    // Values a crafted task message could carry.
    const std::vector<std::string> crafted = {
        chunk_folder,
        chunk_folder + "/0",
        chunk_folder + "/align/../0",
        chunk_folder + "/align.1/..",
        dir.file("project.files"),
        dir.file("elsewhere/align"),
        "align",
    };
    for (const std::string& value : crafted) {
        SCOPED_TRACE(value);
        TaskAlignCameras task;
        task.subtask = TaskAlignCamerasParams::Cleanup;
        task.cache_path = value;
        EXPECT_THROW(task.runSubtaskChunk(chunk, ProgressCallback()), std::runtime_error);
        EXPECT_TRUE(fileExists(chunk_folder + "/0/frame.zip"));
        EXPECT_TRUE(fileExists(chunk_folder + "/align.1/matches.dat"));
    }

    TaskAlignCameras task;
    task.subtask = TaskAlignCamerasParams::Cleanup;
    task.cache_path = chunk_folder + "/align.1";
    EXPECT_TRUE(task.isLastSubtask());
    EXPECT_EQ(task.blockFilePath(chunk, 2, 3), chunk_folder + "/align.1/blocks2_3.dat");
    task.runSubtaskChunk(chunk, ProgressCallback());
    EXPECT_FALSE(fileExists(chunk_folder + "/align.1"));
    EXPECT_TRUE(fileExists(chunk_folder + "/0/frame.zip"));
}

}  // namespace
}  // namespace quarvel
