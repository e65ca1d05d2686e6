// Whole-image sample conversion against a plain copy of the same bytes, and Bayer demosaicing,
// on 24-megapixel images (6000 x 4000).

#include "core/parallel.h"
#include "image/bayer_demosaic.h"
#include "image/image_conversion.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace quarvel {
namespace {

constexpr size_t kWidth = 6000;
constexpr size_t kHeight = 4000;

any_image rgb8Image() {
    typed_image<unsigned char> image(kWidth, kHeight, ChannelLayout(ChannelLayout::RGB));
    for (size_t i = 0; i < kWidth * kHeight * 3; ++i)
        image.data[i] = static_cast<unsigned char>(i * 7);
    return any_image::fromTypedImage(image);
}

void BM_Rgb8ToFloat(benchmark::State& state) {
    const any_image source = rgb8Image();
    const bool parallel = state.range(0) != 0;
    for (auto _ : state) {
        any_image result = convertImageScaled(
            source, ChannelLayout(ChannelLayout::RGB), kDataTypeFloat32, parallel);
        benchmark::DoNotOptimize(result.data);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kWidth * kHeight * 3 * 5));
}
BENCHMARK(BM_Rgb8ToFloat)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FloatToRgb8(benchmark::State& state) {
    const any_image source =
        convertImageScaled(rgb8Image(), ChannelLayout(ChannelLayout::RGB), kDataTypeFloat32);
    const bool parallel = state.range(0) != 0;
    for (auto _ : state) {
        any_image result =
            convertImageScaled(source, ChannelLayout(ChannelLayout::RGB), kDataTypeUInt8, parallel);
        benchmark::DoNotOptimize(result.data);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kWidth * kHeight * 3 * 5));
}
BENCHMARK(BM_FloatToRgb8)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// A plain copy of the bytes of the 8-bit image (first argument 1) or the float image (4), into
// a new allocation each time as the conversions allocate theirs; by rows on all cores (second
// argument 1) or on one.
void BM_MemcpySameBytes(benchmark::State& state) {
    const size_t out_bytes = kWidth * kHeight * 3 * static_cast<size_t>(state.range(0));
    std::vector<unsigned char> source(out_bytes, 1);
    const bool parallel = state.range(1) != 0;
    for (auto _ : state) {
        SharedBuffer target(out_bytes);
        const int64_t rows = static_cast<int64_t>(kHeight);
        const size_t row_bytes = out_bytes / kHeight;
#pragma omp parallel for schedule(static) if (parallel)
        for (int64_t r = 0; r < rows; ++r) {
            std::memcpy(target.data() + static_cast<size_t>(r) * row_bytes,
                        source.data() + static_cast<size_t>(r) * row_bytes,
                        row_bytes);
        }
        benchmark::DoNotOptimize(target.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out_bytes * 2));
}
BENCHMARK(BM_MemcpySameBytes)
    ->Args({1, 1})
    ->Args({4, 1})
    ->Args({1, 0})
    ->Args({4, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_DemosaicBayer(benchmark::State& state) {
    std::vector<uint16_t> mosaic(kWidth * kHeight);
    for (size_t i = 0; i < mosaic.size(); ++i)
        mosaic[i] = static_cast<uint16_t>((i * 2654435761u) >> 18);
    std::vector<uint16_t> out(kWidth * kHeight * 3);
    const bool parallel = state.range(0) != 0;
    for (auto _ : state) {
        demosaicBayer(mosaic.data(),
                      kWidth,
                      out.data(),
                      kWidth * 3,
                      static_cast<int>(kWidth),
                      static_cast<int>(kHeight),
                      0x00010102u,
                      parallel);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kWidth * kHeight));
}
BENCHMARK(BM_DemosaicBayer)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quarvel
