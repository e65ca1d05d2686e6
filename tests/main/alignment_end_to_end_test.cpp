// Real aerial photos through the whole alignment pipeline as the program runs it: add the photos,
// match them, align the cameras, save the chunk as a project and open it again. The photos are
// the brighton_beach set of the shared data folder (18 nadir photos of a DJI FC300S with GPS in
// Exif); without them the test is skipped.

#include "core/progress.h"
#include "crs/coordinate_system.h"
#include "document/asset_makers.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/pointcloud/point_cloud.h"
#include "document/sensor.h"
#include "document/workspace.h"
#include "project/project_file.h"
#include "project/project_io.h"
#include "support/shared_data.h"
#include "support/temp_dir.h"
#include "tasks/task_add_photos.h"
#include "tasks/task_align_cameras.h"
#include "tasks/task_match_photos.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quarvel {
namespace {

std::string dataFolder() {
    return test::sharedDataFolder();
}

std::vector<std::string> beachPhotos() {
    std::vector<std::string> photos;
    std::error_code error;
    const std::filesystem::path folder = dataFolder() + "/brighton_beach";
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::string extension = entry.path().extension().string();
        std::transform(extension.begin(), extension.end(), extension.begin(), [](char c) {
            return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        });
        if (entry.is_regular_file() && extension == ".jpg") photos.push_back(entry.path());
    }
    std::sort(photos.begin(), photos.end());
    return photos;
}

// High accuracy: keypoints are found on the full-resolution photos. Medium (half resolution) ran
// in about 80 % of the time but its tie points reprojected with a mean error of 0.72 px, above
// the 0.6 px asked for. The keypoint limit is well below the default of 40000, which took three
// times the processor time for no better result (mean error 0.54 px against 0.49 px here, camera
// centres 0.58 m from GPS either way).
constexpr int32_t kMatchingDownscale = 1;
constexpr int32_t kKeypointLimit = 12000;

struct ReprojectionFigures {
    double mean = 0;  // mean length of the residual vectors, pixels
    double rms = 0;
    uint64_t count = 0;
};

// Residuals of every valid tie point in every aligned camera that observes it, in pixels of the
// full-resolution photo.
ReprojectionFigures reprojectionFigures(const Chunk& chunk) {
    ReprojectionFigures figures;
    const auto cloud = chunk.frameAt(0)->pointCloud();
    if (!cloud) return figures;
    const auto points = cloud->points();
    std::vector<int64_t> point_of_track(cloud->trackCount(), -1);
    for (size_t i = 0; i < points->data.size(); ++i) {
        const PointCloud::Point& p = points->data[i];
        if ((p.flags & 1) && p.track < point_of_track.size())
            point_of_track[p.track] = static_cast<int64_t>(i);
    }
    double sum = 0;
    double sum_squares = 0;
    for (const auto& camera : chunk.cameras(0)) {
        if (!camera->hasTransform()) continue;
        const auto projections =
            cloud->projectionsByKey(static_cast<uint32_t>(camera->key()), false);
        if (!projections) continue;
        const CameraTransform view = camera->cameraTransform();
        for (const PointCloud::Projection& q : projections->data) {
            if (q.track < 0 || static_cast<uint64_t>(q.track) >= point_of_track.size()) continue;
            const int64_t index = point_of_track[static_cast<size_t>(q.track)];
            if (index < 0) continue;
            const PointCloud::Point& p = points->data[static_cast<size_t>(index)];
            const vector2<double> e =
                view.reprojectionError(vector4<double>(p.x, p.y, p.z, p.w), {q.x, q.y});
            const double length = std::sqrt(e[0] * e[0] + e[1] * e[1]);
            sum += length;
            sum_squares += length * length;
            ++figures.count;
        }
    }
    if (figures.count > 0) {
        figures.mean = sum / double(figures.count);
        figures.rms = std::sqrt(sum_squares / double(figures.count));
    }
    return figures;
}

struct GpsFigures {
    double horizontal_rms = 0;  // metres, east and north together
    double vertical_rms = 0;
    double rms = 0;
    uint64_t count = 0;
};

// Aligned camera centres, carried into the world by the chunk transform, against the GPS
// positions of the photos, both in east-north-up metres about the mean GPS position.
GpsFigures gpsFigures(const Chunk& chunk) {
    GpsFigures figures;
    const CoordinateSystem crs = chunk.cameraCrs();
    const CoordinateSystem world = chunk.worldCrs();
    const matrix4x4<double> chunk_to_world = chunk.transform().matrix();
    std::vector<vector3<double>> gps;
    std::vector<vector3<double>> centres;
    for (const auto& camera : chunk.cameras(0)) {
        const CameraBase::Reference reference = camera->reference();
        if (!camera->hasTransform() || !reference.location_set) continue;
        gps.push_back(CoordinateSystem::transform(reference.location, crs, world));
        centres.push_back(
            chunk_to_world.transformPoint(camera->transform().transformPoint({0, 0, 0})));
    }
    if (gps.empty()) return figures;
    vector3<double> origin;
    for (const auto& g : gps) origin += g * (1.0 / double(gps.size()));
    // Rows of the local frame's rotation are the east, north and up axes in geocentric terms.
    const matrix3x3<double> enu = crs.localFrame(origin, false).rotation();
    double horizontal = 0;
    double vertical = 0;
    for (size_t i = 0; i < gps.size(); ++i) {
        const vector3<double> d = enu * (centres[i] - gps[i]);
        horizontal += d[0] * d[0] + d[1] * d[1];
        vertical += d[2] * d[2];
    }
    figures.count = gps.size();
    figures.horizontal_rms = std::sqrt(horizontal / double(gps.size()));
    figures.vertical_rms = std::sqrt(vertical / double(gps.size()));
    figures.rms = std::sqrt((horizontal + vertical) / double(gps.size()));
    return figures;
}

