#include "stereo/stereo_gpu.h"

#include "gpu/gpu_exception.h"
#include "gpu/gpu_test_support.h"
#include "stereo/device_filters.h"
#include "stereo/gpu/hierarchical_stereo.h"
#include "stereo/stereo.h"
#include "stereo/stereo_cpu.h"
#include "stereo/stereo_post_filters.h"
#include "stereo/stereo_private.h"
#include "stereo_scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace quarvel {
namespace {

constexpr float kInf = std::numeric_limits<float>::max();

using StereoGpuTest = test::OpenCLTest;

any_image view(const typed_image<unsigned char>& image) {
    return any_image::fromTypedImage(image);
}

std::vector<test::ScenePlane> stepScene() {
    test::ScenePlane back;
    back.a = 10;
    back.seed = 3;
    test::ScenePlane front;
    front.a = 28;
    front.x0 = 60;
    front.x1 = 120;
    front.y0 = 20;
    front.y1 = 70;
    front.seed = 4;
    return {back, front};
}

StereoParams baseParams() {
    StereoParams p;
    p.disp_min = 0;
    p.disp_num = 48;
    p.p1 = 7;
    p.p2 = 100;
    p.paths = 8;
    p.census_width = 7;
    p.census_height = 7;
    p.lr_check = false;
    return p;
}

// Textured, visible pixels within 1 of the truth, away from the border.
double accuracy(const test::StereoScene& s, const typed_image<float>& d, int margin) {
    int good = 0, visible = 0;
    for (int y = margin; y < s.height - margin; ++y) {
        for (int x = margin; x < s.width - margin; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * s.width + x;
            if (s.occluded[i] || x - s.truth[i] < margin) continue;
            ++visible;
            const float v = d.row(static_cast<std::size_t>(y))[x];
            if (v != kInf && std::fabs(v - s.truth[i]) <= 1.0f) ++good;
        }
    }
    return visible ? double(good) / visible : 0.0;
}

TEST_F(StereoGpuTest, RefusesUnalignedCountsAndOtherChannelCounts) {
    StereoGpu gpu;
    gpu.params.censusWindow = 7;
    EXPECT_FALSE(gpu.checkMemory(64, 64, 2, 64, 64, 64, 2, 2));
    typed_image<unsigned char> two(16, 16, 2);
    two.fill(1);
    try {
        gpu.setImages(view(two), view(two), 16, 16, 2);
        ADD_FAILURE() << "no error";
    } catch (const ocl::ocl_exception& e) {
        EXPECT_STREQ(e.what(), "Unsupported channels number: 2!");
    }
    std::vector<float> d(64, kInf), c(64, kInf);
    try {
        gpu.match(0, 0, 0, 8, 8, 48, d.data(), c.data());
        ADD_FAILURE() << "no error";
    } catch (const ocl::ocl_exception& e) {
        EXPECT_STREQ(e.what(), "Wrong disparity number: 48! (not aligned)");
    }
    EXPECT_EQ(gpu.tileWidth, 0);
    EXPECT_TRUE(gpu.checkMemory(64, 64, 1, 64, 64, 64, 2, 2));
    // A single cost volume beyond nine tenths of the largest allocation does not fit.
    gpu::Context context;
    const std::uint64_t largest = context.maxAllocationSize();
    const int side = static_cast<int>(std::sqrt(static_cast<double>(largest) / 2.0 / 256.0)) + 64;
    EXPECT_FALSE(gpu.checkMemory(64, 64, 1, side, side, 256, 2, 2));
}

TEST_F(StereoGpuTest, BandsOfOneSizeKeepTheirImages) {
    const test::StereoScene s = test::renderScene(96, 64, stepScene());
    StereoGpu gpu;
    gpu.params.censusWindow = 7;
    gpu.setImages(rowBand(view(s.left), 0, 32), rowBand(view(s.right), 0, 32), 96, 32, 1);
    gpu.setImages(rowBand(view(s.left), 32, 64), rowBand(view(s.right), 32, 64), 96, 32, 1);
    EXPECT_EQ(gpu.imageAllocations, 1);
    gpu.setImages(rowBand(view(s.left), 0, 40), rowBand(view(s.right), 0, 40), 96, 40, 1);
    EXPECT_EQ(gpu.imageAllocations, 2);
    typed_image<unsigned short> wide(96, 40, 1);
    wide.fill(100);
    gpu.setImages(any_image::fromTypedImage(wide), any_image::fromTypedImage(wide), 96, 40, 1);
    EXPECT_EQ(gpu.imageAllocations, 3);
}

TEST_F(StereoGpuTest, AgreesWithTheProcessorMatcher) {
    const test::StereoScene s = test::renderScene(160, 96, stepScene());
    const StereoParams params = baseParams();
    StereoPrivate device;
    device.gpu = std::make_shared<StereoGpu>();
    device.hierarchicalGpu = std::make_shared<HierarchicalStereoGpu>();
    typed_image<float> dg(160, 96, 1), cg(160, 96, 1);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(device.matchTilesGpu(view(s.left), view(s.right), dg, cg, params, nullptr, true));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[GPU] estimating 160x96x48 disparity using 160x96x2 tiles, offset 0"),
              std::string::npos)
        << out;
    // One device chunk of 64 disparities over the whole pair.
    EXPECT_EQ(device.statistics.evaluations, 160u * 96u * 64u);

