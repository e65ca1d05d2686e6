// Loading a chunk's tie points into an alignment block and writing the points back.
#include "align/camera_block.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/pointcloud/point_cloud.h"
#include "document/sensor.h"
#include "image/channel_layout.h"

#include <benchmark/benchmark.h>

#include <random>

namespace quarvel {
namespace {

// cameras photos, tracks tracks of four observations each, every track with a valid point.
std::shared_ptr<Chunk> makeChunk(int cameras, std::uint32_t tracks) {
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame(0);
    auto sensor = chunk->addSensor();
    sensor->setResolution(4000, 3000);
    for (int k = 0; k < cameras; ++k) chunk->addCamera(k, nullptr)->setSensor(sensor);
    auto cloud = std::make_shared<PointCloud>();
    auto list = std::make_shared<PointCloud::Tracks>();
    list->colors.resize(tracks, ChannelLayout(ChannelLayout::RGB), 2);
    cloud->setTracks(list);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> pixel(0, 3000);
    std::vector<std::vector<PointCloud::Projection>> per_camera(static_cast<std::size_t>(cameras));
    auto points = std::make_shared<PointCloud::Points>();
    for (std::uint32_t t = 0; t < tracks; ++t) {
        const int first = static_cast<int>(t % static_cast<std::uint32_t>(cameras - 3));
        for (int k = first; k < first + 4; ++k)
            per_camera[static_cast<std::size_t>(k)].push_back(
                {pixel(rng), pixel(rng), 2, static_cast<std::int32_t>(t)});
        points->data.push_back({pixel(rng), pixel(rng), pixel(rng), 1, 1, t});
    }
    for (int k = 0; k < cameras; ++k) {
        auto p = std::make_shared<PointCloud::Projections>();
        p->data = std::move(per_camera[static_cast<std::size_t>(k)]);
        cloud->setProjections(static_cast<std::uint32_t>(k), p);
    }
    cloud->setPoints(points);
    frame->setPointCloud(cloud);
    return chunk;
}

void BM_LoadTiePoints(benchmark::State& state) {
    const auto chunk = makeChunk(200, static_cast<std::uint32_t>(state.range(0)));
    CameraBlock block;
    block.loadChunk(chunk, chunk->cameraKeys(0));
    for (auto _ : state) {
        block.loadTiePoints(chunk);
        benchmark::DoNotOptimize(block.points.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * 4);
}
BENCHMARK(BM_LoadTiePoints)->Arg(50000)->Arg(200000)->Unit(benchmark::kMillisecond);

void BM_ApplyPoints(benchmark::State& state) {
    const auto chunk = makeChunk(200, static_cast<std::uint32_t>(state.range(0)));
    CameraBlock block;
    block.loadChunk(chunk, chunk->cameraKeys(0));
    block.loadTiePoints(chunk);
    for (auto _ : state) block.applyPointsToChunk(chunk);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ApplyPoints)->Arg(50000)->Arg(200000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quarvel

BENCHMARK_MAIN();