void expectSameCameras(const Chunk& saved, const Chunk& opened) {
    const auto before = saved.cameras(0);
    const auto after = opened.cameras(0);
    ASSERT_EQ(before.size(), after.size());
    for (size_t i = 0; i < before.size(); ++i) {
        const auto& a = before[i];
        const auto& b = after[i];
        SCOPED_TRACE(a->label());
        EXPECT_EQ(a->key(), b->key());
        EXPECT_EQ(a->label(), b->label());
        ASSERT_EQ(a->hasTransform(), b->hasTransform());
        const matrix4x4<double> ta = a->transform();
        const matrix4x4<double> tb = b->transform();
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) EXPECT_NEAR(ta(r, c), tb(r, c), 1e-9);
        const CameraBase::Reference ra = a->reference();
        const CameraBase::Reference rb = b->reference();
        EXPECT_EQ(ra.location_set, rb.location_set);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(ra.location[k], rb.location[k], 1e-9);
        ASSERT_TRUE(a->sensor() && b->sensor());
        EXPECT_EQ(a->sensor()->key(), b->sensor()->key());
        const Calibration ka = a->sensor()->calibration();
        const Calibration kb = b->sensor()->calibration();
        for (unsigned p = 0; p < Calibration::kParameterCount; ++p)
            EXPECT_NEAR(ka.parameter(p), kb.parameter(p), 1e-9 * std::max(1.0, ka.f))
                << Calibration::parameterName(p);
    }
    EXPECT_TRUE(saved.crs() == opened.crs());
    const matrix4x4<double> ma = saved.transform().matrix();
    const matrix4x4<double> mb = opened.transform().matrix();
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(ma(r, c), mb(r, c), 1e-9 * std::max(1.0, std::fabs(ma(r, c))));
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(AlignmentEndToEnd, BrightonBeachAlignsCloseToItsGps) {
    const std::vector<std::string> photos = beachPhotos();
    if (photos.empty())
        GTEST_SKIP() << "No photos in " << dataFolder()
                     << "/brighton_beach; set QUARVEL_DATA_DIR to the shared data folder";
    ASSERT_EQ(photos.size(), 18u);
    installProjectIo();
    registerAssetMakers();

    auto document = std::make_shared<Workspace>();
    auto chunk = document->addChunk();
    const ProgressCallback progress;
    auto start = std::chrono::steady_clock::now();
    TaskAddPhotos add;
    add.filenames = photos;
    add.runChunk(chunk, progress);
    const double add_seconds = secondsSince(start);
    ASSERT_EQ(chunk->cameraCount(0), 18u);

    start = std::chrono::steady_clock::now();
    TaskMatchPhotos match;
    match.downscale = kMatchingDownscale;
    match.keypoint_limit = kKeypointLimit;
    match.runChunk(chunk, progress);
    const double match_seconds = secondsSince(start);

    start = std::chrono::steady_clock::now();
    TaskAlignCameras align;
    align.runChunk(chunk, progress);
    const double align_seconds = secondsSince(start);

    uint64_t aligned = 0;
    for (const auto& camera : chunk->cameras(0))
        if (camera->hasTransform()) ++aligned;
    EXPECT_EQ(aligned, 18u);

    const ReprojectionFigures reprojection = reprojectionFigures(*chunk);
    const GpsFigures gps = gpsFigures(*chunk);
    std::cout << "add " << add_seconds << " s, match " << match_seconds << " s, align "
              << align_seconds << " s\n"
              << "reprojection error: mean " << reprojection.mean << " px, rms " << reprojection.rms
              << " px over " << reprojection.count << " projections\n"
              << "camera centres against GPS: rms " << gps.rms << " m, horizontal "
              << gps.horizontal_rms << " m, vertical " << gps.vertical_rms << " m over "
              << gps.count << " cameras" << std::endl;
    EXPECT_GT(reprojection.count, 10000u);
    EXPECT_LT(reprojection.mean, 0.6);
    EXPECT_EQ(gps.count, 18u);
    EXPECT_LT(gps.rms, 1.0);

    test::TempDir dir;
    const std::string project = dir.file("beach.qvx");
    ASSERT_NE(saveProjectCopy(*document, project, progress), nullptr);
    auto opened = std::make_shared<Workspace>();
    ASSERT_TRUE(openProject(*opened, project));
    const auto reopened = opened->chunk(chunk->key());
    ASSERT_NE(reopened, nullptr);
    expectSameCameras(*chunk, *reopened);
}

}  // namespace
}  // namespace quarvel
