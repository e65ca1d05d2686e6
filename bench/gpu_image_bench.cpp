// The image kernels of the GPU layer through PoCL's OpenCL processor device against the
// processor implementations, on a 24-megapixel float image (6000 x 4000, one channel): the 2x
// block downscale and a 17-tap separable Gaussian. "Device" variants keep the images in device
// memory; "RoundTrip" variants include moving the image there and back, as the processor-side
// operations do when the GPU layer's hooks are installed. Items processed are source pixels.

#include "gpu/any_image.h"
#include "gpu/context.h"
#include "gpu/image_kernels.h"
#include "gpu/opencl/opencl_loader.h"
#include "gpu/resample.h"
#include "image/gpu_resample.h"
#include "image/ops/kernels/convolution_kernel.h"
#include "image/resize_image.h"
#include "image/typed_image.h"

#include <benchmark/benchmark.h>

#include <random>
#include <stdexcept>
#include <vector>

namespace {

constexpr size_t kWidth = 6000;
constexpr size_t kHeight = 4000;

const quarvel::any_image& sourceImage() {
    static const quarvel::any_image image = [] {
        quarvel::typed_image<float> typed(kWidth, kHeight, 1);
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> dist(0.0f, 1.0f);
        for (size_t i = 0; i < kWidth * kHeight; ++i) typed.data[i] = dist(rng);
        return quarvel::any_image::fromTypedImage(typed);
    }();
    return image;
}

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

// Activates an OpenCL context on the benchmark thread once; the kernels are built here, outside
// the timed loops.
void activateOpenCL() {
    static quarvel::gpu::Context context = [] {
        quarvel::gpu::Context c;
        c.setOpenCLDevice(processorDevice());
        return c;
    }();
    context.activate();
}

const quarvel::gaussian_kernel& gaussian() {
    static const quarvel::gaussian_kernel kernel(0, 2.0f);  // 17 taps
    return kernel;
}

void setPixels(benchmark::State& state) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight);
}

void BM_Downscale2x_Processor(benchmark::State& state) {
    const quarvel::any_image& image = sourceImage();
    for (auto _ : state) {
        quarvel::any_image small = quarvel::downscaleImageByBlocks(image, 2);
        benchmark::DoNotOptimize(small.data);
    }
    setPixels(state);
}

void BM_Downscale2x_OpenCLDevice(benchmark::State& state) {
    activateOpenCL();
    quarvel::gpu::any_image source, small;
    source.upload(sourceImage());
    quarvel::gpu::downscale_image(source, small, 2);  // builds the kernel
    for (auto _ : state) quarvel::gpu::downscale_image(source, small, 2);
    setPixels(state);
}

void BM_Downscale2x_OpenCLRoundTrip(benchmark::State& state) {
    activateOpenCL();
    quarvel::gpu::any_image source, small;
    for (auto _ : state) {
        source.upload(sourceImage());
        quarvel::gpu::downscale_image(source, small, 2);
        quarvel::any_image result = small.download();
        benchmark::DoNotOptimize(result.data);
    }
    setPixels(state);
}

void BM_Gaussian_Processor(benchmark::State& state) {
    const quarvel::any_image& image = sourceImage();
    const float* src = reinterpret_cast<const float*>(image.data);
    std::vector<float> dst(kWidth * kHeight);
    const auto& k = gaussian();
    for (auto _ : state) {
        quarvel::filter_separable_32f_c1(src,
                                         kWidth,
                                         dst.data(),
                                         kWidth,
                                         kWidth,
                                         kHeight,
                                         k.taps(),
                                         k.size(),
                                         k.taps(),
                                         k.size());
        benchmark::ClobberMemory();
    }
    setPixels(state);
}

void BM_Gaussian_OpenCLDevice(benchmark::State& state) {
    activateOpenCL();
    using FloatBuffer = quarvel::gpu::shared_device_buffer_typed<float>;
    const auto& k = gaussian();
    FloatBuffer src(kWidth * kHeight), dst(kWidth * kHeight), temp, taps(k.size());
    src.upload(reinterpret_cast<const float*>(sourceImage().data), kWidth * kHeight);
    taps.upload(k.taps(), static_cast<size_t>(k.size()));
    for (auto _ : state) {
        quarvel::gpu::filter_separable_32f_c1(
            src, kWidth, dst, kWidth, kWidth, kHeight, taps, k.size(), taps, k.size(), temp);
    }
    setPixels(state);
}

void BM_Gaussian_OpenCLRoundTrip(benchmark::State& state) {
    activateOpenCL();
    quarvel::gpu::installResampleHooks();
    const float* src = reinterpret_cast<const float*>(sourceImage().data);
    std::vector<float> dst(kWidth * kHeight);
    const auto& k = gaussian();
    for (auto _ : state) {
        quarvel::filter_separable_32f_c1(src,
                                         kWidth,
                                         dst.data(),
                                         kWidth,
                                         kWidth,
                                         kHeight,
                                         k.taps(),
                                         k.size(),
                                         k.taps(),
                                         k.size());
        benchmark::ClobberMemory();
    }
    quarvel::setGpuResampleHooks(quarvel::GpuResampleHooks());
    setPixels(state);
}

BENCHMARK(BM_Downscale2x_Processor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Downscale2x_OpenCLDevice)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Downscale2x_OpenCLRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Gaussian_Processor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Gaussian_OpenCLDevice)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Gaussian_OpenCLRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
