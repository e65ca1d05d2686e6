#include "align/gpu_keypoint_detector.h"

#include "align/gpu_gaussian_pyramid.h"
#include "align/keypoint_detector.h"
#include "gpu/device.h"
#include "gpu/gpu_exception.h"
#include "gpu/gpu_test_support.h"
#include "support/keypoint_scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace quarvel {
namespace {

using test::onFreshThread;
using test::openclCpuDevice;

// The host logic alone: tiles report one point at their centre (tile pixels) with the limits
// they were given, and the device memory is whatever the test says.
class ScriptedDetector : public gpu::KeypointDetector {
public:
    ScriptedDetector() : gpu::KeypointDetector(1, 0.02f) { setOpenCLDevice(openclCpuDevice()); }

    int64_t free_memory = int64_t(1) << 40;
    int fail_layout_after_tiles = -1;  // throw device out-of-memory on this tile of layout 1
    std::vector<std::array<size_t, 4>> tiles;  // width, height, limit, coarse limit
    int layouts = 0;

protected:
    void memoryLimits(int64_t& free, int64_t& max_allocation) override {
        free = free_memory;
        max_allocation = free_memory;
    }
    void detectTile(const any_image& image,
                    const typed_image<unsigned char>&,
                    Keypoints& keypoints,
                    Keypoints& coarse,
                    size_t limit,
                    size_t coarse_limit) override {
        if (tiles_in_layout_ == 0) ++layouts;
        if (layouts == 1 && tiles_in_layout_ == fail_layout_after_tiles) {
            tiles_in_layout_ = 0;
            throw ocl::ocl_bad_alloc("out of device memory");
        }
        ++tiles_in_layout_;
        tiles.push_back({image.width, image.height, limit, coarse_limit});
        for (Keypoints* k : {&keypoints, &coarse}) {
            k->descriptorKind = Keypoints::kBinaryDescriptors;
            k->descriptorSize = 61;
            k->points = {{image.width / 2.0f, image.height / 2.0f, 1.0f, 1.0f}};
            k->descriptors.assign(61, 0);
            k->groupCounts = {1};
        }
    }

public:
private:
    int tiles_in_layout_ = 0;
};

any_image grayPhoto(size_t w, size_t h) {
    typed_image<unsigned char> image(w, h, 1);
    image.fill(100);
    return any_image::fromTypedImage(image);
}

TEST(GpuKeypointDetector, SplitsLargePhotosIntoTilesWithTheirShareOfTheLimits) {
    onFreshThread([] {
        ScriptedDetector detector;
        // Room for a pyramid of a 3000 x 2000 tile but not of 3000 x 4000.
        detector.free_memory =
            gpu::GaussianPyramid::memoryUsage(3000, 2000, 1, 4, 5) * 10 / 9 + 1000;
        Keypoints keypoints;
        Keypoints coarse;
        testing::internal::CaptureStdout();
        detector.detect(grayPhoto(6000, 4000), {}, keypoints, coarse, 40000, -3);
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(log, "[GPU] processing 6000x4000 image using 3000x2000 tiles\n");
        ASSERT_EQ(detector.tiles.size(), 4u);
        for (const auto& t : detector.tiles) {
            EXPECT_EQ(t[0], 3000u);
            EXPECT_EQ(t[1], 2000u);
            EXPECT_EQ(t[2], 10000u);
            EXPECT_EQ(t[3], 0u);  // a negative limit means none
        }
        ASSERT_EQ(keypoints.points.size(), 4u);
        EXPECT_EQ(keypoints.points[3].x, 4500.0f);  // the tile at (3000, 2000), plus its centre
        EXPECT_EQ(keypoints.points[3].y, 3000.0f);
        EXPECT_EQ(keypoints.width, 6000u);
    });
}

TEST(GpuKeypointDetector, OutOfMemoryRetriesWithSmallerTilesAndDropsPartialTiles) {
    onFreshThread([] {
        ScriptedDetector detector;
        detector.free_memory = gpu::GaussianPyramid::memoryUsage(600, 400, 1, 4, 5) * 2;
        detector.fail_layout_after_tiles = 0;
        Keypoints keypoints;
        Keypoints coarse;
        testing::internal::CaptureStdout();
        detector.detect(grayPhoto(600, 400), {}, keypoints, coarse, 0, 0);
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(log.find("Warning: out of device memory\n"), 0u) << log;
        EXPECT_NE(log.find("using 300x400 tiles"), std::string::npos);
        EXPECT_EQ(keypoints.points.size(), 2u);
    });
    // A failure after one tile of a 2 x 1 layout was merged: the next layout starts afresh.
    onFreshThread([] {
        Keypoints keypoints;
        Keypoints coarse;
        ScriptedDetector second;
        second.free_memory = gpu::GaussianPyramid::memoryUsage(300, 400, 1, 4, 5) * 2;
        second.fail_layout_after_tiles = 1;
        testing::internal::CaptureStdout();
        second.detect(grayPhoto(600, 400), {}, keypoints, coarse, 100, 0);
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find("Warning: out of device memory"), std::string::npos);
        EXPECT_NE(log.find("using 300x200 tiles"), std::string::npos) << log;
        ASSERT_EQ(keypoints.points.size(), 4u) << "points of the failed layout were kept";
        EXPECT_EQ(coarse.points.size(), 4u);
    });
}

