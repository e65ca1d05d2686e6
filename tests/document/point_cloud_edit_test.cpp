#include "core/progress.h"
#include "document/chunk_object.h"
#include "document/pointcloud/point_cloud.h"
#include "support/cout_capture.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace quarvel {
namespace {

using Point = PointCloud::Point;
using Projection = PointCloud::Projection;
using Points = PointCloud::Points;
using Projections = PointCloud::Projections;
using Tracks = PointCloud::Tracks;

using test::CoutCapture;

// Counts the cloud's modification notifications.
struct Listener {
    explicit Listener(PointCloud& c) : cloud(&c) {
        FrameObject::modifiedSignal().connect(this, &Listener::onModified);
    }
    ~Listener() { FrameObject::modifiedSignal().disconnect(this); }
    void onModified(FrameObject* object, int) {
        if (object == cloud) ++count;
    }
    PointCloud* cloud;
    int count = 0;
};

std::shared_ptr<Tracks> greyTracks(uint64_t n) {
    auto tracks = std::make_shared<Tracks>();
    tracks->colors.resize(n, ChannelLayout(ChannelLayout::RGB), 2);
    for (uint64_t t = 0; t < n; ++t)
        for (int c = 0; c < 3; ++c) tracks->colors.setValue(t, c, static_cast<double>(t));
    return tracks;
}

std::shared_ptr<Points> pointsOf(const std::vector<uint32_t>& tracks, uint32_t flags = 1) {
    auto points = std::make_shared<Points>();
    for (uint32_t t : tracks) points->data.push_back({static_cast<float>(t), 0, 0, 1, flags, t});
    return points;
}

std::shared_ptr<Projections> projectionsOf(const std::vector<int32_t>& tracks,
                                           const std::vector<int32_t>& keypoints = {}) {
    auto list = std::make_shared<Projections>();
    for (size_t i = 0; i < tracks.size(); ++i)
        list->data.push_back(
            {1.0f * i, 2.0f * i, 0, tracks[i], keypoints.empty() ? -1 : keypoints[i]});
    return list;
}

std::vector<int32_t> trackIndices(const std::shared_ptr<Projections>& list) {
    std::vector<int32_t> out;
    if (list)
        for (const Projection& p : list->data) out.push_back(p.track);
    return out;
}

std::vector<uint32_t> trackIndices(const std::shared_ptr<Points>& list) {
    std::vector<uint32_t> out;
    if (list)
        for (const Point& p : list->data) out.push_back(p.track);
    return out;
}

matrix4x4<double> translation(double x, double y, double z) {
    matrix4x4<double> m;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) m(r, c) = r == c ? 1.0 : 0.0;
    m(0, 3) = x;
    m(1, 3) = y;
    m(2, 3) = z;
    return m;
}

TEST(PointCloudEdit, SettersMarkAndNotifyOnlyForChanges) {
    PointCloud cloud;
    Listener listener(cloud);
    auto points = pointsOf({0, 1, 2});
    points->data[1].flags = 3;
    points->data[2].flags = 2;  // selected but not valid: counts nowhere
    cloud.setPoints(points);
    EXPECT_EQ(listener.count, 1);
    EXPECT_EQ(cloud.validPointCount(), 2);
    EXPECT_EQ(cloud.selectedPointCount(), 1);

    cloud.setPoints(points);
    EXPECT_EQ(listener.count, 1);

    cloud.setPoints(nullptr);
    EXPECT_EQ(listener.count, 2);
    EXPECT_EQ(cloud.validPointCount(), 2);  // the cache keeps its value
    cloud.updateValidPointCount();
    EXPECT_EQ(cloud.validPointCount(), 0);

    auto list = projectionsOf({0});
    cloud.setProjections(5, list);
    cloud.setProjections(5, list);
    EXPECT_EQ(listener.count, 4);
    cloud.removeProjections(KeySet{1, 2});
    cloud.removeProjections(9u);
    EXPECT_EQ(listener.count, 4);
    cloud.removeProjections(5u);
    EXPECT_EQ(listener.count, 5);
    EXPECT_FALSE(cloud.hasProjections(5));
}

