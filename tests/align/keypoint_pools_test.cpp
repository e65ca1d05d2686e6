#include "align/keypoint_detector_pool.h"
#include "align/keypoint_matcher_pool.h"
#include "align/keypoints.h"
#include "align/photo_matching_stages.h"
#include "core/exceptions.h"
#include "core/progress.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/pointcloud/keypoint_block.h"
#include "document/sensor.h"
#include "image/formats/image_format.h"
#include "support/cout_capture.h"
#include "support/matching_scene.h"
#include "support/recording_progress.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <random>
#include <sstream>

namespace quarvel {
namespace {

using CoutSilencer = test::CoutCapture;

// Cancels at the n-th progress report, from whichever worker makes it.
struct CancelAt : ProgressCallback {
    explicit CancelAt(int n) : left(n) {}
    void progress(double) const override {
        if (--left <= 0) throw aborted();
    }
    mutable std::atomic<int> left;
};

// Small photos of a textured plane on a chunk's cameras; key 3 has no photo.
struct PoolScene {
    PoolScene() : scene(400) {
        chunk = Chunk::create();
        frame = chunk->addFrame(0);
        auto sensor = chunk->addSensor();
        Sensor::Record record = sensor->record();
        record.width = 160;
        record.height = 120;
        sensor->setRecord(record);
        for (int key : {1, 2, 3}) {
            chunk->addCamera(key, nullptr)->setSensor(sensor);
            if (key == 3) continue;
            const auto camera =
                test::PlaneCamera::make(200 + 20 * key, 200, -200, 0, 0, 160, 120, 200);
            const std::string path = dir.file(std::to_string(key) + ".png");
            EXPECT_TRUE(saveImage(path, any_image::fromTypedImage(scene.render(camera)), {}));
            auto photo = std::make_shared<Photo>();
            photo->setPath(path);
            frame->camera(key)->setPhoto(photo);
        }
    }
    test::TempDir dir;
    test::PlaneScene scene;
    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<Frame> frame;
};

TEST(KeypointDetectorPool, DetectsEveryPhotoInCameraOrder) {
    PoolScene s;
    KeypointDetectorPool pool;
    pool.params.threshold = 0.02f;
    pool.colorLayout = ChannelLayout(ChannelLayout::Gray);
    pool.colorDataType = 4;
    std::vector<std::shared_ptr<Keypoints>> full = {nullptr}, coarse;
    test::RecordingProgress progress;
    CoutSilencer silence;
    pool.detect({s.frame->camera(2), s.frame->camera(1)}, full, coarse, &progress);
    ASSERT_EQ(full.size(), 3u);  // appended after what was there
    ASSERT_EQ(coarse.size(), 2u);
    for (size_t i = 1; i < 3; ++i) {
        ASSERT_TRUE(full[i]);
        EXPECT_GT(full[i]->points.size(), 20u);
        EXPECT_LE(coarse[i - 1]->points.size(), 2048u);
        // Colours in the asked layout and type, one per point.
        EXPECT_EQ(full[i]->colors.channels, 1);
        EXPECT_EQ(full[i]->colors.type, 4);
        EXPECT_EQ(full[i]->colors.width, full[i]->points.size());
    }
    EXPECT_NE(silence.text().find("[CPU] photo 2: "), std::string::npos);
    ASSERT_FALSE(progress.values.empty());
    EXPECT_DOUBLE_EQ(progress.values.front(), 0.0);
    EXPECT_NEAR(progress.values.back(), 100.0, 1e-4);
}

TEST(KeypointDetectorPool, FailuresAndCancellingLeaveTheOutputsUnchanged) {
    PoolScene s;
    struct Case {
        const char* name;
        std::vector<std::shared_ptr<Camera>> cameras;
        int cancel_at;  // 0: never
        const char* message;
    };
    const Case cases[] = {
        {"camera without photo",
         {s.frame->camera(1), s.frame->camera(3), s.frame->camera(2)},
         0,
         "Null photo"},
        {"null camera", {nullptr}, 0, "Null camera"},
        {"cancelled", {s.frame->camera(1), s.frame->camera(2)}, 2, "Aborted by user"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeypointDetectorPool pool;
        pool.params.threshold = 0.02f;
        std::vector<std::shared_ptr<Keypoints>> full, coarse;
        CancelAt cancel(c.cancel_at > 0 ? c.cancel_at : 1 << 30);
        CoutSilencer silence;
        try {
            pool.detect(c.cameras, full, coarse, &cancel);
            ADD_FAILURE() << "no exception";
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), c.message);
            if (c.cancel_at > 0) {
                EXPECT_NE(dynamic_cast<const aborted*>(&e), nullptr);
            }
        }
        EXPECT_TRUE(full.empty());
        EXPECT_TRUE(coarse.empty());
    }
}

TEST(KeypointDetectorPool, EmptyCameraList) {
    KeypointDetectorPool pool;
    std::vector<std::shared_ptr<Keypoints>> full, coarse;
    test::RecordingProgress progress;
    pool.detect({}, full, coarse, &progress);
    EXPECT_TRUE(full.empty() && coarse.empty());
    EXPECT_TRUE(progress.values.empty());
}

TEST(KeypointDetectorPool, ViewKeypointsMapBackToTheirPhotoPixels) {
    Calibration photo(kCameraSpherical, 720, 360);
    photo.f = 720 / 6.283185307179586;
    Calibration pole;
    pole.type = kCameraFrameNoDistortion;
    pole.width = pole.height = 233;
    pole.f = photo.f;
    Calibration cylinder;
    cylinder.type = kCameraCylindrical;
    cylinder.width = 720;
    cylinder.height = 360;
    cylinder.f = photo.f;
    struct Case {
        const char* name;
        const Calibration* view;
        double rows[9];
        vector2<double> pixel;  // in the photo
    };
    const Case cases[] = {
        {"cylinder", &cylinder, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {100.5, 200.25}},
        {"along +y", &pole, {-1, 0, 0, 0, 0, 1, 0, 1, 0}, {300.0, 340.0}},
        {"along -y", &pole, {-1, 0, 0, 0, 0, -1, 0, -1, 0}, {610.0, 20.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        matrix3x3<double> R;
        for (int i = 0; i < 9; ++i) R(i / 3, i % 3) = c.rows[i];
        // Where the photo pixel's ray appears in the view: turned back by the transpose of R.
        const vector3<double> q = photo.unproject(c.pixel);
        vector3<double> in_view;
        for (int i = 0; i < 3; ++i) in_view[i] = R(0, i) * q[0] + R(1, i) * q[1] + R(2, i) * q[2];
        const vector2<double> v = c.view->project(in_view);
        Keypoints points;
        points.points.push_back({float(v.x()), float(v.y()), 2.0f, 0.5f});
        KeypointDetectorPool::mapViewKeypoints(points, R, *c.view, photo);
        EXPECT_NEAR(points.points[0].x, c.pixel.x(), 1e-3);
        EXPECT_NEAR(points.points[0].y, c.pixel.y(), 1e-3);
        EXPECT_EQ(points.points[0].scale, 2.0f);
    }
}

TEST(KeypointDetectorPool, SphericalPhotosAreDetectedThroughViews) {
    test::TempDir dir;
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame(0);
    auto sensor = chunk->addSensor();
    Sensor::Record record = sensor->record();
    record.type = kCameraSpherical;
    record.width = 720;
    record.height = 360;
    sensor->setRecord(record);
    chunk->addCamera(1, nullptr)->setSensor(sensor);
    const typed_image<float> grey =
        test::renderBlobs(test::randomBlobs(2500, 720, 360, 4), 720, 360);
    typed_image<unsigned char> bytes(720, 360, 1);
    for (size_t y = 0; y < 360; ++y)
        for (size_t x = 0; x < 720; ++x)
            bytes.row(y)[x] =
                static_cast<unsigned char>(std::clamp(grey.row(y)[x], 0.0f, 1.0f) * 255);
    const std::string path = dir.file("pano.png");
    ASSERT_TRUE(saveImage(path, any_image::fromTypedImage(bytes), {}));
    auto photo = std::make_shared<Photo>();
    photo->setPath(path);
    frame->camera(1)->setPhoto(photo);

    KeypointDetectorPool pool;
    pool.params.threshold = 0.02f;
    pool.colorLayout = ChannelLayout(ChannelLayout::Gray);
    std::vector<std::shared_ptr<Keypoints>> full, coarse;
    CoutSilencer silence;
    pool.detect({frame->camera(1)}, full, coarse, nullptr);
    ASSERT_EQ(full.size(), 1u);
    EXPECT_EQ(full[0]->width, 720u);
    ASSERT_GT(full[0]->points.size(), 50u);
    size_t north = 0, south = 0;
    for (const auto& p : full[0]->points) {
        EXPECT_TRUE(p.x >= -1 && p.x <= 721 && p.y >= -1 && p.y <= 361) << p.x << " " << p.y;
        if (p.y < 90) ++north;
        if (p.y > 270) ++south;
    }
    // The pole views find points beyond 45 degrees of latitude, which the cylinder masks out.
    EXPECT_GT(north, 0u);
    EXPECT_GT(south, 0u);
    EXPECT_LE(coarse[0]->points.size(), 1024u + 512u + 512u);
}

TEST(PhotoMatchingStages, EmptyInputsGiveEmptyResults) {
    PoolScene s;
    MatchingParams params;
    params.dataType = 2;
    params.channels = ChannelLayout(ChannelLayout::RGB);
    CoutSilencer silence;
    // No key names a camera with a photo: both blocks stay empty.
    auto full = std::make_shared<KeypointBlock>();
    auto coarse = std::make_shared<KeypointBlock>();
    detectKeypoints(params, *s.frame, {3, 42}, full, coarse, ProgressCallback());
    EXPECT_EQ(full->size(), 0u);
    EXPECT_EQ(coarse->size(), 0u);
    // An empty pair list: an empty output, with progress 0 and 100 still reported.
    KeypointMatches out;
    test::RecordingProgress progress;
    matchPairs(params, *s.frame, {full}, {1, 2}, {}, out, 10, false, progress);
    EXPECT_TRUE(out.ranges.empty() && out.matches.empty());
    ASSERT_GE(progress.values.size(), 2u);
    EXPECT_EQ(progress.values.front(), 0.0);
    EXPECT_EQ(progress.values.back(), 100.0);
    // A pair outside the key list stops the pass.
    EXPECT_THROW(
        matchPairs(params, *s.frame, {full}, {1, 2}, {{0, 2}}, out, 10, false, ProgressCallback()),
        memory_error);
}

// Binary keypoints with random 61-byte rows, one group, at the given positions.
std::shared_ptr<Keypoints> binaryAt(const std::vector<std::pair<float, float>>& positions,
                                    const std::vector<int>& rows,
                                    unsigned seed = 3) {
    std::mt19937 random(seed);
    std::vector<std::vector<uint8_t>> table(16, std::vector<uint8_t>(61));
    for (auto& row : table)
        for (uint8_t& b : row) b = uint8_t(random());
    auto k = std::make_shared<Keypoints>();
    k->descriptorKind = Keypoints::kBinaryDescriptors;
    k->descriptorSize = 61;
    k->groupCounts = {static_cast<uint32_t>(positions.size())};
    for (size_t i = 0; i < positions.size(); ++i) {
        k->points.push_back({positions[i].first, positions[i].second, 1, 0});
        k->descriptors.insert(k->descriptors.end(), table[rows[i]].begin(), table[rows[i]].end());
    }
    return k;
}

TEST(KeypointMatcherPool, KeepsOnlyUnambiguousMatchesAtFirstPointsOfAPosition) {
    // Reference points 2 and 3 share a position (one point, two orientations). Query points 1
    // and 2 both match reference point 1, which therefore gives nothing.
    const auto reference = binaryAt({{0, 0}, {10, 0}, {20, 0}, {20, 0}}, {0, 1, 2, 3});
    const auto query = binaryAt({{5, 5}, {6, 6}, {7, 7}, {8, 8}}, {0, 1, 1, 3});
    KeypointMatcherPool pool;
    pool.params.exhaustive = true;
    std::vector<std::shared_ptr<KeypointMatches>> results;
    pool.match({reference, query, nullptr}, {{1, 2}, {}, {0}}, results, nullptr);
    ASSERT_EQ(results.size(), 3u);
    ASSERT_TRUE(results[0] && results[1] && results[2]);
    ASSERT_EQ(results[0]->ranges.size(), 1u);  // no range with the empty photo 2
    EXPECT_EQ(results[0]->ranges[0].second, 1u);
    EXPECT_EQ(results[0]->matches, (std::vector<KeypointMatches::Match>{{0, 0}, {2, 3}}));
    EXPECT_TRUE(results[1]->ranges.empty());  // an empty neighbour list
    EXPECT_TRUE(results[2]->ranges.empty() && results[2]->matches.empty());
}

TEST(KeypointMatcherPool, BadListsAndCancellingLeaveResultsUnchanged) {
    const auto a = binaryAt({{0, 0}, {1, 1}}, {0, 1});
    const auto b = binaryAt({{0, 0}, {1, 1}}, {1, 0});
    struct Case {
        const char* name;
        std::vector<std::vector<int>> neighbours;
        int cancel_at;
        const char* message;
    };
    const Case cases[] = {
        {"neighbour outside", {{1}, {5}}, 0, "Out of range pair index"},
        {"negative neighbour", {{-1}, {}}, 0, "Out of range pair index"},
        {"too few lists", {{1}}, 0, "Out of range pair index"},
        {"cancelled", {{1}, {0}}, 1, "Aborted by user"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeypointMatcherPool pool;
        std::vector<std::shared_ptr<KeypointMatches>> results(1);
        CancelAt cancel(c.cancel_at > 0 ? c.cancel_at : 1 << 30);
        try {
            pool.match({a, b}, c.neighbours, results, &cancel);
            ADD_FAILURE() << "no exception";
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_EQ(results.size(), 1u);
    }
}

TEST(CombineMatches, BothDirectionsAndRepeatedPairsCollapse) {
    MatchingParams params;
    auto r0 = std::make_shared<KeypointMatches>();
    r0->ranges = {{0, 1, 0, 2}, {0, 1, 2, 1}};  // the pair was listed twice
    r0->matches = {{1, 2}, {3, 4}, {1, 2}};
    auto r1 = std::make_shared<KeypointMatches>();
    r1->ranges = {{1, 0, 0, 2}, {1, 2, 2, 1}};
    r1->matches = {{2, 1}, {5, 6}, {0, 0}};
    struct Case {
        int min_count;
        size_t ranges;
    };
    for (const Case& c : {Case{0, 2}, Case{3, 1}, Case{4, 0}}) {
        SCOPED_TRACE(c.min_count);
        KeypointMatches out;
        CoutSilencer silence;
        combineMatches(params, {r0, nullptr, r1}, out, c.min_count);
        ASSERT_EQ(out.ranges.size(), c.ranges);
        if (c.ranges == 0) continue;
        EXPECT_EQ(out.ranges[0].first, 0u);
        EXPECT_EQ(out.ranges[0].second, 1u);
        EXPECT_EQ(out.ranges[0].count, 3u);
        EXPECT_EQ(std::vector<KeypointMatches::Match>(out.matches.begin(), out.matches.begin() + 3),
                  (std::vector<KeypointMatches::Match>{{1, 2}, {3, 4}, {6, 5}}));
    }
}

// Keypoints at the given positions (no descriptors needed by the filter).
std::shared_ptr<Keypoints> pointsAt(const std::vector<std::pair<float, float>>& positions) {
    auto k = std::make_shared<Keypoints>();
    for (const auto& p : positions) k->points.push_back({p.first, p.second, 1, 0});
    return k;
}

TEST(NeighbourMatchFilter, RejectsMatchesWhoseNeighbourhoodsDisagree) {
    std::mt19937 random(9);
    std::uniform_real_distribution<float> coord(0, 500);
    std::vector<std::pair<float, float>> a, b;
    KeypointMatches matches;
    // Pair (0, 1): 80 matches that move together, then 6 that land at random.
    for (int i = 0; i < 86; ++i) {
        const float x = coord(random), y = coord(random);
        a.emplace_back(x, y);
        if (i < 80) {
            b.emplace_back(0.9f * x + 40, 0.9f * y + 10);
        } else {
            b.emplace_back(coord(random), coord(random));
        }
        matches.matches.emplace_back(i, i);
    }
    matches.ranges.push_back({0, 1, 0, 86});
    // Pair (0, 2) with 7 matches and pair (1, 2) with exactly 8 clustered ones.
    std::vector<std::pair<float, float>> c;
    for (int i = 0; i < 8; ++i) c.emplace_back(b[size_t(i)].first + 3, b[size_t(i)].second);
    matches.ranges.push_back({0, 2, matches.matches.size(), 7});
    for (int i = 0; i < 7; ++i) matches.matches.emplace_back(i, i);
    matches.ranges.push_back({1, 2, matches.matches.size(), 8});
    for (int i = 0; i < 8; ++i) matches.matches.emplace_back(i, i);
    // A keypoint index outside photo 1's keypoints is rejected rather than read.
    matches.ranges.push_back({0, 1, matches.matches.size(), 1});
    matches.matches.emplace_back(0, 100000);

    MatchingParams params;
    test::RecordingProgress progress;
    CoutSilencer silence;
    const auto frame = Chunk::create()->addFrame(0);
    filterMatchesByNeighbours(
        params, *frame, {}, {pointsAt(a), pointsAt(b), pointsAt(c)}, matches, progress);
    size_t kept_inliers = 0, kept_outliers = 0;
    for (int i = 0; i < 86; ++i) {
        if (!KeypointMatches::isValid(matches.matches[size_t(i)])) continue;
        ++(i < 80 ? kept_inliers : kept_outliers);
    }
    EXPECT_GT(kept_inliers, 70u);
    EXPECT_EQ(kept_outliers, 0u);
    for (int i = 86; i < 93; ++i)
        EXPECT_FALSE(KeypointMatches::isValid(matches.matches[size_t(i)]));
    size_t kept_of_eight = 0;
    for (int i = 93; i < 101; ++i)
        kept_of_eight += KeypointMatches::isValid(matches.matches[size_t(i)]);
    EXPECT_EQ(kept_of_eight, 8u);  // examined, and all agree
    EXPECT_FALSE(KeypointMatches::isValid(matches.matches[101]));
    EXPECT_NE(silence.text().find("matches filtered in "), std::string::npos);
    EXPECT_NEAR(progress.values.back(), 100.0, 1e-9);

    // Filtering and compacting with the pass's minimum drops the thin pairs entirely.
    matches.filter(10);
    EXPECT_EQ(matches.ranges.size(), 1u);
}

TEST(NeighbourMatchFilter, CancelStopsTheLoopAndRethrows) {
    KeypointMatches matches;
    for (int r = 0; r < 50; ++r) {
        matches.ranges.push_back({0, 1, matches.matches.size(), 3});
        for (int i = 0; i < 3; ++i) matches.matches.emplace_back(i, i);
    }
    const auto k = pointsAt({{0, 0}, {1, 0}, {2, 0}});
    CancelAt cancel(5);
    const auto frame = Chunk::create()->addFrame(0);
    EXPECT_THROW(filterMatchesByNeighbours(MatchingParams(), *frame, {}, {k, k}, matches, cancel),
                 aborted);
}

}  // namespace
}  // namespace quarvel
