#include "document/pointcloud/tie_point_thinning.h"

#include "core/exceptions.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/meta_data.h"
#include "document/pointcloud/matching_params.h"
#include "document/pointcloud/point_cloud.h"
#include "document/sensor.h"
#include "support/cout_capture.h"

#include <gtest/gtest.h>

#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace quarvel {
namespace {

using test::CoutCapture;

// Photos of 1600 x 1600 pixels, so a grid cell is 100 pixels wide.
struct Scene {
    explicit Scene(const std::vector<int>& keys, uint64_t size = 1600) {
        chunk = Chunk::create();
        frame = chunk->addFrame(0);
        for (int key : keys) {
            auto camera = chunk->addCamera(key, nullptr);
            auto sensor = chunk->addSensor();
            Sensor::Record record = sensor->record();
            record.width = record.height = size;
            sensor->setRecord(record);
            camera->setSensor(sensor);
        }
        cloud = std::make_shared<PointCloud>();
    }
    // Track t seen by camera key at (x, y) with a keypoint size.
    void see(uint32_t key, int32_t track, float x, float y, float size = 1.0f) {
        auto& list = lists[key];
        if (!list) list = std::make_shared<PointCloud::Projections>();
        list->data.push_back({x, y, size, track, static_cast<int32_t>(list->data.size())});
        tracks = std::max(tracks, track + 1);
    }
    std::shared_ptr<PointCloud> build() {
        auto colors = std::make_shared<PointCloud::Tracks>();
        colors->colors.resize(static_cast<uint64_t>(tracks), ChannelLayout(ChannelLayout::RGB), 2);
        for (int t = 0; t < tracks; ++t) colors->colors.setValue(t, 0, t);
        cloud->setTracks(colors);
        for (auto& entry : lists) cloud->setProjections(entry.first, entry.second);
        return cloud;
    }
    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<Frame> frame;
    std::shared_ptr<PointCloud> cloud;
    std::map<uint32_t, std::shared_ptr<PointCloud::Projections>> lists;
    int tracks = 0;
};

// The red values of the kept tracks, which carry the original track numbers.
std::set<int> keptTracks(const std::shared_ptr<PointCloud>& cloud) {
    std::set<int> out;
    const auto tracks = cloud->tracks();
    for (uint64_t t = 0; t < tracks->colors.size(); ++t)
        out.insert(static_cast<int>(tracks->colors.value(t, 0)));
    return out;
}

TEST(ThinTiePoints, OneCellKeepsTheHeaviestTracks) {
    Scene scene({1});
    // Ten tracks in one cell; smaller keypoints weigh more.
    for (int t = 0; t < 10; ++t) scene.see(1, t, 10.0f + t, 10.0f, 1.0f + t);
    CoutCapture capture;
    auto thin = thinTiePoints(*scene.frame, scene.build(), 4);
    EXPECT_EQ(keptTracks(thin), (std::set<int>{0, 1, 2, 3}));
    EXPECT_EQ(capture.text().rfind("selected 4 tracks out of 10 in ", 0), 0u) << capture.text();
    EXPECT_EQ(scene.cloud->trackCount(), 10u);  // the source is not changed
}

TEST(ThinTiePoints, EvenSpreadDropsTheRemainder) {
    Scene scene({1});
    int t = 0;
    for (int cell = 0; cell < 4; ++cell)
        for (int k = 0; k < 10; ++k) scene.see(1, t++, 50.0f + 100.0f * cell, 50.0f + k);
    CoutCapture capture;
    // 10 over 4 cells: 2 each, the remainder of the division is dropped.
    EXPECT_EQ(thinTiePoints(*scene.frame, scene.build(), 10)->trackCount(), 8u);
}

TEST(ThinTiePoints, Limits) {
    struct Case {
        const char* name;
        int limit;
        std::set<int> kept;
    };
    const Case cases[] = {
        {"limit above every photo's projections", 1000, {0, 1, 2, 3, 4}},
        {"negative limit keeps every candidate", -1, {0, 1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene({1, 2, 3});
        scene.see(1, 0, 10, 10);
        scene.see(1, 1, 10, 10);
        scene.see(2, 1, 700, 900);
        scene.see(2, 2, 1599.9f, 1599.9f);
        scene.see(2, 3, -0.5f, 3);  // truncates into the first column
        scene.see(3, 4, 3, 3);
        scene.see(3, 5, 1600, 10);  // column 16: outside the grid
        scene.see(3, 6, std::nanf(""), 10);
        scene.see(9, 7, 5, 5);  // a camera the frame does not have
        CoutCapture capture;
        EXPECT_EQ(keptTracks(thinTiePoints(*scene.frame, scene.build(), c.limit)), c.kept);
    }
}

TEST(ThinTiePoints, TracksChosenEarlierFillCellsOfLaterPhotos) {
    Scene scene({1, 2});
    // Photo 1 (fewer projections) chooses first and keeps track 0; in photo 2 track 0 already
    // fills the one place of its cell, so the heavier track 1 beside it is not taken.
    scene.see(1, 0, 10, 10);
    scene.see(2, 0, 10, 10);
    scene.see(2, 1, 20, 20, 0.1f);
    scene.see(2, 2, 900, 900);
    CoutCapture capture;
    // Limit 2 in photo 2: two non-empty cells, level 1 each.
    EXPECT_EQ(keptTracks(thinTiePoints(*scene.frame, scene.build(), 2)), (std::set<int>{0, 2}));
}

TEST(ThinTiePoints, PhotosOfUnknownSizeAndMissingClouds) {
    Scene scene({1}, 0);
    scene.see(1, 0, 10, 10);
    CoutCapture capture;
    EXPECT_EQ(thinTiePoints(*scene.frame, scene.build(), 5)->trackCount(), 0u);
    try {
        thinTiePoints(*scene.frame, nullptr, 5);
        ADD_FAILURE() << "no exception";
    } catch (const null_point_cloud& e) {
        EXPECT_STREQ(e.what(), "Null point cloud");
    }
}

TEST(FinishTiePoints, ReportsRecordsSettingsAndThins) {
    Scene scene({1, 2});
    for (int t = 0; t < 6; ++t) {
        scene.see(1, t, 10.0f + t, 10);
        scene.see(2, t, 10.0f + t, 10);
    }
    MatchingParams params;
    params.downscale = 2;
    params.genericPreselection = true;
    params.keypointLimit = 40000;
    params.tiepointLimit = 3;
    std::shared_ptr<PointCloud> cloud = scene.build();
    CoutCapture capture;
    finishTiePoints(params, *scene.frame, cloud);
    EXPECT_NE(capture.text().find("generated 6 tie points, 2 average projections"),
              std::string::npos)
        << capture.text();
    EXPECT_NE(cloud, scene.cloud);
    EXPECT_EQ(cloud->trackCount(), 3u);
    const auto meta = cloud->meta();
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->value("match/match_downscale"), "2");
    EXPECT_EQ(meta->value("match/match_preselection_generic"), "true");
    EXPECT_EQ(meta->value("match/match_point_limit"), "40000");
    EXPECT_EQ(meta->value("match/match_tiepoint_limit"), "3");
}

TEST(FinishTiePoints, EmptyCloudReportsZeroAverage) {
    Scene scene({1});
    std::shared_ptr<PointCloud> cloud = scene.build();
    CoutCapture capture;
    finishTiePoints(MatchingParams(), *scene.frame, cloud);
    EXPECT_NE(capture.text().find("generated 0 tie points, 0 average projections"),
              std::string::npos)
        << capture.text();
    EXPECT_EQ(cloud, scene.cloud);
}

}  // namespace
}  // namespace quarvel
