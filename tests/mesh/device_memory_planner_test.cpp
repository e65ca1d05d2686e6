#include "mesh/gpu/device_memory_planner.h"

#include "document/camera.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/sensor.h"
#include "image/data_type.h"
#include "image/formats/image_format.h"
#include "image/typed_image.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace quarvel {
namespace {

// A frame whose cameras have a 6000 x 4000 sensor each and a small photo file whose header gives
// the channel count and sample type (the planner reads only headers).
struct PlannerScene {
    test::TempDir dir;
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
    std::vector<std::uint32_t> keys;

    std::uint32_t addCamera(int channels,
                            int data_type,
                            std::uint64_t width,
                            std::uint64_t height) {
        any_image image;
        image.allocate(8, 6, channels, data_type);
        const std::string path = dir.file("photo" + std::to_string(keys.size()) + ".tif");
        EXPECT_TRUE(saveImage(path, image, MetadataMap()));
        auto base = chunk->addCamera();
        auto camera = frame->camera(base->key());
        EXPECT_TRUE(camera->open(path, 0));
        auto sensor = chunk->addSensor();
        sensor->setResolution(width, height);
        base->setSensor(sensor);
        keys.push_back(static_cast<std::uint32_t>(base->key()));
        return keys.back();
    }
};

TEST(DeviceMemoryPlanner, EstimatesFollowTheStageScale) {
    EXPECT_EQ(cameraDataMemory(3000, 2000, 3, 1), 210000000u);
    EXPECT_EQ(pairDataMemory(3000, 2000, 3, 1), 528000000u);
    EXPECT_EQ(meshDataMemory(6000000, 2000000), 320000000u);
    // Parts of more than 59,652,323 faces no longer wrap around.
    EXPECT_EQ(meshDataMemory(3LL * 60000000, 60000000), 160ULL * 60000000);

    PlannerScene s;
    const std::uint32_t key = s.addCamera(3, kDataTypeUInt8, 6000, 4000);
    DeviceMemoryPlanner planner;
    planner.reset(2, false, *s.frame, s.keys, 2000000);
    EXPECT_EQ(planner.largestCamera(), static_cast<int>(key));
    EXPECT_EQ(planner.meshMemory(1), 320000000u);
    EXPECT_EQ(planner.largestCameraMemory(), 948000000u);
    EXPECT_EQ(planner.cameraMemory(static_cast<int>(key), 4, 2),
              52500000u + 132000000u + 105000000u);
}

TEST(DeviceMemoryPlanner, SplitsTheLargerSideUntilThePairFits) {
    PlannerScene s;
    s.addCamera(3, kDataTypeUInt8, 6000, 4000);
    DeviceMemoryPlanner pair;
    pair.reset(2, false, *s.frame, s.keys, 2000000);
    DeviceMemoryPlanner cameras;
    cameras.reset(2, true, *s.frame, s.keys, 2000000);
    struct Case {
        const char* name;
        const DeviceMemoryPlanner* planner;
        std::size_t available;
        std::int64_t g, e;
        std::uint64_t m;
    };
    const std::vector<Case> cases = {
        {"pair, everything fits", &pair, 2000000000, 1, 1, 1},
        {"pair, reference halved", &pair, 1000000000, 2, 1, 1},
        {"pair, both sides cut", &pair, 600000000, 4, 2, 2},
        {"camera data, mesh first", &cameras, 300000000, 2, 0, 2},
        {"camera data, seven batches", &cameras, 100000000, 4, 0, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DeviceMemoryPlan plan = c.planner->plan(c.available);
        EXPECT_EQ(plan.referenceParts, c.g);
        EXPECT_EQ(plan.neighbourParts, c.e);
        EXPECT_EQ(plan.meshParts, c.m);
        EXPECT_EQ(plan.cameraDataOnly, c.planner == &cameras);
    }
}

TEST(DeviceMemoryPlanner, FailsWhenNothingFits) {
    PlannerScene s;
    s.addCamera(3, kDataTypeUInt8, 6000, 4000);
    DeviceMemoryPlanner planner;
    planner.reset(2, false, *s.frame, s.keys, 2000000);
    for (std::size_t available : {std::size_t(300000000), std::size_t(1000)}) {
        try {
            planner.plan(available);
            FAIL() << "no exception for " << available;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Not enough device memory to process!");
        }
    }
}

TEST(DeviceMemoryPlanner, TheLargestCameraStandsForEveryNeighbour) {
    PlannerScene s;
    const std::uint32_t small = s.addCamera(1, kDataTypeUInt8, 2000, 1000);
    const std::uint32_t large = s.addCamera(3, kDataTypeUInt16, 4000, 3000);
    DeviceMemoryPlanner planner;
    planner.reset(1, false, *s.frame, s.keys, 1000);
    EXPECT_EQ(planner.largestCamera(), static_cast<int>(large));
    // The small camera's own data and pair data, plus the large camera's data as a neighbour.
    EXPECT_EQ(planner.cameraMemory(static_cast<int>(small), 1, 1),
              2000u * 1000 * 33 + 2000u * 1000 * 38 + 4000u * 3000 * 38);
    EXPECT_THROW(planner.cameraMemory(12345, 1, 1), std::out_of_range);
}

TEST(DeviceMemoryPlanner, RefusesKeysOutsideTheFrameAndEmptyPlans) {
    PlannerScene s;
    s.addCamera(3, kDataTypeUInt8, 600, 400);
    DeviceMemoryPlanner planner;
    EXPECT_THROW(planner.reset(1, false, *s.frame, {999}, 10), std::runtime_error);
    EXPECT_THROW(planner.reset(0, false, *s.frame, s.keys, 10), std::runtime_error);
    planner.reset(1, false, *s.frame, {}, 10);
    EXPECT_EQ(planner.largestCamera(), -1);
    EXPECT_THROW(planner.plan(1000000), std::out_of_range);
}

}  // namespace
}  // namespace quarvel
