#include "core/exceptions.h"
#include "core/progress.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/mesh/mesh.h"
#include "document/pointcloud/point_cloud.h"
#include "document/sensor.h"
#include "mesh/refinement/camera_pairs.h"
#include "mesh/refinement/camera_parts.h"
#include "support/recording_progress.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace quarvel {
namespace {

using refinement::CameraKeyMap;
using refinement::CameraPart;

TEST(CameraParts, SplitsWidthThenHeightWithMargins) {
    const std::vector<CameraPart> halves = refinement::cameraParts(4000, 3000, 7, 2, 2);
    ASSERT_EQ(halves.size(), 2u);
    EXPECT_EQ(halves[0], (CameraPart{7, 0, 0, 1010, 1500, 0, 0, 1000, 1500}));
    EXPECT_EQ(halves[1], (CameraPart{7, 990, 0, 1010, 1500, 10, 0, 1000, 1500}));
    // Three parts count as two; four cut the height too, column by column.
    EXPECT_EQ(refinement::cameraParts(4000, 3000, 7, 2, 3), halves);
    const std::vector<CameraPart> quarters = refinement::cameraParts(4000, 3000, 7, 2, 4);
    ASSERT_EQ(quarters.size(), 4u);
    EXPECT_EQ(quarters[1], (CameraPart{7, 0, 740, 1010, 760, 0, 10, 1000, 750}));
    EXPECT_EQ(quarters[2].x, 990);
    EXPECT_EQ(quarters[2].y, 0);
    // Every pixel lies in the core of exactly one tile.
    std::vector<int> covered(2000 * 1500, 0);
    for (const CameraPart& p : quarters)
        for (int y = p.y + p.innerY; y < p.y + p.innerY + p.innerHeight; ++y)
            for (int x = p.x + p.innerX; x < p.x + p.innerX + p.innerWidth; ++x)
                ++covered[size_t(y) * 2000 + size_t(x)];
    for (int c : covered) ASSERT_EQ(c, 1);
}

TEST(CameraParts, TinyOrEmptyImagesGiveNoTiles) {
    EXPECT_TRUE(refinement::cameraParts(10, 500, 1, 1, 1).empty());
    EXPECT_TRUE(refinement::cameraParts(0, 0, 1, 1, 1).empty());
    EXPECT_TRUE(refinement::cameraParts(100, 100, 1, 32, 1).empty());
    EXPECT_EQ(refinement::cameraParts(11, 11, 1, 0, 1).size(), 1u);
}

TEST(CameraParts, QualityNames) {
    const std::map<int, std::string> names = {{1, "UltraHigh"},
                                              {2, "High"},
                                              {4, "Medium"},
                                              {8, "Low"},
                                              {16, "UltraLow"},
                                              {32, "UltraUltraLow"},
                                              {3, "UNKNOWN"},
                                              {0, "UNKNOWN"}};
    for (const auto& [level, name] : names) EXPECT_EQ(refinement::qualityName(level), name);
}

// A measurement whose mean pixel count is given per level; faces with 0 do not count.
refinement::FacePixelMeasure meanAt(std::map<int, double> means, std::vector<int>& measured) {
    return [means, &measured](int level, const ProgressCallback&) {
        measured.push_back(level);
        const auto found = means.find(level);
        if (found == means.end()) return std::vector<uint32_t>(4, 0);
        // Two seen faces averaging the mean, two unseen ones.
        const double m = found->second;
        return std::vector<uint32_t>{0, uint32_t(m * 2 - 1), 1, 0};
    };
}

TEST(StartLevel, FindsTheLevelWithThreeToTwelvePixelsPerTriangle) {
    struct Case {
        const char* name;
        int quality;
        std::map<int, double> means;
        int expected;
        std::vector<int> measured;
    };
    const std::vector<Case> cases = {
        {"in range", 4, {{4, 8}}, 4, {4}},
        {"too coarse retries finer", 4, {{4, 2.5}, {2, 10}}, 2, {4, 2}},
        {"too fine is estimated coarser", 4, {{4, 50}}, 16, {4}},
        {"even the finest is too coarse", 2, {{2, 1}, {1, 1}}, -1, {2, 1}},
        {"below one", 0, {}, -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> measured;
        test::RecordingProgress progress;
        EXPECT_EQ(refinement::chooseStartLevel(c.quality, meanAt(c.means, measured), progress),
                  c.expected);
        EXPECT_EQ(measured, c.measured);
        if (c.expected > 0) {
            EXPECT_EQ(progress.values.back(), 100.0);
        }
    }
}

TEST(StartLevel, FailsWithTheMessagesOfItsLimits) {
    std::vector<int> measured;
    const ProgressCallback progress;
    try {
        refinement::chooseStartLevel(8, meanAt({{8, 400}}, measured), progress);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Model quality is too low!");
    }
    try {
        refinement::chooseStartLevel(8, meanAt({}, measured), progress);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Model is empty or not enough views intersection!");
    }
}

// A frame of aligned cameras (plus unaligned ones) whose tie points are given per track as the
// list of camera indices that see it.
struct PairScene {
    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<Frame> frame;
    std::vector<uint32_t> keys;
};

PairScene pairScene(const std::vector<bool>& aligned,
                    const std::vector<std::pair<std::vector<int>, bool>>& tracks) {
    PairScene s;
    s.chunk = Chunk::create();
    s.frame = s.chunk->addFrame(0);
    std::shared_ptr<Sensor> sensor = s.chunk->addSensor();
    sensor->setResolution(100, 100);
    Calibration lens(kCameraFrame, 100, 100);
    lens.f = 100;
    sensor->setCalibration(lens);
    for (size_t i = 0; i < aligned.size(); ++i) {
        std::shared_ptr<CameraBase> base = s.chunk->addCamera();
        base->setSensor(sensor);
        if (aligned[i]) {
            matrix4x4<double> pose = matrix4x4<double>::identityMatrix();
            pose(0, 3) = double(i);
            base->setTransform(pose);
        }
        s.keys.push_back(uint32_t(base->key()));
    }
    auto cloud = std::make_shared<PointCloud>();
    auto points = std::make_shared<PointCloud::Points>();
    std::vector<std::shared_ptr<PointCloud::Projections>> projections(s.keys.size());
    for (auto& p : projections) p = std::make_shared<PointCloud::Projections>();
    for (size_t t = 0; t < tracks.size(); ++t) {
        PointCloud::Point point;
        point.track = uint32_t(t);
        point.flags = tracks[t].second ? 1 : 0;
        points->data.push_back(point);
        for (int camera : tracks[t].first) {
            PointCloud::Projection projection;
            projection.track = int32_t(t);
            projections[size_t(camera)]->data.push_back(projection);
        }
    }
    cloud->setPoints(points);
    for (size_t i = 0; i < s.keys.size(); ++i) cloud->setProjections(s.keys[i], projections[i]);
    s.frame->setPointCloud(cloud);
    return s;
}

TEST(CameraPairs, TakesTheTwoBestAndThoseSharingHalfAsManyAsTheSecond) {
    // Camera 0 shares 900, 300, 200, 140 and 100 valid points with cameras 1 to 5; 100 invalid
    // points with camera 5; camera 6 is not aligned and sees everything; camera 7 shares nothing.
    std::vector<std::pair<std::vector<int>, bool>> tracks;
    for (int t = 0; t < 900; ++t) {
        std::vector<int> seen = {0, 1, 6};
        if (t < 300) seen.push_back(2);
        if (t < 200) seen.push_back(3);
        if (t < 140) seen.push_back(4);
        if (t < 100) seen.push_back(5);
        tracks.push_back({seen, true});
    }
    for (int t = 0; t < 100; ++t) tracks.push_back({{0, 5, 6}, false});
    tracks.push_back({{7}, true});
    const PairScene s = pairScene({true, true, true, true, true, true, false, true}, tracks);
    const std::vector<uint32_t>& keys = s.keys;

    const CameraKeyMap pairs = refinement::selectCameraPairs(*s.frame, keys);
    ASSERT_EQ(pairs.size(), keys.size());
    const auto k = [&](int i) { return keys[size_t(i)]; };
    EXPECT_EQ(pairs.at(k(0)), (std::vector<uint32_t>{k(1), k(2), k(3)}));
    EXPECT_TRUE(pairs.at(k(6)).empty());
    for (const auto& [key, partners] : pairs)
        for (uint32_t p : partners) EXPECT_NE(p, k(6)) << "unaligned camera as partner";
    // Sharing nothing still gives four partners.
    EXPECT_EQ(pairs.at(k(7)).size(), 4u);
    // Camera 5 shares 100 with each of 0 to 4 (the invalid points do not count).
    EXPECT_EQ(pairs.at(k(5)).size(), 4u);
}

TEST(CameraPairs, FrameWithoutTiePointsFails) {
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame(0);
    EXPECT_THROW(refinement::selectCameraPairs(*frame, {}), null_point_cloud);
}

TEST(CameraPairs, WidensByEdgeNeighboursAndIntersectsPerPartner) {
    // Two quads of two triangles each in a row: faces 0 | 1 share the diagonal, 1 | 2 share
    // the middle edge.
    Mesh mesh;
    mesh.vertices = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}};
    const std::vector<std::array<uint32_t, 3>> faces = {{0, 1, 4}, {0, 4, 3}, {1, 2, 5}, {1, 5, 4}};
    for (const auto& f : faces) {
        MeshFaceP face;
        for (int c = 0; c < 3; ++c) face.v[c] = f[size_t(c)];
        mesh.faces.push_back(face);
    }
    const refinement::AdjacencyMesh topology = refinement::makeAdjacencyMesh(mesh);
    EXPECT_EQ(refinement::widenFaces(topology, {0}), (std::vector<uint32_t>{0, 1, 3}));
    EXPECT_EQ(refinement::widenFaces(topology, {2, 2, 9}), (std::vector<uint32_t>{2, 3}));
    EXPECT_TRUE(refinement::widenFaces(topology, {}).empty());

    const CameraKeyMap pairs = {{1, {2, 3, 4}}, {2, {1}}};
    const CameraKeyMap visible = {{1, {0, 1, 5, 9}}, {2, {1, 2, 9}}, {3, {3, 4}}};
    const CameraKeyMap shared = refinement::pairFaceSets(1, pairs, visible);
    EXPECT_EQ(shared.at(2), (std::vector<uint32_t>{1, 9}));
    EXPECT_TRUE(shared.at(3).empty());
    EXPECT_TRUE(shared.at(4).empty());
    EXPECT_TRUE(refinement::pairFaceSets(5, pairs, visible).empty());
}

}  // namespace
}  // namespace quarvel
