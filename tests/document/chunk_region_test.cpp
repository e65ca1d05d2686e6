#include "document/camera.h"
#include "document/chunk.h"
#include "document/sensor.h"
#include "document_fixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quarvel {
namespace {

class ChunkRegion : public ::testing::Test {
protected:
    void SetUp() override {
        Chunk::setTiePointReader(
            [](const Asset& a) { return static_cast<const test::TestAsset&>(a).points; });
        chunk = Chunk::create();
        auto frame = chunk->addFrame();
        cloud = std::make_shared<test::TestAsset>(AssetType::PointCloud, frame);
        frame->setPointCloud(cloud);
    }
    void TearDown() override { Chunk::setTiePointReader(nullptr); }

    vector3<double> axis(int k) const {
        const auto r = chunk->region().rotation;
        return vector3<double>(r(0, k), r(1, k), r(2, k));
    }

    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<test::TestAsset> cloud;
};

TEST_F(ChunkRegion, TooFewPointsOrNoFrameClearTheRegion) {
    oriented_bbox3<double> some;
    some.size = vector3<double>(1, 1, 1);
    for (int points : {0, 1}) {
        SCOPED_TRACE(points);
        chunk->setRegion(some);
        cloud->points.assign(points, vector3<double>(1, 2, 3));
        test::ChangeLog log;
        chunk->resetRegion();
        EXPECT_EQ(chunk->region(), oriented_bbox3<double>());
        EXPECT_EQ(log.flagsOf(chunk.get()), std::vector<int>{0x8000});
    }
    chunk->setRegion(some);
    chunk->setCurrentFrameIndex(5);
    chunk->resetRegion();
    EXPECT_EQ(chunk->region(), oriented_bbox3<double>());
}

TEST_F(ChunkRegion, TwoPointsGiveTheWorkedSizes) {
    cloud->points = {vector3<double>(0, 0, 0), vector3<double>(10, 0, 0)};
    chunk->resetRegion();
    const auto region = chunk->region();
    EXPECT_NEAR(std::fabs(axis(0)[0]), 1.0, 1e-12);
    EXPECT_NEAR(region.size[0], 10 + 2 * (3 + 2.0 / 3), 1e-9);
    EXPECT_NEAR(region.size[1], 2 * (2.0 / 3), 1e-9);
    EXPECT_NEAR(region.size[2], 2 * (2.0 / 3), 1e-9);
    EXPECT_NEAR(region.center[0], 5.0, 1e-9);
}

TEST_F(ChunkRegion, OuterTenthIsLeftOut) {
    for (int x = 0; x < 10; ++x) cloud->points.push_back(vector3<double>(x, 0, 0));
    chunk->resetRegion();
    // Robust range 1..9 (extent 8), then 30 % and a fifth of the mean extent on each side.
    EXPECT_NEAR(chunk->region().size[0], 8 + 2 * (0.3 * 8 + 8.0 / 3 * 0.2), 1e-9);
}

TEST_F(ChunkRegion, ThirdAxisPointsTowardsTheCameras) {
    for (int i = 0; i < 50; ++i)
        cloud->points.push_back(vector3<double>(i % 10 * 3.0, i / 10 * 1.0, 0.01 * (i % 3)));
    auto sensor = chunk->addSensor();
    auto camera = chunk->addCamera();
    camera->setSensor(sensor);
    // Whatever sign the principal axes come out with, the third axis ends on the cameras' side.
    matrix4x4<double> looking_up = matrix4x4<double>::identityMatrix();
    looking_up(2, 3) = -20;
    camera->setTransform(looking_up);
    chunk->resetRegion();
    EXPECT_LT(axis(2)[2], -0.99);
    matrix4x4<double> looking_down = matrix4x4<double>::identityMatrix();
    looking_down(1, 1) = looking_down(2, 2) = -1;  // viewing direction -z
    looking_down(2, 3) = 20;
    camera->setTransform(looking_down);
    chunk->resetRegion();
    EXPECT_GT(axis(2)[2], 0.99);
    const auto r = chunk->region().rotation;
    const double det = r(0, 0) * (r(1, 1) * r(2, 2) - r(1, 2) * r(2, 1)) -
                       r(0, 1) * (r(1, 0) * r(2, 2) - r(1, 2) * r(2, 0)) +
                       r(0, 2) * (r(1, 0) * r(2, 1) - r(1, 1) * r(2, 0));
    EXPECT_NEAR(det, 1.0, 1e-9);
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) {
            double d = 0;
            for (int k = 0; k < 3; ++k) d += axis(a)[k] * axis(b)[k];
            EXPECT_NEAR(d, a == b ? 1.0 : 0.0, 1e-9);
        }
}

}  // namespace
}  // namespace quarvel