    StereoPrivate processor;
    typed_image<float> dc(160, 96, 1), cc(160, 96, 1);
    ASSERT_TRUE(
        processor.matchTilesCpu(view(s.left), view(s.right), dc, cc, params, nullptr, false));

    const double gpuAccuracy = accuracy(s, dg, 4);
    const double cpuAccuracy = accuracy(s, dc, 4);
    RecordProperty("gpu accurate", std::to_string(gpuAccuracy));
    RecordProperty("cpu accurate", std::to_string(cpuAccuracy));
    EXPECT_GE(gpuAccuracy, 0.95);
    EXPECT_GE(cpuAccuracy, 0.95);
    int same = 0, both = 0;
    for (std::size_t i = 0; i < dg.width * dg.height; ++i) {
        if (dg.data[i] == kInf || dc.data[i] == kInf) continue;
        ++both;
        same += std::fabs(dg.data[i] - dc.data[i]) < 0.5f ? 1 : 0;
    }
    RecordProperty("agreeing within 0.5", std::to_string(double(same) / both));
    EXPECT_GE(both, 160 * 96 * 8 / 10);
    EXPECT_GE(same, both * 95 / 100);
}

TEST_F(StereoGpuTest, InterfaceMatchesOnTheDeviceAndChecksItself) {
    const test::StereoScene s = test::renderScene(160, 96, stepScene());
    Stereo stereo;
    stereo.initGpu(0);
    ASSERT_TRUE(stereo.hasGpu());
    StereoParams p = baseParams();
    p.self_check = true;
    typed_image<float> d;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(stereo.computeDisparity(view(s.left), view(s.right), d, p, nullptr));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[GPU] estimating"), std::string::npos) << out;
    EXPECT_NE(out.find("self-check: "), std::string::npos) << out;
    EXPECT_EQ(stereo.statistics().cpu_fallbacks, 0u);
    EXPECT_GE(accuracy(s, d, 6), 0.95);

    p.self_check = false;
    p.hierarchical = true;
    p.lr_check = true;
    typed_image<float> h;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(stereo.computeDisparity(view(s.left), view(s.right), h, p, nullptr));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(stereo.statistics().cpu_fallbacks, 0u);
    EXPECT_GE(accuracy(s, h, 6), 0.95);

    stereo.releaseGpu();
    EXPECT_TRUE(stereo.isCpuOnly());
}

TEST_F(StereoGpuTest, AGpuErrorFallsBackToTheProcessorPyramid) {
    // Sixteen paths with a large penalty overflow the device's 16-bit path sums, which the
    // hierarchical matcher refuses; the processor pyramid takes over.
    const test::StereoScene s = test::renderScene(128, 64, stepScene());
    Stereo stereo;
    stereo.initGpu(0);
    StereoParams p = baseParams();
    p.hierarchical = true;
    p.paths = 16;
    p.p2 = 4000;
    typed_image<float> d;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(stereo.computeDisparity(view(s.left), view(s.right), d, p, nullptr));
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(err.rfind("Error: ", 0), 0u) << err;
    EXPECT_NE(out.find("GPU processing failed, switching to CPU mode\n"), std::string::npos);
    EXPECT_EQ(stereo.statistics().cpu_fallbacks, 1u);
    EXPECT_TRUE(stereo.hasGpu());
    EXPECT_EQ(d.width, 128u);
}

