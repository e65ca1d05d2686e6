#include "core/file_utils.h"
#include "core/progress.h"
#include "crs/coordinate_transform.h"
#include "document/pointcloud/point_cloud.h"
#include "document/pointcloud/point_cloud_ply.h"
#include "project/archive_access.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <sstream>
#include <string>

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

// A cloud as alignment leaves it: n tracks, one point each, 200 cameras seeing every 40th
// track pattern, so each projection list holds n / 40 records.
std::shared_ptr<PointCloud> alignedCloud(int64_t n) {
    auto cloud = std::make_shared<PointCloud>();
    auto tracks = std::make_shared<PointCloud::Tracks>();
    tracks->colors.resize(static_cast<uint64_t>(n), ChannelLayout(ChannelLayout::RGB), 2);
    cloud->setTracks(tracks);
    cloud->setPoints(std::make_shared<PointCloud::Points>(makePoints(n)));
    for (uint32_t key = 0; key < 200; ++key) {
        auto list = std::make_shared<PointCloud::Projections>();
        for (int32_t t = static_cast<int32_t>(key % 40); t < n; t += 40)
            list->data.push_back({1.0f * t, 2.0f, 0.0f, t, -1});
        cloud->setProjections(key, list);
    }
    return cloud;
}

struct BenchFolder {
    BenchFolder() {
        char pattern[] = "/tmp/quarvel-bench-XXXXXX";
        path = ::mkdtemp(pattern) ? pattern : "";
    }
    ~BenchFolder() {
        if (!path.empty()) removeDirectoryRecursive(path);
    }
    std::string path;
};

// Writing the whole archive: tracks, points and 200 projection entries.
void BM_SavePointCloudArchive(benchmark::State& state) {
    installArchiveAccess();
    BenchFolder folder;
    const auto cloud = alignedCloud(state.range(0));
    int round = 0;
    for (auto _ : state) {
        // A new path each round, so the change test never skips the write.
        cloud->save(
            folder.path + "/p" + std::to_string(round++ % 2) + ".zip", nullptr, ProgressCallback());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SavePointCloudArchive)->Arg(1000000)->Unit(benchmark::kMillisecond);

// Reopening: the document, then every part by its entry position.
void BM_LoadPointCloudArchive(benchmark::State& state) {
    installArchiveAccess();
    BenchFolder folder;
    const std::string path = folder.path + "/point_cloud.zip";
    alignedCloud(state.range(0))->save(path, nullptr, ProgressCallback());
    for (auto _ : state) {
        PointCloud cloud(path);
        cloud.load();
        benchmark::DoNotOptimize(cloud.points()->data.data());
        benchmark::DoNotOptimize(cloud.tracks()->colors.size());
        for (uint32_t key : cloud.cameraKeys())
            benchmark::DoNotOptimize(cloud.projectionsByKey(key, true)->data.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LoadPointCloudArchive)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The percentile extent that views and the region reset ask for.
void BM_PointCloudPercentileBox(benchmark::State& state) {
    auto cloud = std::make_shared<PointCloud>();
    cloud->setPoints(std::make_shared<PointCloud::Points>(makePoints(state.range(0))));
    const CoordinateTransform transform(matrix4x4<double>::identityMatrix());
    for (auto _ : state) {
        const bbox3<double> box = cloud->boundingBox(transform, oriented_bbox3<double>());
        benchmark::DoNotOptimize(box.min[0]);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PointCloudPercentileBox)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quarvel
