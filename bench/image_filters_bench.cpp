// Separable Gaussian and box filters on a 24-megapixel float image (6000 x 4000, one channel),
// on one thread and on all threads, with a memcpy of the same bytes as the bandwidth reference.
// Items processed are pixels, so items_per_second reads as pixels per second. Hillshade rendering
// of a 3000 x 2000 elevation model, shaded, on one thread and on all threads.

#include "core/parallel.h"
#include "image/ops/hillshade.h"
#include "image/ops/kernels/box_filter.h"
#include "image/ops/kernels/convolution_kernel.h"
#include "image/ops/kernels/separable_filter.h"

#include <benchmark/benchmark.h>

#include <cmath>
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

// Rolling terrain with a few no-data cells, as a DEM tile looks.
const quarvel::typed_image<float>& terrain() {
    static const quarvel::typed_image<float> image = [] {
        const size_t w = 3000, h = 2000;
        quarvel::typed_image<float> t(w, h, 1);
        for (size_t y = 0; y < h; ++y) {
            float* row = t.row(y);
            for (size_t x = 0; x < w; ++x) {
                const double v = 40.0 * std::sin(0.01 * x) * std::cos(0.013 * y) + 0.02 * x;
                row[x] = (x * 7 + y * 13) % 997 == 0 ? -32767.0f : static_cast<float>(v);
            }
        }
        return t;
    }();
    return image;
}

void BM_HillshadeRender(benchmark::State& state) {
    quarvel::ThreadCountScope threads(static_cast<int>(state.range(0)));
    const quarvel::typed_image<float>& dem = terrain();
    quarvel::Hillshade settings;
    settings.palette = quarvel::Palette(2);
    settings.enabled = true;
    quarvel::typed_image<unsigned char> rgb, mask;
    for (auto _ : state) {
        settings.render(dem, rgb, mask, 0.5, -40.0f, 100.0f, -32767.0f);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * dem.width * dem.height);
}

}  // namespace

BENCHMARK(BM_HillshadeRender)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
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
