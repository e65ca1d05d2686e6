#include "core/progress.h"
#include "document/pointcloud/point_cloud.h"
#include "document/pointcloud/point_cloud_ply.h"

#include <benchmark/benchmark.h>

#include <sstream>

namespace quarvel {
namespace {

PointCloud::Points makePoints(int64_t n) {
    PointCloud::Points points;
    points.data.resize(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i)
        points.data[static_cast<size_t>(i)] = {
            0.5f * i, 1.0f, -2.0f * i, 1.0f, 1u, static_cast<uint32_t>(i)};
    return points;
}

void BM_WritePointsPly(benchmark::State& state) {
    const PointCloud::Points points = makePoints(state.range(0));
    for (auto _ : state) {
        std::ostringstream out;
        writePointsPly(&points, ProgressCallback(), out);
        benchmark::DoNotOptimize(out.tellp());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WritePointsPly)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_ReadPointsPly(benchmark::State& state) {
    const PointCloud::Points points = makePoints(state.range(0));
    std::ostringstream out;
    writePointsPly(&points, ProgressCallback(), out);
    const std::string bytes = out.str();
    for (auto _ : state) {
        std::istringstream in(bytes);
        PointCloud::Points read;
        if (!readPointsPly(&read, ProgressCallback(), in)) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(read.data.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadPointsPly)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The merge of two halves of a cloud whose tracks share keypoints pairwise.
void BM_MergeClouds(benchmark::State& state) {
    const int64_t n = state.range(0);
    auto half = [n](int32_t offset) {
        auto cloud = std::make_shared<PointCloud>();
        auto tracks = std::make_shared<PointCloud::Tracks>();
        tracks->colors.resize(static_cast<uint64_t>(n), ChannelLayout(ChannelLayout::RGB), 2);
        cloud->setTracks(tracks);
        for (uint32_t key = 0; key < 4; ++key) {
            auto list = std::make_shared<PointCloud::Projections>();
            for (int32_t t = 0; t < n; ++t)
                list->data.push_back({1.0f, 2.0f, 0.0f, t, (t + offset) * 2});
            cloud->setProjections(key, list);
        }
        auto points = std::make_shared<PointCloud::Points>(makePoints(n));
        cloud->setPoints(points);
        return cloud;
    };
    for (auto _ : state) {
        state.PauseTiming();
        auto a = half(0);
        auto b = half(static_cast<int32_t>(n / 2));
        state.ResumeTiming();
        a->merge(b.get());
        benchmark::DoNotOptimize(a->trackCount());
    }
    state.SetItemsProcessed(state.iterations() * n * 8);
}
BENCHMARK(BM_MergeClouds)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quarvel
