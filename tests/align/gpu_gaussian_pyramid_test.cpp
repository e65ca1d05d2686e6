#include "align/gpu_gaussian_pyramid.h"

#include "align/gaussian_pyramid.h"
#include "gpu/gpu_test_support.h"
#include "support/keypoint_scene.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quarvel {
namespace {

// The device pyramid of an image whose rows lie `padding` floats apart beyond its width equals
// the processor pyramid of the same pixels, level by level.
TEST(GpuGaussianPyramid, MatchesTheProcessorPyramidThroughTheRowStride) {
    test::activateOpenCLContext();
    const size_t w = 90;
    const size_t h = 61;
    const size_t stride = w + 7;
    typed_image<float> wide(stride, h, 1);
    wide.fill(1000.0f);  // the padding must never be read
    const typed_image<float> scene = test::renderBlobs(test::randomBlobs(60, w, h, 4), w, h);
    for (size_t y = 0; y < h; ++y) {
        for (size_t x = 0; x < w; ++x) wide.row(y)[x] = scene.row(y)[x];
    }
    gpu::shared_device_buffer_typed<float> device(stride * h);
    device.upload(wide.data, stride * h);
    for (int downscale : {0, 1, 2}) {
        SCOPED_TRACE(downscale);
        GaussianPyramid cpu(downscale, 3, 5, 3, 1.6f);
        cpu.build(wide.view(0, 0, w, h));
        gpu::GaussianPyramid gpu_pyramid(downscale, 3, 5, 3, 1.6f);
        gpu_pyramid.build(device, stride, w, h);
        ASSERT_EQ(gpu_pyramid.octaves().size(), 3u);
        for (size_t k = 0; k < 3; ++k) {
            const auto& o = cpu.octaves()[k];
            const auto& g = gpu_pyramid.octaves()[k];
            ASSERT_EQ(g.width, o.width);
            ASSERT_EQ(g.height, o.height);
            for (size_t j = 0; j < 5; ++j) {
                std::vector<float> levels(o.width * o.height);
                gpu_pyramid.level(k, j).download(levels.data(), levels.size());
                float worst = 0;
                for (size_t i = 0; i < levels.size(); ++i) {
                    worst = std::max(worst, std::fabs(levels[i] - o.level(j)[i]));
                }
                EXPECT_LT(worst, 1e-4f) << "octave " << k << " level " << j;
            }
        }
        std::vector<gpu::OctavePtr> table(3);
        gpu_pyramid.octaveTable().download(table.data(), 3);
        EXPECT_EQ(table[1].offset,
                  int64_t(gpu_pyramid.octaves()[0].width * gpu_pyramid.octaves()[0].height * 5));
        EXPECT_EQ(table[2].width, int32_t(gpu_pyramid.octaves()[2].width));
    }
}

TEST(GpuGaussianPyramid, ConvertsColourImagesAndRejectsEmptyOnes) {
    test::activateOpenCLContext();
    typed_image<unsigned char> rgb(40, 30, ChannelLayout(ChannelLayout::RGB));
    rgb.fill(51);
    gpu::any_image image;
    image.upload(any_image::fromTypedImage(rgb));
    gpu::GaussianPyramid pyramid(1, 2, 5, 3, 1.6f);
    pyramid.build(image);
    std::vector<float> level(20 * 15);
    pyramid.level(1, 4).download(level.data(), level.size());
    for (float v : level) EXPECT_NEAR(v, 0.2f, 1e-4f);
    try {
        pyramid.build(gpu::any_image());
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Null image");
    }
    EXPECT_EQ(gpu::GaussianPyramid::memoryUsage(100, 100, 1, 1, 5), 200080);
}

}  // namespace
}  // namespace quarvel
