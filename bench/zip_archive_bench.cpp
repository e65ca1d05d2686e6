#include "project/zip/zip_reader.h"
#include "project/zip/zip_writer.h"
#include "support/temp_dir.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kEntries = 100;
constexpr size_t kEntrySize = 2 << 20;  // 100 entries of 2 MiB: a 200 MiB archive

// Entry contents shaped like stored point data: float coordinates on a gently curved surface
// with 8-bit colours, which deflate shrinks to about two thirds, as it does real project data.
const std::vector<std::string>& entryData() {
    static const std::vector<std::string> data = [] {
        std::vector<std::string> entries;
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> noise(-0.01f, 0.01f);
        struct Point {
            float x, y, z;
            uint8_t r, g, b, a;
        };
        const size_t count = kEntrySize / sizeof(Point);
        for (int e = 0; e < kEntries; ++e) {
            std::string s(kEntrySize, '\0');
            auto* points = reinterpret_cast<Point*>(&s[0]);
            for (size_t i = 0; i < count; ++i) {
                const float x = static_cast<float>(i % 1024) * 0.05f;
                const float y = static_cast<float>(i / 1024 + e * 512) * 0.05f;
                const auto shade = static_cast<uint8_t>(100 + (i / 7) % 50);
                points[i] = {x, y, 0.001f * x * y + noise(rng), shade, shade, 90, 255};
            }
            entries.push_back(std::move(s));
        }
        return entries;
    }();
    return data;
}

void writeArchive(const std::string& path, int level) {
    quarvel::ZipWriter writer;
    writer.setCompressionLevel(level);
    writer.create(path);
    const auto& data = entryData();
    for (int e = 0; e < kEntries; ++e) {
        writer.openFile("entry" + std::to_string(e) + ".bin", true);
        quarvel::writeString(writer, data[static_cast<size_t>(e)]);
    }
    writer.close();
}

void BM_ZipWrite(benchmark::State& state) {
    const int level = static_cast<int>(state.range(0));
    quarvel::test::TempDir dir;
    entryData();
    for (auto _ : state) writeArchive(dir.file("bench.zip"), level);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kEntries *
                            static_cast<int64_t>(kEntrySize));
}
BENCHMARK(BM_ZipWrite)->Arg(0)->Arg(6)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ZipRead(benchmark::State& state) {
    const int level = static_cast<int>(state.range(0));
    quarvel::test::TempDir dir;
    const std::string path = dir.file("bench.zip");
    writeArchive(path, level);
    std::string text;
    for (auto _ : state) {
        quarvel::ZipReader reader;
        reader.open(path, true);
        for (int e = 0; e < kEntries; ++e) {
            reader.extractFile("entry" + std::to_string(e) + ".bin", text);
            benchmark::DoNotOptimize(text.data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kEntries *
                            static_cast<int64_t>(kEntrySize));
}
BENCHMARK(BM_ZipRead)->Arg(0)->Arg(6)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
