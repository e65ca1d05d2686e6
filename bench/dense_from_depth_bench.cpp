#include "core/parallel.h"
#include "core/progress.h"
#include "dense/dense_cloud_builder.h"
#include "dense/dense_cloud_builder_points.h"
#include "document/dense/dense_cloud.h"
#include "support/depth_scene.h"
#include "support/temp_dir.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <iostream>

namespace quarvel {
namespace {

// A dense cloud from N synthetic depth maps of 640 x 480 pixels (a grid of cameras over
// terrain with a building): the whole build with filtering, colours and the octree.
void BM_DenseCloudFromDepthMaps(benchmark::State& state) {
    installDensePointsBuilder();
    test::TempDir dir;
    test::DepthSceneOptions options;
    options.columns = static_cast<int>(state.range(0));
    options.rows = static_cast<int>(state.range(0));
    options.width = 640;
    options.height = 480;
    options.focal = 520;
    options.spacing = 24.0 / options.columns;
    options.photoFolder = dir.path();
    const test::DepthScene scene = test::makeDepthScene(options);
    ThreadCountScope threads(processorCount());
    uint64_t points = 0;
    for (auto _ : state) {
        std::streambuf* saved = std::cout.rdbuf(nullptr);
        DenseCloudBuilder builder;
        const std::shared_ptr<DenseCloud> cloud =
            builder.buildDenseCloud(scene.frame, scene.depthMaps, ProgressCallback());
        std::cout.rdbuf(saved);
        points = cloud->firstTile()->points->pointCount();
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["depth_maps"] = static_cast<double>(scene.poses.size());
    state.counters["points"] = static_cast<double>(points);
    state.counters["points_per_s"] = benchmark::Counter(
        static_cast<double>(points), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peak_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_DenseCloudFromDepthMaps)
    ->Arg(3)
    ->Arg(5)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
}  // namespace quarvel