TEST_F(StereoGpuTest, DoublePrecisionPairsMatchOnBothPaths) {
    const test::StereoScene s = test::renderScene(128, 64, stepScene());
    auto toDouble = [](const typed_image<unsigned char>& image) {
        typed_image<double> out(image.width, image.height, 1);
        for (std::size_t i = 0; i < image.width * image.height; ++i) out.data[i] = image.data[i];
        return out;
    };
    const typed_image<double> left = toDouble(s.left), right = toDouble(s.right);
    for (bool gpu : {false, true}) {
        SCOPED_TRACE(gpu ? "device" : "processor");
        Stereo stereo;
        if (gpu) stereo.initGpu(0);
        typed_image<float> d;
        testing::internal::CaptureStdout();
        ASSERT_TRUE(stereo.computeDisparity(any_image::fromTypedImage(left),
                                            any_image::fromTypedImage(right),
                                            d,
                                            baseParams(),
                                            nullptr));
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(gpu ? "[GPU] estimating 128x64x48 disparity using 128x64x8 tiles"
                               : "[CPU] estimating 128x64x48 disparity using 128x64x11 tiles"),
                  std::string::npos)
            << out;
        EXPECT_GE(accuracy(s, d, 6), 0.95);
    }
    // Padded rows: a view 120 pixels wide keeps the 128-pixel stride.
    Stereo stereo;
    typed_image<float> d;
    try {
        stereo.computeDisparity(any_image::fromTypedImage(left.view(0, 0, 120, 64)),
                                any_image::fromTypedImage(right.view(0, 0, 120, 64)),
                                d,
                                baseParams(),
                                nullptr);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Non-continuous matrix");
    }
}

TEST_F(StereoGpuTest, WideRangesMatchInOneDeviceChunk) {
    // 100 disparities: one device chunk of 128 disparities, aggregated at once.
    test::ScenePlane back;
    back.a = 40;
    back.seed = 6;
    test::ScenePlane front;
    front.a = 80;
    front.x0 = 110;
    front.x1 = 180;
    front.y0 = 20;
    front.y1 = 70;
    front.seed = 7;
    const test::StereoScene s = test::renderScene(200, 96, {back, front}, 128);
    StereoParams p = baseParams();
    p.disp_num = 100;
    StereoPrivate device;
    device.gpu = std::make_shared<StereoGpu>();
    device.hierarchicalGpu = std::make_shared<HierarchicalStereoGpu>();
    typed_image<float> dg(200, 96, 1), cg(200, 96, 1);
    ASSERT_TRUE(device.matchTilesGpu(view(s.left), view(s.right), dg, cg, p, nullptr, false));
    EXPECT_EQ(device.statistics.evaluations, 200u * 96u * 128u);
    StereoPrivate processor;
    typed_image<float> dc(200, 96, 1), cc(200, 96, 1);
    ASSERT_TRUE(processor.matchTilesCpu(view(s.left), view(s.right), dc, cc, p, nullptr, false));
    EXPECT_GE(accuracy(s, dg, 4), 0.95);
    EXPECT_GE(accuracy(s, dc, 4), 0.95);
    int same = 0, both = 0;
    for (std::size_t i = 0; i < dg.width * dg.height; ++i) {
        if (dg.data[i] == kInf || dc.data[i] == kInf) continue;
        ++both;
        same += std::fabs(dg.data[i] - dc.data[i]) < 0.5f ? 1 : 0;
    }
    EXPECT_GE(same, both * 95 / 100);
}

TEST_F(StereoGpuTest, ChunksOfAWideRangeCombine) {
    // 300 disparities on the device: chunks of 256 and 64, the second from 240 to 303; the plane
    // at 270 lies in both, the texture does not repeat within the range.
    test::ScenePlane far;
    far.a = 270;
    const test::StereoScene s = test::renderScene(400, 40, {far}, 256);
    StereoParams p = baseParams();
    p.disp_num = 300;
    StereoPrivate device;
    device.gpu = std::make_shared<StereoGpu>();
    device.hierarchicalGpu = std::make_shared<HierarchicalStereoGpu>();
    typed_image<float> d(400, 40, 1), c(400, 40, 1);
    ASSERT_TRUE(device.matchTilesGpu(view(s.left), view(s.right), d, c, p, nullptr, false));
    EXPECT_EQ(device.statistics.evaluations, 400u * 40u * (256u + 64u));
    int good = 0, total = 0;
    for (int y = 5; y < 35; ++y) {
        for (int x = 300; x < 395; ++x) {
            ++total;
            good += std::fabs(d.row(static_cast<std::size_t>(y))[x] - 270.0f) <= 1.0f ? 1 : 0;
        }
    }
    EXPECT_GE(good, total * 95 / 100);
}

TEST_F(StereoGpuTest, TileMedianFiltersTheDisparityButNotTheConfidence) {
    const test::StereoScene s = test::renderScene(100, 48, stepScene());
    StereoGpu gpu;
    gpu.params.aggregation = 2;
    gpu.params.censusWindow = 7;
    gpu.params.maxCost = 255;
    gpu.params.wtaMode = 1;
    gpu.params.p1 = 7;
    gpu.params.p2 = 100;
    gpu.params.paths = 8;
    gpu.params.textureThreshold = -1.0f;
    gpu.setImages(view(s.left), view(s.right), 100, 48, 1);
    const std::size_t n = 100 * 48;
    std::vector<float> plain(n, kInf), plainConf(n, kInf);
    gpu.match(0, 0, 0, 100, 48, 64, plain.data(), plainConf.data());
    gpu.params.median = 1;
    std::vector<float> filtered(n, kInf), filteredConf(n, kInf);
    gpu.match(0, 0, 0, 100, 48, 64, filtered.data(), filteredConf.data());
    EXPECT_EQ(filteredConf, plainConf);
    StereoMedianFilter median;
    ASSERT_TRUE(median.resize(100, 48));
    ASSERT_TRUE(median.apply(plain.data()));
    EXPECT_EQ(filtered, plain);
}

