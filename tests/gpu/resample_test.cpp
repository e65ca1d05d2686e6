#include "gpu/resample.h"

#include "gpu/gpu_exception.h"
#include "gpu/gpu_settings.h"
#include "gpu_test_support.h"
#include "image/gpu_resample.h"
#include "image/ops/kernels/separable_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace quarvel {
namespace {

using test::onFreshThread;
using test::OpenCLTest;

using FloatBuffer = gpu::shared_device_buffer_typed<float>;

FloatBuffer deviceFloats(const std::vector<float>& values) {
    FloatBuffer buffer(values.size());
    buffer.upload(values.data(), values.size());
    return buffer;
}

std::vector<float> hostFloats(const FloatBuffer& buffer, size_t count) {
    std::vector<float> values(count);
    buffer.download(values.data(), count);
    return values;
}

std::vector<float> ramp(size_t n) {
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = std::sin(0.37f * static_cast<float>(i)) * 10.0f + static_cast<float>(i % 17);
    return v;
}

TEST_F(OpenCLTest, SeparableFilterMatchesTheProcessorFilter) {
    // Sizes that are not multiples of the 128 x 8 and 16 x 64 tiles, odd kernels of several
    // lengths; the processor filter sums in another order, hence the tolerance.
    struct Case {
        size_t w, h;
        int row_taps, column_taps;
    };
    const Case cases[] = {{129, 9, 3, 5}, {1000, 37, 7, 1}, {33, 70, 31, 9}, {5, 3, 1, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.w << "x" << c.h << " taps " << c.row_taps << "/" << c.column_taps);
        const size_t stride = c.w + 3;
        const std::vector<float> image = ramp(stride * c.h);
        std::vector<float> row(static_cast<size_t>(c.row_taps)),
            column(static_cast<size_t>(c.column_taps));
        for (size_t i = 0; i < row.size(); ++i) row[i] = 1.0f / static_cast<float>(i + 2);
        for (size_t i = 0; i < column.size(); ++i)
            column[i] = 0.5f - 0.1f * static_cast<float>(i % 3);
        const FloatBuffer src = deviceFloats(image);
        FloatBuffer dst(stride * c.h);
        FloatBuffer temp;
        gpu::filter_separable_32f_c1(src,
                                     stride,
                                     dst,
                                     stride,
                                     c.w,
                                     c.h,
                                     deviceFloats(row),
                                     c.row_taps,
                                     deviceFloats(column),
                                     c.column_taps,
                                     temp);
        EXPECT_GE(temp.size(), c.w * c.h);
        std::vector<float> expected(stride * c.h, 0.0f);
        ASSERT_TRUE(filterSeparable(image.data(),
                                    stride,
                                    expected.data(),
                                    stride,
                                    c.w,
                                    c.h,
                                    1,
                                    row.data(),
                                    c.row_taps,
                                    column.data(),
                                    c.column_taps,
                                    false));
        const std::vector<float> result = hostFloats(dst, stride * c.h);
        for (size_t y = 0; y < c.h; ++y) {
            for (size_t x = 0; x < c.w; ++x) {
                const float e = expected[y * stride + x];
                ASSERT_NEAR(result[y * stride + x], e, 1e-5f * (1.0f + std::fabs(e)))
                    << x << "," << y;
            }
        }
    }
}

TEST_F(OpenCLTest, FilterAnchorsAndEdges) {
    // Three taps (a, b, c) on one row: column 0 sees the edge sample twice.
    const std::vector<float> row = {1, 2, 4, 8, 16};
    const FloatBuffer src = deviceFloats(row);
    FloatBuffer dst(5), temp;
    const FloatBuffer one = deviceFloats({1.0f});
    gpu::filter_separable_32f_c1(
        src, 5, dst, 5, 5, 1, deviceFloats({0.25f, 0.5f, 0.125f}), 3, one, 1, temp);
    std::vector<float> out = hostFloats(dst, 5);
    EXPECT_FLOAT_EQ(out[0], 0.25f * 1 + 0.5f * 1 + 0.125f * 2);
    EXPECT_FLOAT_EQ(out[4], 0.25f * 8 + 0.5f * 16 + 0.125f * 16);
    // Four taps: anchor 1, the tap just before the middle.
    gpu::filter_separable_32f_c1(src, 5, dst, 5, 5, 1, deviceFloats({0, 1, 0, 0}), 4, one, 1, temp);
    EXPECT_EQ(hostFloats(dst, 5), row);
    gpu::filter_separable_32f_c1(src, 5, dst, 5, 5, 1, deviceFloats({0, 0, 1, 0}), 4, one, 1, temp);
    EXPECT_EQ(hostFloats(dst, 5), (std::vector<float>{2, 4, 8, 16, 16}));
    // In place gives what a separate destination gives.
    FloatBuffer same = deviceFloats(row);
    gpu::filter_separable_32f_c1(
        same, 5, same, 5, 5, 1, deviceFloats({0, 0, 1, 0}), 4, one, 1, temp);
    EXPECT_EQ(hostFloats(same, 5), (std::vector<float>{2, 4, 8, 16, 16}));
}

TEST_F(OpenCLTest, ResamplersOnViewsAtOffsets) {
    // Upsampling 2 x 2 (1, 2 / 3, 4) gives the 3 x 3 of means.
    FloatBuffer big = deviceFloats({-1, -1, 1, 2, 3, 4});
    const FloatBuffer src(big, 2);
    FloatBuffer out_alloc = deviceFloats(std::vector<float>(13, -7.0f));
    FloatBuffer out(out_alloc, 4);
    gpu::upsample_32f_c1(src, 2, out, 3, 2, 2);
    const std::vector<float> up = hostFloats(out, 9);
    EXPECT_EQ(up, (std::vector<float>{1, 1.5f, 2, 2, 2.5f, 3, 3, 3.5f, 4}));
    EXPECT_EQ(hostFloats(out_alloc, 4),
              std::vector<float>(4, -7.0f));  // before the view: untouched

    // Downsampling 0..15 (4 x 4) by 2 takes the top-left sample of each block.
    std::vector<float> grid(16);
    for (size_t i = 0; i < 16; ++i) grid[i] = static_cast<float>(i);
    FloatBuffer down(4);
    gpu::downsample_32f_c1(deviceFloats(grid), 4, down, 2, 4, 4, 2);
    EXPECT_EQ(hostFloats(down, 4), (std::vector<float>{0, 2, 8, 10}));
    // 101 x 50 by 3 gives 34 x 17.
    const std::vector<float> wide = ramp(101 * 50);
    FloatBuffer third(34 * 17);
    gpu::downsample_32f_c1(deviceFloats(wide), 101, third, 34, 101, 50, 3);
    const std::vector<float> t = hostFloats(third, 34 * 17);
    EXPECT_EQ(t[33], wide[99]);
    EXPECT_EQ(t[16 * 34 + 33], wide[48 * 101 + 99]);
}

TEST_F(OpenCLTest, ResamplingRefusesBadArgumentsBeforeLaunching) {
    FloatBuffer src = deviceFloats(ramp(64)), dst(64), temp;
    const FloatBuffer taps = deviceFloats(std::vector<float>(33, 0.1f));
    struct Case {
        const char* name;
        std::function<void()> call;
        const char* text;
    };
    const Case cases[] = {
        {"no taps",
         [&] { gpu::filter_separable_32f_c1(src, 8, dst, 8, 8, 8, taps, 0, taps, 3, temp); },
         "Filter tap count 0 is outside 1 to 32"},
        {"33 taps",
         [&] { gpu::filter_separable_32f_c1(src, 8, dst, 8, 8, 8, taps, 3, taps, 33, temp); },
         "Filter tap count 33 is outside 1 to 32"},
        {"factor 0",
         [&] { gpu::downsample_32f_c1(src, 8, dst, 8, 8, 8, 0); },
         "Invalid resampling factor 0"},
        {"negative factor",
         [&] { gpu::downsample_32f_c1(src, 8, dst, 8, 8, 8, -2); },
         "Invalid resampling factor -2"},
        {"beyond 32-bit indexing",
         [&] { gpu::downsample_32f_c1(src, size_t(1) << 31, dst, 8, 8, 8, 2); },
         "Image of 8 rows at pitch 2147483648 is too large for the GPU kernels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.call();
            ADD_FAILURE() << "nothing thrown";
        } catch (const gpu::gpu_exception& e) {
            EXPECT_STREQ(e.what(), c.text);
        }
    }
    EXPECT_TRUE(temp.empty());  // refused before the temporary image was reserved
    // Tap buffers must start at their allocation: a view would be read from its start.
    const FloatBuffer tap_view(taps, 1);
    EXPECT_THROW(gpu::filter_separable_32f_c1(src, 8, dst, 8, 8, 8, tap_view, 3, taps, 3, temp),
                 ocl::ocl_exception);
}

// The image library's operations through the installed hooks: on the thread with the OpenCL
// context they run on the device, on a fresh thread on the processor; both must agree.
TEST_F(OpenCLTest, InstalledHooksMatchTheProcessorPath) {
    gpu::installResampleHooks();
    const size_t w = 45, h = 23, stride = 50;
    const std::vector<float> image = ramp(stride * h);
    const std::vector<float> taps4 = {0.1f, 0.4f, 0.3f, 0.2f};
    const std::vector<float> taps5 = {0.05f, 0.25f, 0.4f, 0.25f, 0.05f};
    auto run = [&](std::vector<float>& filtered, std::vector<float>& up, std::vector<float>& down) {
        filtered.assign(stride * h, 0.0f);
        filter_separable_32f_c1(
            image.data(), stride, filtered.data(), stride, w, h, taps4.data(), 4, taps5.data(), 5);
        up.assign(upsampledSize(w) * upsampledSize(h), 0.0f);
        upsample_32f_c1(image.data(), stride, up.data(), upsampledSize(w), w, h);
        down.assign(downsampledSize(w, 3) * downsampledSize(h, 3), 0.0f);
        downsample_32f_c1(image.data(), stride, down.data(), downsampledSize(w, 3), w, h, 3);
    };
    std::vector<float> gpu_filtered, gpu_up, gpu_down, cpu_filtered, cpu_up, cpu_down;
    run(gpu_filtered, gpu_up, gpu_down);
    onFreshThread([&] { run(cpu_filtered, cpu_up, cpu_down); });
    EXPECT_EQ(gpu_up, cpu_up);
    EXPECT_EQ(gpu_down, cpu_down);
    for (size_t i = 0; i < gpu_filtered.size(); ++i) {
        ASSERT_NEAR(gpu_filtered[i], cpu_filtered[i], 1e-5f * (1.0f + std::fabs(cpu_filtered[i])))
            << i;
    }
    setGpuResampleHooks(GpuResampleHooks());
}

// A pass without a context must not hand back its untouched output as if it were a result.
TEST(GpuResample, WithoutContextEveryPassFails) {
    onFreshThread([] {
        FloatBuffer src, dst, taps, temp;
        struct Case {
            const char* name;
            std::function<void()> call;
        };
        const Case cases[] = {
            {"filter",
             [&] { gpu::filter_separable_32f_c1(src, 8, dst, 8, 8, 8, taps, 3, taps, 3, temp); }},
            {"upsample", [&] { gpu::upsample_32f_c1(src, 8, dst, 15, 8, 8); }},
            {"downsample", [&] { gpu::downsample_32f_c1(src, 8, dst, 4, 8, 8, 2); }},
            {"empty image", [&] { gpu::upsample_32f_c1(src, 8, dst, 15, 0, 0); }},
            {"row pass", [&] { ocl::linear_row_filter_32f_c1(src, 8, dst, 8, 8, 8, taps, 3); }},
            {"column pass",
             [&] { ocl::linear_column_filter_32f_c1(src, 8, dst, 8, 8, 8, taps, 3); }},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            try {
                c.call();
                ADD_FAILURE() << "nothing thrown";
            } catch (const gpu::gpu_exception& e) {
                const std::string text = e.what();
                EXPECT_EQ(text.rfind("Failure at ", 0), 0u) << text;
                EXPECT_EQ(text.substr(text.size() - 17), ": No GPU context!") << text;
            }
        }
        EXPECT_TRUE(temp.empty());
        EXPECT_TRUE(dst.empty());
    });
}

// The image library's operations, with the hooks installed, take the processor path on a thread
// without a context and give its result rather than an untouched destination.
TEST(GpuResample, HooksFallBackToTheProcessorWithoutContext) {
    gpu::installResampleHooks();
    onFreshThread([] {
        const size_t w = 9, h = 7;
        const std::vector<float> image = ramp(w * h);
        std::vector<float> down(downsampledSize(w, 2) * downsampledSize(h, 2), -1.0f);
        downsample_32f_c1(image.data(), w, down.data(), downsampledSize(w, 2), w, h, 2);
        EXPECT_EQ(down[0], image[0]);
        EXPECT_EQ(down[downsampledSize(w, 2) + 1], image[2 * w + 2]);
        std::vector<float> up(upsampledSize(w) * upsampledSize(h), -1.0f);
        upsample_32f_c1(image.data(), w, up.data(), upsampledSize(w), w, h);
        EXPECT_FLOAT_EQ(up[1], 0.5f * (image[0] + image[1]));
        const float one = 1.0f;
        std::vector<float> copy(w * h, -1.0f);
        filter_separable_32f_c1(image.data(), w, copy.data(), w, w, h, &one, 1, &one, 1);
        EXPECT_EQ(copy, image);
    });
    setGpuResampleHooks(GpuResampleHooks());
}

TEST(GpuSettings, ProcessorWorkersBesideDevices) {
    const bool enable = cpuEnable.load();
    const unsigned reserved = cpuReservedCores.load();
    EXPECT_EQ(gpuMask.load(), 0u);
    EXPECT_FALSE(gpuSelfCheck.load());
    EXPECT_EQ(reserved, 1u);
    EXPECT_TRUE(enable);
    struct Case {
        bool enable;
        unsigned reserved;
        int processors, devices, expected;
    };
    const Case cases[] = {{true, 1, 16, 0, 16},
                          {true, 1, 16, 2, 14},
                          {false, 1, 16, 2, 0},
                          {true, 3, 4, 2, 0},
                          {false, 1, 8, 0, 8}};
    for (const Case& c : cases) {
        cpuEnable = c.enable;
        cpuReservedCores = c.reserved;
        EXPECT_EQ(processorWorkerCount(c.processors, c.devices), c.expected);
    }
    cpuEnable = enable;
    cpuReservedCores = reserved;
}

}  // namespace
}  // namespace quarvel
