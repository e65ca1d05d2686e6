#include "tasks/structure_builder.h"

#include "core/progress.h"
#include "core/rotation.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/chunk_transform.h"
#include "document/frame.h"
#include "document/group.h"
#include "document/pointcloud/point_cloud.h"
#include "document/sensor.h"
#include "support/recording_progress.h"
#include "support/synthetic_chunk.h"
#include "tasks/quiet_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <stdexcept>
#include <vector>

namespace quarvel {
namespace {

using test::QuietOutput;

StructureBuilder builderFor(int mode) {
    StructureBuilder b;
    b.mode = mode;
    b.filterThreshold = 14;
    b.modelThreshold = 7;
    b.angleThreshold = 2;
    b.sigmaFactor = 3;
    b.minInliers = 10;
    b.confidence = 0.99f;
    b.minImages = 2;
    b.sigmaFiltering = true;
    b.adaptiveFitting = false;
    return b;
}

std::set<std::uint32_t> keysOf(const std::shared_ptr<Chunk>& chunk) {
    return chunk->cameraKeys(0);
}

// Projections of (track, camera key) pairs as one frame's tie-point cloud.
std::shared_ptr<PointCloud> cloudOf(const std::vector<std::pair<int, std::uint32_t>>& seen,
                                    std::uint32_t cameras) {
    auto cloud = std::make_shared<PointCloud>();
    auto tracks = std::make_shared<PointCloud::Tracks>();
    tracks->colors.resize(8, ChannelLayout(ChannelLayout::RGB), 2);
    cloud->setTracks(tracks);
    for (std::uint32_t c = 0; c < cameras; ++c) {
        auto list = std::make_shared<PointCloud::Projections>();
        for (const auto& s : seen)
            if (s.second == c) list->data.push_back({1, 1, 0, s.first});
        if (!list->data.empty()) cloud->setProjections(c, list);
    }
    return cloud;
}

TEST(StructureBuilder, MatchCountsPairProjectionsPerTrackAndAddFrames) {
    auto chunk = Chunk::create();
    auto f0 = chunk->addFrame(0);
    auto f1 = chunk->addFrame(1);
    for (int k = 0; k < 3; ++k) chunk->addCamera(k, nullptr);
    // Track 0: camera 0 twice and camera 1 once; track 1: all three cameras.
    const std::vector<std::pair<int, std::uint32_t>> seen = {
        {0, 0}, {0, 0}, {0, 1}, {1, 0}, {1, 1}, {1, 2}};
    f0->setPointCloud(cloudOf(seen, 3));
    QuietOutput quiet;
    CameraMatchCounts counts;
    StructureBuilder builder = builderFor(2);
    builder.countCameraMatches(chunk, keysOf(chunk), counts);
    EXPECT_EQ(counts, (CameraMatchCounts{{{0, 1}, 3}, {{0, 2}, 1}, {{1, 2}, 1}}));

    f1->setPointCloud(cloudOf(seen, 3));
    builder.countCameraMatches(chunk, keysOf(chunk), counts);
    EXPECT_EQ(counts, (CameraMatchCounts{{{0, 1}, 6}, {{0, 2}, 2}, {{1, 2}, 2}}));

    builder.countCameraMatches(chunk, {}, counts);
    EXPECT_TRUE(counts.empty());
}

TEST(StructureBuilder, CameraGroupsStartFromStationsAndFollowMatches) {
    auto chunk = Chunk::create();
    chunk->addFrame(0);
    for (int k = 0; k < 5; ++k) chunk->addCamera(k, nullptr);
    auto station = chunk->addCameraGroup();
    station->setType(CameraGroup::kStation);
    chunk->camera(3)->setGroup(station);
    chunk->camera(4)->setGroup(station);
    QuietOutput quiet;
    const StructureBuilder builder = builderFor(2);
    std::vector<std::set<std::uint32_t>> groups;

    // Nothing shared: the station and every other camera stay apart.
    builder.selectCameraGroups(chunk, keysOf(chunk), {}, groups);
    EXPECT_EQ(groups, (std::vector<std::set<std::uint32_t>>{{3, 4}, {0}, {1}, {2}}));

    // Matches join cameras 0-1 and 1-2; keys outside the set and zero counts are ignored.
    groups.clear();
    builder.selectCameraGroups(
        chunk, keysOf(chunk), {{{0, 1}, 50}, {{1, 2}, 20}, {{2, 3}, 0}, {{2, 99}, 80}}, groups);
    EXPECT_EQ(groups, (std::vector<std::set<std::uint32_t>>{{0, 1, 2}, {3, 4}}));

    groups.clear();
    builder.selectCameraGroups(chunk, {2}, {}, groups);
    EXPECT_EQ(groups, (std::vector<std::set<std::uint32_t>>{{2}}));
    groups.clear();
    builder.selectCameraGroups(chunk, {}, {}, groups);
    EXPECT_TRUE(groups.empty());
}

TEST(StructureBuilder, OverlappingGroupsOfLoneBlocks) {
    QuietOutput quiet;
    const AlignmentSettings settings = defaultAlignmentSettings();
    std::vector<StructureBuilder::MergingGroup> groups;
    StructureBuilder::Blocks one = {std::make_shared<CameraBlock>()};
    StructureBuilder::selectOverlappingGroups(one, groups, settings);
    ASSERT_EQ(groups.size(), 1u);
    ASSERT_EQ(groups[0].size(), 1u);
    EXPECT_EQ(groups[0][0].first, 0);
    EXPECT_TRUE(groups[0][0].second == matrix4x4<double>::identityMatrix());

    StructureBuilder::Blocks two = {std::make_shared<CameraBlock>(),
                                    std::make_shared<CameraBlock>()};
    StructureBuilder::selectOverlappingGroups(two, groups, settings);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].size(), 1u);
    EXPECT_EQ(groups[1].size(), 1u);
}

