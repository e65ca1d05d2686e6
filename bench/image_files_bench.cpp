// Decoding a 24-megapixel JPEG photo (against libjpeg-turbo's own djpeg on the same file) and
// writing a 24-megapixel 16-bit RGB TIFF.
#include "image/formats/image_format.h"
#include "image/formats/jpeg_format.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace quarvel {
namespace {

constexpr size_t kWidth = 6000;
constexpr size_t kHeight = 4000;

// A photo-like picture: smooth shading with fine texture, so the JPEG has realistic entropy.
any_image photo(int type) {
    any_image image;
    image.allocate(kWidth, kHeight, 3, type);
    image.setChannelLayout(ChannelLayout(ChannelLayout::RGB));
    std::mt19937 random(7);
    for (size_t y = 0; y < kHeight; ++y) {
        for (size_t x = 0; x < kWidth; ++x) {
            for (int c = 0; c < 3; ++c) {
                const double shade = 0.5 + 0.35 * std::sin(x * 0.003 + c) * std::cos(y * 0.004 - c);
                const double value =
                    std::min(1.0, std::max(0.0, shade + (random() % 21 - 10) / 255.0));
                if (type == kDataTypeUInt8) {
                    image.row(y)[x * 3 + size_t(c)] = static_cast<uint8_t>(value * 255);
                } else {
                    reinterpret_cast<uint16_t*>(image.row(y))[x * 3 + size_t(c)] =
                        static_cast<uint16_t>(value * 65535);
                }
            }
        }
    }
    return image;
}

const std::string& jpegFile() {
    static const std::string bytes = [] {
        std::ostringstream out;
        if (!writeImage(
                out, ImageFormatJPEG, photo(kDataTypeUInt8), {{MetaTag::Quality, Variant(90)}})) {
            std::abort();
        }
        return out.str();
    }();
    return bytes;
}

void BM_JpegDecode24MP(benchmark::State& state) {
    const std::string& bytes = jpegFile();
    for (auto _ : state) {
        std::istringstream in(bytes);
        any_image image =
            readImage(in, ImageFormatJPEG, ChannelLayout(), 0, 0, MetadataMap(), ImageProgress());
        if (image.empty()) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(image.data);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kWidth * kHeight));
}
BENCHMARK(BM_JpegDecode24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

// The decoder alone: the same file into an image allocated once, as a pipeline that reuses its
// buffers does; the difference to the case above is the first touch of 72 MB of new pixels.
void BM_JpegDecode24MPIntoBuffer(benchmark::State& state) {
    const std::string& bytes = jpegFile();
    any_image image;
    image.allocate(kWidth, kHeight, 3, kDataTypeUInt8);
    image.setChannelLayout(ChannelLayout(ChannelLayout::RGB));
    std::memset(image.data, 0, kWidth * kHeight * 3);
    for (auto _ : state) {
        std::istringstream in(bytes);
        ImageReaderJPEG reader;
        if (!reader.open(in, MetadataMap()) || !reader.readImage(0, 0, image, ImageProgress())) {
            state.SkipWithError("decode failed");
        }
        benchmark::DoNotOptimize(image.data);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kWidth * kHeight));
}
BENCHMARK(BM_JpegDecode24MPIntoBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();

// libjpeg-turbo's command-line decoder on the same file, writing its output to /dev/null.
void BM_JpegDecode24MP_djpeg(benchmark::State& state) {
    const std::string path = "/tmp/quarvel_bench_24mp.jpg";
    {
        std::ofstream file(path, std::ios::binary);
        file << jpegFile();
    }
    const std::string command = "djpeg -outfile /dev/null " + path;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) state.SkipWithError("djpeg failed");
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::remove(path.c_str());
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kWidth * kHeight));
}
BENCHMARK(BM_JpegDecode24MP_djpeg)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_TiffWrite24MP16BitRgb(benchmark::State& state) {
    static const any_image image = photo(kDataTypeUInt16);
    const MetadataMap metadata{{MetaTag::Compression, Variant(static_cast<int>(state.range(0)))}};
    size_t bytes = 0;
    for (auto _ : state) {
        std::stringstream out;
        if (!writeImage(out, ImageFormatTIFF, image, metadata)) state.SkipWithError("write failed");
        out.seekp(0, std::ios_base::end);
        bytes = static_cast<size_t>(out.tellp());
    }
    state.counters["file_MB"] = double(bytes) / 1e6;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kWidth * kHeight * 6));
}
// 1: uncompressed, 5: LZW (the writer's default), 8: Deflate.
BENCHMARK(BM_TiffWrite24MP16BitRgb)
    ->Arg(1)
    ->Arg(5)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace quarvel
