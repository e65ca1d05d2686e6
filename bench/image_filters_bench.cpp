// Separable Gaussian and box filters on a 24-megapixel float image (6000 x 4000, one channel),
// on one thread and on all threads, with a memcpy of the same bytes as the bandwidth reference.
// Items processed are pixels, so items_per_second reads as pixels per second.

#include "core/parallel.h"
#include "image/ops/kernels/box_filter.h"
#include "image/ops/kernels/convolution_kernel.h"
#include "image/ops/kernels/separable_filter.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr size_t kWidth = 6000;
constexpr size_t kHeight = 4000;

std::vector<float>& sourceImage() {
    static std::vector<float> image = [] {
        std::vector<float> v(kWidth * kHeight);
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> dist(0.0f, 1.0f);
        for (float& x : v) x = dist(rng);
        return v;
    }();
    return image;
}

void setPixels(benchmark::State& state) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight * 4 * 2);
}

void BM_GaussianSeparable(benchmark::State& state) {
    quarvel::ThreadCountScope threads(static_cast<int>(state.range(0)));
    const quarvel::gaussian_kernel kernel(0, 2.0f);  // 17 taps
    const std::vector<float>& src = sourceImage();
    std::vector<float> dst(src.size());
    for (auto _ : state) {
        quarvel::filterSeparable(src.data(),
                                 kWidth,
                                 dst.data(),
                                 kWidth,
                                 kWidth,
                                 kHeight,
                                 1,
                                 kernel.taps(),
                                 kernel.size(),
                                 kernel.taps(),
                                 kernel.size(),
                                 true);
        benchmark::ClobberMemory();
    }
    setPixels(state);
}

void BM_BoxSum5x5(benchmark::State& state) {
    quarvel::ThreadCountScope threads(static_cast<int>(state.range(0)));
    const std::vector<float>& src = sourceImage();
    std::vector<float> dst(src.size());
    for (auto _ : state) {
        quarvel::boxSum32f(
            src.data(), int(kWidth), dst.data(), int(kWidth), int(kWidth), int(kHeight), 1, 5, 5);
        benchmark::ClobberMemory();
    }
    setPixels(state);
}

void BM_MemcpyReference(benchmark::State& state) {
    quarvel::ThreadCountScope threads(static_cast<int>(state.range(0)));
    const std::vector<float>& src = sourceImage();
    std::vector<float> dst(src.size());
    const int64_t rows = static_cast<int64_t>(kHeight);
    for (auto _ : state) {
#pragma omp parallel for schedule(static)
        for (int64_t y = 0; y < rows; ++y)
            std::memcpy(dst.data() + y * kWidth, src.data() + y * kWidth, kWidth * sizeof(float));
        benchmark::ClobberMemory();
    }
    setPixels(state);
}

}  // namespace

BENCHMARK(BM_GaussianSeparable)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_BoxSum5x5)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MemcpyReference)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