TEST(PointCloudEdit, RecordOperations) {
    std::vector<Point> points = {
        {0, 0, 0, 1, 1, 3}, {0, 0, 0, 1, 1, 0xFFFFFFFFu}, {0, 0, 0, 1, 1, 1}};
    PointCloud::sortPoints(points);
    EXPECT_EQ(points[0].track, 1u);
    EXPECT_EQ(points[2].track, 0xFFFFFFFFu);
    PointCloud::compactPoints(points);
    EXPECT_EQ(points.size(), 2u);
    std::vector<Projection> all_gone = {{0, 0, 0, -1, -1}, {0, 0, 0, -1, -1}};
    PointCloud::compactProjections(all_gone);
    EXPECT_TRUE(all_gone.empty());
}

TEST(PointCloudEdit, IndexRepairDropsOutOfRangeAndSharedTracks) {
    struct Case {
        const char* name;
        std::vector<int32_t> tracks;
        bool ok;
        std::vector<int32_t> repaired;
        uint64_t invalid, multiple;
    };
    const Case cases[] = {
        {"ordered", {0, 2, 4}, true, {0, 2, 4}, 0, 0},
        {"unsorted", {4, 0, 2}, false, {0, 2, 4}, 0, 0},
        {"out of range", {0, 5, 9}, false, {0}, 2, 0},
        {"shared", {1, 3, 1, 4}, false, {3, 4}, 0, 2},
        {"empty", {}, true, {}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto list = projectionsOf(c.tracks);
        EXPECT_EQ(PointCloud::checkProjectionIndices(list->data, 5), c.ok);
        uint64_t invalid = 0, multiple = 0;
        PointCloud::repairProjectionIndices(list->data, 5, invalid, multiple);
        PointCloud::compactProjections(list->data);
        EXPECT_EQ(trackIndices(list), c.repaired);
        EXPECT_EQ(invalid, c.invalid);
        EXPECT_EQ(multiple, c.multiple);
    }
}

TEST(PointCloudEdit, UpdateOutsideAFrameRepairsAndDropsWeakTracks) {
    PointCloud cloud;
    cloud.setTracks(greyTracks(4));
    // Track 1 has one projection only; track 3 has two points.
    cloud.setPoints(pointsOf({0, 1, 2, 3, 3}));
    cloud.setProjections(1, projectionsOf({0, 1, 2, 3}));
    cloud.setProjections(2, projectionsOf({3, 0, 2}));  // unsorted: repaired silently
    cloud.setProjections(3, projectionsOf({}));
    CoutCapture out;
    cloud.update(ProgressCallback());
    EXPECT_EQ(out.text(), "removed 2 multiple indices\ndisabled 3 points\nremoved 1 tracks\n");
    EXPECT_EQ(cloud.trackCount(), 3u);
    EXPECT_EQ(cloud.tracks()->colors.value(1, 0), 2.0);  // old track 2 moved down
    EXPECT_EQ(trackIndices(cloud.points()), (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(trackIndices(cloud.projectionsByKey(1, false)), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(trackIndices(cloud.projectionsByKey(2, false)), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_FALSE(cloud.hasProjections(3));
    // No aligned camera without a frame: every point is disabled.
    EXPECT_EQ(cloud.validPointCount(), 0);
}

TEST(PointCloudEdit, UpdateWithoutTracksClearsEverything) {
    PointCloud cloud;
    cloud.setTracks(nullptr);
    cloud.setPoints(pointsOf({0}));
    cloud.setProjections(1, projectionsOf({0}));
    CoutCapture out;
    cloud.update(ProgressCallback());
    EXPECT_EQ(out.text(), "no tracks in point cloud\n");
    EXPECT_TRUE(cloud.cameraKeys().empty());
    EXPECT_EQ(cloud.points(), nullptr);
}

TEST(PointCloudEdit, RemapCamerasMovesListsAndDropsUnmapped) {
    PointCloud cloud;
    auto a = projectionsOf({0}), b = projectionsOf({1}), c = projectionsOf({2});
    cloud.setProjections(1, a);
    cloud.setProjections(2, b);
    cloud.setProjections(3, c);
    cloud.remapCameras({{1, 10}, {2, 10}});
    EXPECT_EQ(cloud.cameraKeys(), (KeySet{10}));
    EXPECT_EQ(cloud.storedProjections(10), b);  // the larger old key wins
    cloud.remapCameras({});
    EXPECT_TRUE(cloud.cameraKeys().empty());
}

TEST(PointCloudEdit, RemoveTracksRenumbersEverything) {
    PointCloud cloud;
    cloud.setTracks(greyTracks(3));
    cloud.setPoints(pointsOf({0, 1, 2}));
    cloud.setProjections(1, projectionsOf({0, 1, 2}));
    cloud.setProjections(2, projectionsOf({0}));
    {
        CoutCapture out;
        cloud.removeTracks({1, 0});  // wrong length: nothing happens
        cloud.removeTracks({0, 0, 0});
        EXPECT_EQ(out.text(), "");
    }
    CoutCapture out;
    cloud.removeTracks({1, 0, 0});
    EXPECT_EQ(out.text(), "removed 1 tracks\n");
    EXPECT_EQ(cloud.trackCount(), 2u);
    EXPECT_EQ(cloud.tracks()->colors.value(0, 0), 1.0);
    EXPECT_EQ(trackIndices(cloud.points()), (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(trackIndices(cloud.projectionsByKey(1, false)), (std::vector<int32_t>{0, 1}));
    EXPECT_FALSE(cloud.hasProjections(2));
}

TEST(PointCloudEdit, RemoveSelectedAndInvalid) {
    PointCloud cloud;
    cloud.setTracks(greyTracks(4));
    auto points = pointsOf({0, 1, 2, 3});
    points->data[1].flags = 3;
    points->data[3].flags = 0;
    cloud.setPoints(points);
    cloud.setProjections(1, projectionsOf({0, 1, 2, 3}));
    CoutCapture out;
    cloud.removeSelectedTracks();
    EXPECT_EQ(trackIndices(cloud.points()), (std::vector<uint32_t>{0, 1, 2}));
    cloud.removeInvalidPoints();
    EXPECT_EQ(cloud.trackCount(), 2u);
    EXPECT_EQ(trackIndices(cloud.points()), (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(trackIndices(cloud.projectionsByKey(1, false)), (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(cloud.tracks()->colors.value(1, 2), 2.0);
}

TEST(PointCloudEdit, SubsetNumbersTracksInListOrder) {
    PointCloud source;
    source.setTracks(greyTracks(6));
    source.setPoints(pointsOf({2, 3, 5}));
    source.setProjections(4, projectionsOf({1, 2, 5}));
    source.setProjections(8, projectionsOf({0, 1}));
    const auto subset = PointCloud::subset(source, {5, 2});
    EXPECT_EQ(subset->trackCount(), 2u);
    EXPECT_EQ(subset->tracks()->colors.value(0, 0), 5.0);
    EXPECT_EQ(subset->tracks()->colors.value(1, 0), 2.0);
    EXPECT_EQ(trackIndices(subset->points()), (std::vector<uint32_t>{1, 0}));
    EXPECT_EQ(trackIndices(subset->projectionsByKey(4, false)), (std::vector<int32_t>{1, 0}));
    EXPECT_FALSE(subset->hasProjections(8));
    EXPECT_EQ(subset->validPointCount(), 2);
    EXPECT_THROW(PointCloud::subset(source, {1, 1}), std::invalid_argument);
    EXPECT_THROW(PointCloud::subset(source, {6}), std::invalid_argument);
}

TEST(PointCloudEdit, AppendShiftsTracksMovesPointsAndMarksTheDataForSaving) {
    PointCloud mine;
    mine.setTracks(greyTracks(5));
    auto my_points = pointsOf({0});
    mine.setPoints(my_points);
    // As after a save: the stored parts are written and unmodified.
    mine.tracks()->modified = false;
    my_points->modified = false;
    mine.setModified(false, 0);

    PointCloud theirs;
    theirs.setTracks(greyTracks(3));
    auto their_points = pointsOf({0, 1, 2});
    their_points->data[0] = {1, 2, 3, 1, 1, 0};
    their_points->data[1] = {3, 0, 4, 0, 1, 1};  // direction, length 5
    theirs.setPoints(their_points);
    theirs.setProjections(7, projectionsOf({0, 2}));

    mine.append(&theirs, translation(10, 20, 30));
    EXPECT_EQ(mine.trackCount(), 8u);
    EXPECT_EQ(trackIndices(mine.projectionsByKey(7, false)), (std::vector<int32_t>{5, 7}));
    const auto points = mine.points();
    EXPECT_EQ(points, my_points);  // extended in place
    EXPECT_EQ(trackIndices(points), (std::vector<uint32_t>{0, 5, 6, 7}));
    EXPECT_FLOAT_EQ(points->data[1].x, 11.0f);
    EXPECT_FLOAT_EQ(points->data[1].z, 33.0f);
    EXPECT_FLOAT_EQ(points->data[2].x, 0.6f);
    EXPECT_FLOAT_EQ(points->data[2].z, 0.8f);
    EXPECT_EQ(points->data[2].w, 0.0f);
    // The appended data must reach the next save, and the counts must include them.
    EXPECT_TRUE(mine.isModified());
    EXPECT_TRUE(points->modified);
    EXPECT_TRUE(mine.tracks()->modified);
    EXPECT_EQ(mine.validPointCount(), 4);

    PointCloud empty;
    empty.setTracks(nullptr);
    empty.append(&theirs, translation(0, 0, 0));
    EXPECT_EQ(empty.trackCount(), 3u);
    EXPECT_EQ(trackIndices(empty.points()), (std::vector<uint32_t>{0, 1, 2}));
}

TEST(PointCloudEdit, MergeJoinsTracksThatShareAKeypoint) {
    PointCloud cloud;
    cloud.setTracks(greyTracks(10));
    auto points = pointsOf({1, 2, 4, 9});
    points->data[0].flags = 0;  // invalid points never survive a merge
    cloud.setPoints(points);
    // Tracks 2 and 7 share keypoint 40 of camera 1, tracks 7 and 9 keypoint 12 of camera 2.
    cloud.setProjections(1, projectionsOf({2, 4, 7}, {40, 41, 40}));
    cloud.setProjections(2, projectionsOf({4, 7, 9}, {5, 12, 12}));
    cloud.merge(nullptr);
    // Tracks 2, 7, 9 become one; 10 tracks -> 8.
    EXPECT_EQ(cloud.trackCount(), 8u);
    EXPECT_EQ(cloud.tracks()->colors.value(2, 0), 2.0);  // the colour of track 2
    EXPECT_EQ(cloud.tracks()->colors.value(7, 0), 8.0);  // old track 8 after the join
    // Both camera lists saw two members of the joined track: both projections drop.
    EXPECT_EQ(trackIndices(cloud.projectionsByKey(1, false)), (std::vector<int32_t>{4}));
    EXPECT_EQ(trackIndices(cloud.projectionsByKey(2, false)), (std::vector<int32_t>{4}));
    // Tracks 2 and 9 both had valid points: the merged track keeps none.
    EXPECT_EQ(trackIndices(cloud.points()), (std::vector<uint32_t>{4}));
}

TEST(PointCloudEdit, MergeNeverJoinsOnMissingKeypoints) {
    PointCloud cloud;
    cloud.setTracks(greyTracks(3));
    cloud.setProjections(1, projectionsOf({0, 1, 2}));  // no keypoint indices
    cloud.setProjections(2, projectionsOf({0, 1, 2}));
    cloud.merge(nullptr);
    EXPECT_EQ(cloud.trackCount(), 3u);
    EXPECT_EQ(trackIndices(cloud.projectionsByKey(1, false)), (std::vector<int32_t>{0, 1, 2}));
}

}  // namespace
}  // namespace quarvel