// A block holding the world points with the given track ids, in a frame where world point p is
// stored as frame(p).
template <class Frame>
std::shared_ptr<CameraBlock> blockOfTracks(const std::vector<std::uint32_t>& ids, Frame frame) {
    auto block = std::make_shared<CameraBlock>();
    for (std::uint32_t id : ids) {
        SFM::Track t;
        t.id = id;
        block->tracks.push_back(t);
        SFM::Point p;
        const vector3<double> x(std::sin(id * 0.7) * 30, std::cos(id * 1.3) * 30, (id % 11) * 0.5);
        p.position = frame(x);
        p.track = static_cast<std::uint32_t>(block->tracks.size() - 1);
        p.pixelSize = 1;
        p.flags = SFM::kPointValid;
        block->points.push_back(p);
    }
    return block;
}

std::vector<std::uint32_t> idRange(std::uint32_t from, std::uint32_t to) {
    std::vector<std::uint32_t> ids;
    for (std::uint32_t i = from; i < to; ++i) ids.push_back(i);
    return ids;
}

TEST(StructureBuilder, OverlappingGroupsFollowTheStrongestAlignments) {
    // Block 0 holds tracks 0-169 in the world frame, block 1 tracks 20-219 turned and shifted,
    // block 2 tracks 150-169 and 170-199 scaled: 0-1 share 150 points, 1-2 share 50, 0-2 share 20.
    const auto world = [](const vector3<double>& x) { return x; };
    const auto one = [](const vector3<double>& x) {
        return rotationFromVector({0, 0.2, 0.4}) * x + vector3<double>(5, 1, -2);
    };
    const auto two = [](const vector3<double>& x) { return x * 0.5 + vector3<double>(0, 9, 0); };
    std::vector<std::uint32_t> ids2 = idRange(150, 200);
    StructureBuilder::Blocks blocks = {blockOfTracks(idRange(0, 170), world),
                                       blockOfTracks(idRange(20, 220), one),
                                       blockOfTracks(ids2, two)};
    StructureBuilder::BlockMatchCounts counts;
    StructureBuilder::countBlockMatches(blocks, counts);
    EXPECT_EQ(counts.at({0, 1}), 150u);
    EXPECT_EQ(counts.at({0, 2}), 20u);
    EXPECT_EQ(counts.at({1, 2}), 50u);

    AlignmentSettings settings = defaultAlignmentSettings();
    settings.modelThreshold = 1;
    settings.ransacConfidence = 0.99;
    std::vector<StructureBuilder::MergingGroup> groups;
    {
        QuietOutput quiet;
        StructureBuilder::selectOverlappingGroups(blocks, groups, settings);
    }
    // One star around block 1, the member of both strong edges; leaves by descending weight.
    ASSERT_EQ(groups.size(), 1u);
    ASSERT_EQ(groups[0].size(), 3u);
    EXPECT_EQ(groups[0][0].first, 1);
    EXPECT_EQ(groups[0][1].first, 0);
    EXPECT_EQ(groups[0][2].first, 2);
    // Each transform maps the member's coordinates into block 1's, whichever side the pair
    // alignment was computed from.
    const vector3<double> probe(3, -4, 2);
    const vector3<double> into_one = one(probe);
    const vector3<double> from_zero = groups[0][1].second.transformPoint(world(probe));
    const vector3<double> from_two = groups[0][2].second.transformPoint(two(probe));
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(from_zero[k], into_one[k], 1e-6);
        EXPECT_NEAR(from_two[k], into_one[k], 1e-6);
    }
}

