// The processor semi-global matcher on a rendered 2000 x 1500 pair with 256 disparities:
// census 7 x 7, 4 and 8 paths, left-right check. The counter MPdisp/s is megapixel-disparities
// per second (2000 x 1500 x 256 per run).

#include "stereo_bench_pair.h"

#include <benchmark/benchmark.h>

namespace {

void BM_StereoCpuSemiGlobal(benchmark::State& state) {
    using namespace quarvel;
    const auto& pair = bench::benchPair();
    StereoCpu cpu(bench::benchParams(static_cast<int>(state.range(0))));
    std::vector<float> disparity(pair.truth.size()), cost(pair.truth.size());
    for (auto _ : state) bench::matchOwn(cpu, disparity, cost);
    const double accurate = bench::visibleWithinOne(disparity);
    state.counters["MPdisp/s"] = benchmark::Counter(
        double(bench::kPairWidth) * bench::kPairHeight * bench::kDisparities / 1e6,
        benchmark::Counter::kIsIterationInvariantRate);
    state.counters["within1"] = accurate;
}

}  // namespace

BENCHMARK(BM_StereoCpuSemiGlobal)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();
