// The hierarchical GPU stereo matcher through PoCL's OpenCL processor device on a rectified
// 8-bit pair of 1024 x 768 pixels with 128 disparities (a textured slanted plane), left map
// only and left and right maps with the full left-right check. Items processed are pixels.
// PoCL runs the kernels on the processor, so the figures measure the host pipeline and the
// kernels' work, not a GPU.

#include "gpu/context.h"
#include "gpu/opencl/opencl_loader.h"
#include "image/data_type.h"
#include "image/typed_image.h"
#include "stereo/gpu/hierarchical_stereo.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

constexpr int kWidth = 1024;
constexpr int kHeight = 768;

cl_device_id processorDevice() {
    if (!quarvel::OpenCLLoader::load()) throw std::runtime_error("no OpenCL library");
    cl_uint count = 0;
    quarvel::clGetPlatformIDs(0, nullptr, &count);
    std::vector<cl_platform_id> platforms(count);
    quarvel::clGetPlatformIDs(count, platforms.data(), nullptr);
    for (cl_platform_id platform : platforms) {
        cl_device_id device = nullptr;
        cl_uint found = 0;
        if (quarvel::clGetDeviceIDs(platform, CL_DEVICE_TYPE_CPU, 1, &device, &found) ==
                CL_SUCCESS &&
            found > 0) {
            return device;
        }
    }
    throw std::runtime_error("no OpenCL processor device");
}

void activateOpenCL() {
    static quarvel::gpu::Context context = [] {
        quarvel::gpu::Context c;
        c.setOpenCLDevice(processorDevice());
        return c;
    }();
    context.activate();
}

struct Pair {
    quarvel::any_image left;
    quarvel::any_image right;
};

// A slanted plane with disparity 20 + 0.05 x over a random texture interpolated along rows.
const Pair& slantedPair() {
    static const Pair pair = [] {
        Pair p;
        p.left.allocate(kWidth, kHeight, 1, quarvel::kDataTypeUInt8);
        p.right.allocate(kWidth, kHeight, 1, quarvel::kDataTypeUInt8);
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> dist(20.0f, 235.0f);
        std::vector<float> texture(static_cast<size_t>(2 * kWidth) * kHeight);
        for (auto& v : texture) v = dist(rng);
        auto sample = [&](double u, int y) {
            const double fu = std::floor(u);
            const int i = std::max(0, std::min(static_cast<int>(fu), 2 * kWidth - 2));
            const double t = u - fu;
            const float* row = &texture[static_cast<size_t>(y) * 2 * kWidth];
            return static_cast<unsigned char>((1 - t) * row[i] + t * row[i + 1]);
        };
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                p.left.data[static_cast<size_t>(y) * kWidth + x] = sample(x + 64.0, y);
                // x_left - (20 + 0.05 x_left) = x_right gives x_left = (x_right + 20) / 0.95.
                p.right.data[static_cast<size_t>(y) * kWidth + x] =
                    sample((x + 20.0) / 0.95 + 64.0, y);
            }
        }
        return p;
    }();
    return pair;
}

void runMatcher(benchmark::State& state, bool with_right) {
    activateOpenCL();
    const Pair& pair = slantedPair();
    quarvel::HierarchicalStereoParams params;
    params.disp_min = 0;
    params.disp_num = 128;
    quarvel::HierarchicalStereoGpu matcher;
    quarvel::typed_image<float> left(kWidth, kHeight, 1);
    quarvel::typed_image<float> right;
    if (with_right) right = quarvel::typed_image<float>(kWidth, kHeight, 1);
    matcher.computeDisparity(
        pair.left, pair.right, left, right, params, nullptr);  // builds kernels
    for (auto _ : state) {
        matcher.computeDisparity(pair.left, pair.right, left, right, params, nullptr);
        benchmark::DoNotOptimize(left.data);
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
    state.counters["stage_seconds"] = matcher.total_seconds;
    for (const auto& stage : matcher.stage_times) state.counters[stage.first] = stage.second;
}

void BM_HierarchicalStereoLeft(benchmark::State& state) {
    runMatcher(state, false);
}
void BM_HierarchicalStereoLeftRight(benchmark::State& state) {
    runMatcher(state, true);
}

BENCHMARK(BM_HierarchicalStereoLeft)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_HierarchicalStereoLeftRight)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();

}  // namespace
