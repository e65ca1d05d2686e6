#include "align/track_assembly.h"

#include "align/keypoints.h"
#include "core/exceptions.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/pointcloud/keypoint_block.h"
#include "document/pointcloud/point_cloud.h"
#include "document/sensor.h"
#include "support/cout_capture.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>

namespace quarvel {
namespace {

using test::CoutCapture;

using Match = KeypointMatches::Match;

// One list with one range per (first camera, second camera, matches).
std::shared_ptr<KeypointMatches> listOf(
    const std::vector<std::tuple<uint64_t, uint64_t, std::vector<Match>>>& ranges) {
    auto list = std::make_shared<KeypointMatches>();
    for (const auto& [a, b, matches] : ranges) {
        list->ranges.push_back({a, b, list->matches.size(), matches.size()});
        list->matches.insert(list->matches.end(), matches.begin(), matches.end());
    }
    return list;
}

TEST(BuildTracks, JoinsChainsAndNumbersByFirstCorrespondence) {
    MatchingParams params;
    struct Case {
        const char* name;
        std::vector<std::shared_ptr<KeypointMatches>> lists;
        size_t tracks;
        std::vector<TrackList> expected;
    };
    const Case cases[] = {
        {"chain P-Q-R",
         {listOf({{0, 1, {{0, 0}}}, {1, 2, {{0, 0}}}})},
         1,
         {{{0, 0}}, {{0, 0}}, {{0, 0}}}},
        // (P0, Q0), (R0, S0) make two provisional tracks that (Q0, R0) then joins into track 0.
        {"two provisional ids joined",
         {listOf({{0, 1, {{0, 0}}}, {2, 3, {{0, 0}}}, {1, 2, {{0, 0}}}})},
         1,
         {{{0, 0}}, {{0, 0}}, {{0, 0}}, {{0, 0}}}},
        {"rejected matches make nothing and extend nothing",
         {listOf({{0, 1, {{~5, ~7}, {1, 2}}}})},
         1,
         {{{0, 1}}, {{0, 2}}}},
        {"ids follow the match order across lists",
         {listOf({{0, 1, {{3, 3}}}}), listOf({{0, 1, {{1, 1}}}})},
         2,
         {{{1, 1}, {0, 3}}, {{1, 1}, {0, 3}}}},
        // Q0 matches both P0 and P1: one track holding two keypoints of photo P.
        {"two keypoints of one photo",
         {listOf({{0, 1, {{0, 0}, {1, 0}}}})},
         1,
         {{{0, 0}, {0, 1}}, {{0, 0}}}},
        {"no matches", {}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TrackList> lists = {{{9, 9}}};
        CoutCapture capture;
        EXPECT_EQ(buildTracks(params, c.lists, lists), c.tracks);
        EXPECT_EQ(lists, c.expected);
        EXPECT_EQ(capture.text().rfind(
                      "setting point indices... " + std::to_string(c.tracks) + " done in ", 0),
                  0u)
            << capture.text();
    }
}

TEST(BuildTracks, LongChainsGiveOneTrack) {
    // A chain through 2000 photos, given in an order that makes many provisional ids first.
    MatchingParams params;
    auto list = std::make_shared<KeypointMatches>();
    const uint64_t n = 2000;
    for (uint64_t step : {2u, 1u})
        for (uint64_t a = step == 2 ? 0 : 1; a + 1 < n; a += 2) {
            list->ranges.push_back({a, a + 1, list->matches.size(), 1});
            list->matches.emplace_back(0, 0);
            (void)step;
        }
    std::vector<TrackList> lists;
    CoutCapture capture;
    EXPECT_EQ(buildTracks(params, {list}, lists), 1u);
    for (const auto& l : lists) EXPECT_EQ(l, (TrackList{{0, 0}}));
}

// Keypoints at (10 k, 5 k) with scale k + 1 and one RGB colour per point.
std::shared_ptr<Keypoints> keypointsWith(const std::vector<std::array<uint8_t, 3>>& colours) {
    auto k = std::make_shared<Keypoints>();
    typed_image<unsigned char> image(colours.size(), 1, 3);
    for (size_t i = 0; i < colours.size(); ++i) {
        k->points.push_back({10.0f * i, 5.0f * i, 1.0f + i, 0});
        for (int c = 0; c < 3; ++c) image.data[3 * i + c] = colours[i][c];
    }
    image.roles.red = 0;
    image.roles.green = 1;
    image.roles.blue = 2;
    k->colors = any_image::fromTypedImage(image);
    return k;
}

struct AssemblyScene {
    AssemblyScene() {
        chunk = Chunk::create();
        frame = chunk->addFrame(0);
        auto sensor = chunk->addSensor();
        Sensor::Record record = sensor->record();
        record.width = record.height = 100;
        sensor->setRecord(record);
        for (int key : {10, 20, 30}) chunk->addCamera(key, nullptr)->setSensor(sensor);
        params.channels = ChannelLayout(ChannelLayout::RGB);
        params.dataType = 2;
        block = std::make_shared<KeypointBlock>();
    }
    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<Frame> frame;
    MatchingParams params;
    std::shared_ptr<KeypointBlock> block;
    std::vector<uint32_t> keys = {10, 20, 30};
};

TEST(AssembleTracks, ProjectionsAndMeanColours) {
    AssemblyScene s;
    s.block->setKeypoints(10, 0, keypointsWith({{10, 20, 30}, {1, 1, 1}}));
    s.block->setKeypoints(20, 0, keypointsWith({{20, 40, 50}}));
    // Photo 30 holds one-channel colours: converted to the run's RGB before summing.
    auto gray = std::make_shared<Keypoints>();
    gray->points.push_back({1, 2, 3, 0});
    gray->points.push_back({4, 5, 6, 0});
    typed_image<unsigned char> g(2, 1, 1);
    g.data[0] = 100;
    g.data[1] = 200;
    g.roles.gray = 0;
    gray->colors = any_image::fromTypedImage(g);
    s.block->setKeypoints(30, 0, gray);

    const auto matches = listOf({{0, 1, {{0, 0}}}, {1, 2, {{0, 0}}}, {0, 2, {{1, 1}}}});
    CoutCapture capture;
    const auto cloud = buildTiePoints(s.params, *s.frame, {s.block}, s.keys, {matches});
    ASSERT_TRUE(cloud);
    EXPECT_EQ(cloud->trackCount(), 2u);
    EXPECT_EQ(cloud->dataType(), 2);
    const auto tracks = cloud->tracks();
    // Track 0: (10, 20, 30), (20, 40, 50) and the gray 100 expanded to RGB.
    EXPECT_NEAR(tracks->colors.value(0, 0), (10 + 20 + 100) / 3.0, 1.0);
    EXPECT_NEAR(tracks->colors.value(0, 1), (20 + 40 + 100) / 3.0, 1.0);
    const auto p = cloud->projectionsByKey(20, false);
    ASSERT_TRUE(p);
    ASSERT_EQ(p->data.size(), 1u);
    EXPECT_EQ(p->data[0].track, 0);
    EXPECT_EQ(p->data[0].keypoint, 0);
    EXPECT_FLOAT_EQ(p->data[0].size, 1.0f);
    const auto p30 = cloud->projectionsByKey(30, false);
    ASSERT_EQ(p30->data.size(), 2u);
    EXPECT_FLOAT_EQ(p30->data[1].x, 4.0f);
    EXPECT_EQ(cloud->keypointBlocks().blocks().size(), 1u);
}

TEST(AssembleTracks, MeanOfTwoColours) {
    AssemblyScene s;
    s.block->setKeypoints(10, 0, keypointsWith({{10, 20, 30}}));
    s.block->setKeypoints(20, 0, keypointsWith({{20, 40, 50}}));
    CoutCapture capture;
    const auto cloud =
        assembleTracks(s.params, *s.frame, {s.block}, s.keys, {listOf({{0, 1, {{0, 0}}}})});
    const auto tracks = cloud->tracks();
    ASSERT_EQ(tracks->colors.size(), 1u);
    EXPECT_EQ(tracks->colors.value(0, 0), 15);
    EXPECT_EQ(tracks->colors.value(0, 1), 30);
    EXPECT_EQ(tracks->colors.value(0, 2), 40);
}

TEST(AssembleTracks, BadIndicesAreRejectedAndMissingKeypointsGiveNoProjections) {
    AssemblyScene s;
    s.block->setKeypoints(10, 0, keypointsWith({{1, 1, 1}, {2, 2, 2}}));
    s.block->setKeypoints(20, 0, keypointsWith({{3, 3, 3}}));
    // Photo 30 has no keypoints; a match list may name keypoints and cameras that do not exist.
    const auto matches = listOf(
        {{0, 1, {{0, 0}, {1, 2000000000}}}, {1, 2, {{0, 4}}}, {0, 7, {{1, 1}}}, {99, 1, {{0, 0}}}});
    CoutCapture capture;
    const auto cloud = assembleTracks(s.params, *s.frame, {s.block}, s.keys, {matches});
    EXPECT_EQ(cloud->trackCount(), 1u);
    EXPECT_EQ(cloud->cameraKeys(), (KeySet{10, 20}));
}

TEST(AssembleTracks, NoMatchesGiveAnEmptyCloudOfTheRunsFormat) {
    AssemblyScene s;
    s.params.dataType = 4;
    CoutCapture capture;
    const auto cloud = assembleTracks(s.params, *s.frame, {s.block}, s.keys, {});
    EXPECT_EQ(cloud->trackCount(), 0u);
    EXPECT_EQ(cloud->tracks()->colors.dataType(), 4);
    EXPECT_EQ(cloud->tracks()->colors.channelCount(), 3);
    EXPECT_TRUE(cloud->cameraKeys().empty());
    EXPECT_NE(capture.text().find("setting point indices... 0 done in "), std::string::npos);
}

TEST(BuildTiePoints, MergesIntoTheFramesCloud) {
    AssemblyScene s;
    s.block->setKeypoints(10, 0, keypointsWith({{1, 1, 1}}));
    s.block->setKeypoints(20, 0, keypointsWith({{2, 2, 2}}));
    s.block->setKeypoints(30, 0, keypointsWith({{3, 3, 3}}));
    CoutCapture capture;
    const auto first =
        buildTiePoints(s.params, *s.frame, {s.block}, s.keys, {listOf({{0, 1, {{0, 0}}}})});
    s.frame->setPointCloud(first);
    // The second run's track shares keypoint 0 of photo 20 with the first: they are joined.
    auto second_block = std::make_shared<KeypointBlock>();
    const auto merged = buildTiePoints(
        s.params, *s.frame, {s.block, second_block}, s.keys, {listOf({{1, 2, {{0, 0}}}})});
    EXPECT_EQ(merged, first);
    EXPECT_EQ(merged->trackCount(), 1u);
    // Photo 20 saw both joined tracks, so the merge drops its two projections of the one track.
    EXPECT_EQ(merged->cameraKeys(), (KeySet{10, 30}));
    EXPECT_EQ(merged->keypointBlocks().blocks().size(), 2u);
}

}  // namespace
}  // namespace quarvel
