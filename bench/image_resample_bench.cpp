// 2x downscale of a 24-megapixel photo (6000 x 4000, RGB, 8 bits) on one thread and on all
// threads, with the block-averaging flag (parallel rows) and without it (calling thread only),
// plus the same for one float channel. Items processed are input pixels.

#include "core/parallel.h"
#include "image/resize_image.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

namespace {

constexpr size_t kWidth = 6000;
constexpr size_t kHeight = 4000;

template <class T>
const quarvel::any_image& photo(int channels) {
    static quarvel::any_image image = [channels] {
        quarvel::typed_image<T> t(kWidth, kHeight, channels);
        std::mt19937 rng(1);
        for (size_t y = 0; y < kHeight; ++y)
            for (size_t i = 0; i < kWidth * static_cast<size_t>(channels); ++i)
                t.row(y)[i] = static_cast<T>(rng() % 256);
        return quarvel::any_image::fromTypedImage(t);
    }();
    return image;
}

void setItems(benchmark::State& state) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight);
}

void BM_DownscaleByBlocksRgb8(benchmark::State& state) {
    quarvel::ThreadCountScope threads(static_cast<int>(state.range(0)));
    const quarvel::any_image& in = photo<std::uint8_t>(3);
    for (auto _ : state) benchmark::DoNotOptimize(quarvel::downscaleImageByBlocks(in, 2).data);
    setItems(state);
}

void BM_DownscaleSerialRgb8(benchmark::State& state) {
    const quarvel::any_image& in = photo<std::uint8_t>(3);
    for (auto _ : state) benchmark::DoNotOptimize(quarvel::downscaleImage(in, 2, false).data);
    setItems(state);
}

void BM_DownscaleByBlocksFloat(benchmark::State& state) {
    quarvel::ThreadCountScope threads(static_cast<int>(state.range(0)));
    const quarvel::any_image& in = photo<float>(1);
    for (auto _ : state) benchmark::DoNotOptimize(quarvel::downscaleImageByBlocks(in, 2).data);
    setItems(state);
}

void BM_ResizeAreaRgb8(benchmark::State& state) {
    const quarvel::any_image& in = photo<std::uint8_t>(3);
    for (auto _ : state) benchmark::DoNotOptimize(quarvel::resizeImage(in, 2500, 1700, false).data);
    setItems(state);
}

}  // namespace

BENCHMARK(BM_DownscaleByBlocksRgb8)
    ->Arg(1)
    ->Arg(4)
    ->Arg(quarvel::processorCount())
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_DownscaleSerialRgb8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DownscaleByBlocksFloat)
    ->Arg(1)
    ->Arg(4)
    ->Arg(quarvel::processorCount())
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ResizeAreaRgb8)->Unit(benchmark::kMillisecond)->UseRealTime();