TEST(GpuKeypointDetector, RefusesWhatCannotBeDetected) {
    onFreshThread([] {
        ScriptedDetector detector;
        Keypoints keypoints;
        Keypoints coarse;
        try {
            detector.detect(grayPhoto(30, 20), {}, keypoints, coarse, 0, 0);
            ADD_FAILURE();
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Can't select tile size");
        }
        typed_image<unsigned char> mask(99, 100, 1);
        mask.fill(1);
        EXPECT_THROW(detector.detect(grayPhoto(100, 100), mask, keypoints, coarse, 0, 0),
                     std::runtime_error);
        EXPECT_TRUE(detector.tiles.empty());
        detector.free_memory = 0;
        EXPECT_THROW(detector.detect(grayPhoto(100, 100), {}, keypoints, coarse, 0, 0),
                     std::runtime_error);
    });
}

// The real device path on PoCL: the blobs the processor finds are found on the device too.
TEST(GpuKeypointDetector, FindsTheProcessorsBlobsOnAnOpenCLDevice) {
    const typed_image<float> scene =
        test::renderBlobs(test::randomBlobs(500, 320, 240, 21), 320, 240);
    typed_image<unsigned short> photo(320, 240, ChannelLayout(ChannelLayout::RGB));
    for (size_t y = 0; y < 240; ++y) {
        for (size_t x = 0; x < 320; ++x) {
            const float v = std::min(1.0f, std::max(0.0f, scene.row(y)[x]));
            for (int c = 0; c < 3; ++c) photo.pixel(x, y)[c] = (unsigned short)(v * 65535.0f);
        }
    }
    const any_image image = any_image::fromTypedImage(photo);
    KeypointDetector::Params params;
    params.binary = true;
    params.threshold = 0.02f;
    Keypoints cpu;
    Keypoints cpu_coarse;
    KeypointDetector(params).detect(image, {}, cpu, cpu_coarse, 0, 0);
    onFreshThread([&] {
        gpu::KeypointDetector detector(1, 0.02f);
        detector.setOpenCLDevice(openclCpuDevice());
        EXPECT_TRUE(detector.isOpenCL());
        Keypoints keypoints;
        Keypoints coarse;
        detector.detect(image, {}, keypoints, coarse, -1, 20);
        EXPECT_EQ(keypoints.descriptorSize, 61u);
        EXPECT_EQ(keypoints.descriptorKind, Keypoints::kBinaryDescriptors);
        EXPECT_LE(coarse.points.size(), 20u);
        ASSERT_EQ(keypoints.colors.type, kDataTypeUInt16);
        ASSERT_EQ(keypoints.colors.width, keypoints.points.size());
        EXPECT_EQ(keypoints.colors.channels, 3);
        // Orientation copies differ in count only by float rounding; positions agree.
        ASSERT_GT(cpu.points.size(), 50u);
        EXPECT_NEAR(
            double(keypoints.points.size()), double(cpu.points.size()), 0.05 * cpu.points.size());
        int close = 0;
        for (const auto& p : cpu.points) {
            for (const auto& q : keypoints.points) {
                if (std::hypot(p.x - q.x, p.y - q.y) < 0.05 &&
                    std::fabs(p.scale - q.scale) < 0.05) {
                    ++close;
                    break;
                }
            }
        }
        EXPECT_GT(close, 0.95 * cpu.points.size());
    });
}

}  // namespace
}  // namespace quarvel

namespace quarvel {
namespace {

TEST(KeypointDetectorDevices, BindingADeviceSendsDetectionToIt) {
    KeypointDetector::Params params;
    params.binary = false;  // the device path describes in binary whatever is asked
    params.threshold = 0.02f;
    KeypointDetector detector(params);
    EXPECT_TRUE(detector.isCPU());
    EXPECT_FALSE(detector.setDevice(gpu::Device()));
    EXPECT_TRUE(detector.isCPU());
    gpu::Device device;
    device.isOpenCL = true;
    device.clDevice = test::openclCpuDevice();
    ASSERT_TRUE(detector.setDevice(device));
    EXPECT_TRUE(detector.isOpenCL());
    EXPECT_FALSE(detector.isCPU());
    const KeypointDetector copy(detector);
    EXPECT_TRUE(copy.isOpenCL());
    const typed_image<float> scene =
        test::renderBlobs(test::randomBlobs(200, 160, 120, 2), 160, 120);
    test::onFreshThread([&] {
        Keypoints keypoints;
        Keypoints coarse;
        detector.detect(any_image::fromTypedImage(scene), {}, keypoints, coarse, 0, 0);
        EXPECT_EQ(keypoints.descriptorKind, Keypoints::kBinaryDescriptors);
        EXPECT_GT(keypoints.points.size(), 10u);
    });
}

}  // namespace
}  // namespace quarvel
