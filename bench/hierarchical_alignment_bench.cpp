// End-to-end camera alignment of a synthetic aerial set: match counts, camera groups, one block
// per group, level-by-level merges, final refinement and write-back into the chunk.
#include "core/progress.h"
#include "support/synthetic_chunk.h"
#include "tasks/structure_builder.h"

#include <benchmark/benchmark.h>

#include <iostream>
#include <sstream>

namespace quarvel {
namespace {

StructureBuilder builder(int mode) {
    StructureBuilder b;
    b.mode = mode;
    b.filterThreshold = 14;
    b.modelThreshold = 7;
    b.angleThreshold = 2;
    b.sigmaFactor = 3;
    b.minInliers = 10;
    b.confidence = 0.99f;
    b.minImages = 2;
    b.sigmaFiltering = true;
    b.adaptiveFitting = false;
    return b;
}

// Columns x rows photos; mode 2 hierarchical, 1 one block.
void BM_AlignCameras(benchmark::State& state) {
    test::SyntheticChunkOptions o;
    o.columns = static_cast<int>(state.range(0));
    o.rows = static_cast<int>(state.range(1));
    o.pointDensity = 0.15;
    o.noise = 0.5;
    const int mode = static_cast<int>(state.range(2));
    std::int64_t aligned = 0;
    for (auto _ : state) {
        state.PauseTiming();
        test::SyntheticChunk s = test::makeSyntheticChunk(o);
        std::ostringstream log;
        std::streambuf* old = std::cout.rdbuf(log.rdbuf());
        state.ResumeTiming();
        const bool ok =
            builder(mode).alignCameras(s.chunk, s.chunk->cameraKeys(0), ProgressCallback());
        state.PauseTiming();
        std::cout.rdbuf(old);
        if (!ok) state.SkipWithError("alignment failed");
        aligned = static_cast<std::int64_t>(s.chunk->cameraCount(2));
        state.ResumeTiming();
    }
    state.counters["photos"] = o.columns * o.rows;
    state.counters["aligned"] = static_cast<double>(aligned);
}

BENCHMARK(BM_AlignCameras)
    ->Args({40, 25, 2})
    ->Args({20, 15, 2})
    ->Args({20, 15, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
}  // namespace quarvel