TEST_F(StereoGpuTest, DeviceMedianEqualsTheProcessorMedian) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(0.0f, 50.0f);
    const int w = 37, h = 23;
    std::vector<float> values(static_cast<std::size_t>(w) * h);
    for (float& v : values) v = u(rng) < 12.0f ? kInf : u(rng);
    gpu::shared_device_buffer_typed<float> source(values.size()), destination(values.size());
    source.upload(values.data(), values.size());
    gpu::stereo_median_filter(source, destination, w, h, kInf);
    std::vector<float> device(values.size());
    destination.download(device.data(), device.size());
    StereoMedianFilter filter;
    ASSERT_TRUE(filter.resize(w, h));
    std::vector<float> host = values;
    ASSERT_TRUE(filter.apply(host.data()));
    EXPECT_EQ(device, host);

    // A one-row map launches nothing: the destination keeps what it held.
    std::vector<float> marker(static_cast<std::size_t>(w), -1.0f);
    destination.upload(marker.data(), marker.size());
    gpu::stereo_median_filter(source, destination, w, 1, kInf);
    std::vector<float> back(marker.size());
    destination.download(back.data(), back.size());
    EXPECT_EQ(back, marker);

    // The interface's median runs on the device when it has room and gives the same map.
    StereoPrivate p;
    p.gpu = std::make_shared<StereoGpu>();
    p.hierarchicalGpu = std::make_shared<HierarchicalStereoGpu>();
    std::vector<float> viaInterface = values;
    testing::internal::CaptureStderr();
    p.medianFilter(viaInterface.data(), w, h);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(viaInterface, host);
}

TEST_F(StereoGpuTest, BoxFilteredCostsAreWindowSums) {
    // Small tiles with more cost words per pixel than pixels per line: every word is summed.
    struct Case {
        int width, height, dnum, boxWidth, boxHeight;
    } cases[] = {{20, 9, 64, 5, 3}, {7, 5, 32, 3, 5}, {40, 12, 32, 8, 1}};
    std::mt19937 rng(9);
    std::uniform_int_distribution<int> u(0, 60);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        const std::size_t n = static_cast<std::size_t>(c.width) * c.height * c.dnum;
        std::vector<std::uint16_t> costs(n);
        for (auto& v : costs) v = static_cast<std::uint16_t>(u(rng));
        gpu::shared_device_buffer_typed<std::uint16_t> device(n), temp(n);
        device.upload(costs.data(), n);
        gpu::box_filter_costs(device, temp, c.width, c.height, c.dnum, c.boxWidth, c.boxHeight);
        std::vector<std::uint16_t> result(n);
        device.download(result.data(), n);
        const int rx = (c.boxWidth - 1) / 2, ry = (c.boxHeight - 1) / 2;
        auto at = [&](int x, int y, int d) {
            x = std::clamp(x, 0, c.width - 1);
            y = std::clamp(y, 0, c.height - 1);
            return costs[(static_cast<std::size_t>(y) * c.width + x) * c.dnum + d];
        };
        int wrong = 0;
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                for (int d = 0; d < c.dnum; ++d) {
                    unsigned sum = 0;
                    for (int j = -ry; j <= ry; ++j) {
                        for (int i = -rx; i <= rx; ++i) sum += at(x + i, y + j, d);
                    }
                    wrong +=
                        result[(static_cast<std::size_t>(y) * c.width + x) * c.dnum + d] != sum;
                }
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(StereoDeviceFilters, DoNothingWithoutAGpuContext) {
    test::onFreshThread([] {
        gpu::shared_device_buffer_typed<float> none;
        gpu::stereo_median_filter(none, none, 64, 64, kInf);
        gpu::shared_device_buffer_typed<std::uint16_t> costs;
        gpu::box_filter_costs(costs, costs, 16, 16, 64, 15, 15);
        StereoPrivate p;
        std::vector<float> values(9, 1.0f);
        values[4] = kInf;
        p.medianFilter(values.data(), 3, 3);
        // The processor median: the corners see four values and go, the centre gets 1.
        EXPECT_EQ(values[0], kInf);
        EXPECT_EQ(values[4], 1.0f);
    });
}

}  // namespace
}  // namespace quarvel