TEST(StructureBuilder, HierarchicalAlignmentOfASmallGrid) {
    test::SyntheticChunkOptions o;
    o.columns = 6;
    o.rows = 4;
    o.noise = 0.3;
    test::SyntheticChunk s = test::makeSyntheticChunk(o);
    {
        QuietOutput quiet;
        ASSERT_TRUE(builderFor(2).alignCameras(s.chunk, keysOf(s.chunk), ProgressCallback()));
    }
    EXPECT_EQ(s.chunk->cameraCount(2), 24u);
    EXPECT_GT(s.frame->pointCloud()->countValidPoints(), 1000);
}

// Keeps, of every track, only the projections in cameras on the point's side of the grid's
// middle, so that the left and the right half share no tie point.
void splitInHalves(test::SyntheticChunk& s, int columns) {
    auto cloud = s.frame->pointCloud();
    const double middle = 10.0 + 12.0 * (columns - 1) / 2.0;
    for (std::size_t i = 0; i < s.centres.size(); ++i) {
        const bool left_camera = s.centres[i][0] < middle;
        auto list = std::make_shared<PointCloud::Projections>(
            *cloud->projectionsByKey(static_cast<std::uint32_t>(i), false));
        std::vector<PointCloud::Projection> kept;
        for (const auto& p : list->data)
            if ((s.points[static_cast<std::size_t>(p.track)][0] < middle) == left_camera)
                kept.push_back(p);
        list->data = kept;
        cloud->setProjections(static_cast<std::uint32_t>(i), list);
    }
}

TEST(StructureBuilder, BlocksWithoutCommonPointsAreNotMerged) {
    test::SyntheticChunkOptions o;
    o.columns = 8;
    o.rows = 3;
    test::SyntheticChunk s = test::makeSyntheticChunk(o);
    splitInHalves(s, o.columns);
    CameraMatchCounts counts;
    std::vector<std::set<std::uint32_t>> groups;
    {
        QuietOutput quiet;
        const StructureBuilder b = builderFor(2);
        b.countCameraMatches(s.chunk, keysOf(s.chunk), counts);
        b.selectCameraGroups(s.chunk, keysOf(s.chunk), counts, groups);
    }
    // No group spans both halves.
    for (const auto& g : groups) {
        std::set<bool> sides;
        for (std::uint32_t k : g) sides.insert(k % 8 < 4);
        EXPECT_EQ(sides.size(), 1u);
    }
    {
        QuietOutput quiet;
        ASSERT_TRUE(builderFor(2).alignCameras(s.chunk, keysOf(s.chunk), ProgressCallback()));
    }
    // Only the biggest block is written: one half, the other stays unaligned.
    std::set<bool> aligned_sides;
    for (const auto& camera : s.chunk->cameras(2)) aligned_sides.insert(camera->key() % 8 < 4);
    EXPECT_EQ(aligned_sides.size(), 1u);
    EXPECT_EQ(s.chunk->cameraCount(2), 12u);
}

TEST(StructureBuilder, GeoreferencedBlocksJoinThroughTheirReferences) {
    test::SyntheticChunkOptions o;
    o.columns = 8;
    o.rows = 3;
    test::SyntheticChunk s = test::makeSyntheticChunk(o);
    splitInHalves(s, o.columns);
    // Measured camera positions, 5 cm accurate: each half's block gets its reference similarity.
    for (std::size_t i = 0; i < s.centres.size(); ++i) {
        auto camera = s.chunk->camera(static_cast<int>(i));
        CameraBase::Reference ref;
        ref.location = s.centres[i];
        ref.location_set = true;
        ref.location_accuracy = vector3<double>(0.05, 0.05, 0.05);
        ref.location_accuracy_set = true;
        camera->setReference(ref);
    }
    {
        QuietOutput quiet;
        ASSERT_TRUE(builderFor(2).alignCameras(s.chunk, keysOf(s.chunk), ProgressCallback()));
    }
    EXPECT_EQ(s.chunk->cameraCount(2), 24u);
    const ChunkTransform t = s.chunk->transform();
    EXPECT_TRUE(t.has_translation && t.has_rotation && t.has_scale);
}

