#include "align/camera_block.h"
#include "support/alignment_scene.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>

namespace quarvel {
namespace {

// End-to-end alignment of a synthetic aerial set from its tie points: 200 photos (20 x 10) of
// 20,000 ground points, 0.5 px noise, one match in five wrong.
void BM_AlignTwoHundredPhotos(benchmark::State& state) {
    test::AlignmentSceneOptions options;
    options.columns = 20;
    options.rows = 10;
    options.points = 20000;
    options.initialFocal = 3600;
    const test::AlignmentScene scene = test::makeAlignmentScene(options);
    std::size_t aligned = 0;
    for (auto _ : state) {
        state.PauseTiming();
        CameraBlock block = scene.block;
        std::srand(1);
        state.ResumeTiming();
        // The driver logs to the standard output; keep the benchmark's table readable.
        std::streambuf* saved = std::cout.rdbuf(nullptr);
        const bool ok = block.alignCameras(test::alignmentSceneSettings(), nullptr);
        std::cout.rdbuf(saved);
        if (!ok) state.SkipWithError("alignment failed");
        aligned = 0;
        for (const SFM::Camera& c : block.cameras) aligned += c.aligned;
    }
    state.counters["aligned"] = static_cast<double>(aligned);
    state.counters["observations"] = static_cast<double>(scene.block.obs.size());
}
BENCHMARK(BM_AlignTwoHundredPhotos)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace quarvel

BENCHMARK_MAIN();
