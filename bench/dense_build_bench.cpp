#include "core/parallel.h"
#include "dense/dense_cloud_builder_points.h"
#include "image/data_type.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

namespace quarvel {
namespace {

constexpr uint64_t kPoints = 10000000;

// Ten million coloured points with normals on a rolling terrain 100 m across, the shape of a
// typical dense tile: a surface, so most deepest nodes are empty and the rest crowded.
const DensePointsList& terrain() {
    static const DensePointsList list = [] {
        DensePointsList points;
        points.origin = vector3<double>(500000, 4000000, 100);
        points.colors.resize(kPoints, ChannelLayout(ChannelLayout::RGB), kDataTypeUInt8);
        points.vertices.resize(kPoints);
        uint64_t state = 12345;
        for (uint64_t i = 0; i < kPoints; ++i) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            const double u = static_cast<double>(state >> 40) / 16777216.0;
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            const double v = static_cast<double>(state >> 40) / 16777216.0;
            DensePointsList::VertexType& p = points.vertices[i];
            p.x = static_cast<float>(u * 100.0);
            p.y = static_cast<float>(v * 100.0);
            p.z = static_cast<float>(10.0 * std::sin(u * 7.0) * std::cos(v * 5.0) + 20.0);
            p.nz = 1.0f;
            p.cls = static_cast<uint8_t>(i % 8);
            unsigned char* rgb = reinterpret_cast<unsigned char*>(points.colors.at(i));
            rgb[0] = static_cast<unsigned char>(i);
            rgb[1] = static_cast<unsigned char>(i >> 8);
            rgb[2] = static_cast<unsigned char>(i >> 16);
        }
        return points;
    }();
    return list;
}

void runBuild(benchmark::State& state, bool finish) {
    const DensePointsList& list = terrain();
    ThreadCountScope threads(processorCount());
    for (auto _ : state) {
        DensePoints block;
        block.index.levels = static_cast<int>(state.range(0));
        block.index.origin = {500000, 4000000, 100};
        block.index.size = {100, 100, 100};
        DenseCloudBuilderPoints::build(block, list);
        if (finish) DenseCloudBuilderPoints::finish(block);
        benchmark::DoNotOptimize(block.data.points.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kPoints));
}

// The whole road of a tile: octree, then every inner level.
void BM_BuildWithFinish(benchmark::State& state) {
    runBuild(state, true);
}
BENCHMARK(BM_BuildWithFinish)->Arg(6)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// The octree alone, to tell the two passes apart.
void BM_BuildOnly(benchmark::State& state) {
    runBuild(state, false);
}
BENCHMARK(BM_BuildOnly)->Arg(6)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quarvel

BENCHMARK_MAIN();