TEST(StructureBuilder, HierarchicalProgressRisesToTheEnd) {
    test::SyntheticChunkOptions o;
    o.columns = 8;
    o.rows = 3;
    test::SyntheticChunk s = test::makeSyntheticChunk(o);
    splitInHalves(s, o.columns);
    test::RecordingProgress progress;
    {
        QuietOutput quiet;
        ASSERT_TRUE(builderFor(2).alignCameras(s.chunk, keysOf(s.chunk), progress));
    }
    ASSERT_FALSE(progress.values.empty());
    // Two groups: the group phase ends at 95 / 2, the run at 100, and nothing falls back.
    EXPECT_NE(std::find(progress.values.begin(), progress.values.end(), 95.0 / 2),
              progress.values.end());
    EXPECT_EQ(progress.values.back(), 100.0);
    for (double v : progress.values) {
        EXPECT_GE(v, 0.0);
        EXPECT_LE(v, 100.0);
    }
}

TEST(StructureBuilder, AlignedCamerasStayFixedInOnePass) {
    test::SyntheticChunkOptions o;
    o.aligned = true;
    test::SyntheticChunk s = test::makeSyntheticChunk(o);
    std::vector<matrix4x4<double>> before;
    for (const auto& camera : s.chunk->cameras(0)) before.push_back(camera->transform());
    {
        QuietOutput quiet;
        // Mode 2 still takes the one-pass path once a camera is aligned.
        ASSERT_TRUE(builderFor(2).alignCameras(s.chunk, keysOf(s.chunk), ProgressCallback()));
    }
    const auto cameras = s.chunk->cameras(0);
    ASSERT_EQ(cameras.size(), before.size());
    for (std::size_t i = 0; i < cameras.size(); ++i)
        for (int k = 0; k < 16; ++k) EXPECT_NEAR(cameras[i]->transform()[k], before[i][k], 1e-9);
}

TEST(StructureBuilder, BadInputChangesNothing) {
    test::SyntheticChunk s = test::makeSyntheticChunk({});
    QuietOutput quiet;
    // No camera, or only one: nothing to align.
    EXPECT_FALSE(builderFor(1).alignCameras(s.chunk, {}, ProgressCallback()));
    EXPECT_FALSE(builderFor(2).alignCameras(s.chunk, {}, ProgressCallback()));
    EXPECT_FALSE(builderFor(2).alignCameras(s.chunk, {4}, ProgressCallback()));
    EXPECT_EQ(s.chunk->cameraCount(2), 0u);

    StructureBuilder nan = builderFor(2);
    nan.modelThreshold = NAN;
    EXPECT_THROW(nan.alignCameras(s.chunk, keysOf(s.chunk), ProgressCallback()),
                 std::invalid_argument);
    StructureBuilder negative = builderFor(1);
    negative.filterThreshold = -1;
    EXPECT_THROW(negative.alignCameras(s.chunk, keysOf(s.chunk), ProgressCallback()),
                 std::invalid_argument);
    EXPECT_EQ(s.chunk->cameraCount(2), 0u);
    EXPECT_EQ(s.frame->pointCloud()->countValidPoints(), 0);
}

TEST(StructureBuilder, SettingsTranslation) {
    StructureBuilder b = builderFor(1);
    b.angleThreshold = 180;
    AlignmentSettings s;
    s.maxCameraAdditions = 3;
    s.verbose = false;
    b.toSfmSettings(s);
    EXPECT_DOUBLE_EQ(s.minTriangulationAngle, M_PI);
    EXPECT_TRUE(s.verbose);
    EXPECT_EQ(s.maxCameraAdditions, 3);
    EXPECT_DOUBLE_EQ(s.modelThreshold, 7);
    EXPECT_EQ(s.minPairInliers, 10u);
}

}  // namespace
}  // namespace quarvel
