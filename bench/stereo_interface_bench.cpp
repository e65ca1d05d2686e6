// The stereo interface on the rendered 2000 x 1500 pair with 256 disparities on the processor:
// tiled fixed-range matching against coarse-to-fine matching, each with its full chain of
// post-filters. within1 is the share of visible pixels within 1 of the truth.

#include "stereo/stereo.h"
#include "stereo_bench_pair.h"

#include <benchmark/benchmark.h>

#include <iostream>
#include <sstream>

namespace {

void BM_StereoInterface(benchmark::State& state) {
    using namespace quarvel;
    const auto& pair = bench::benchPair();
    StereoParams params;
    params.disp_min = 0;
    params.disp_num = bench::kDisparities;
    params.hierarchical = state.range(0) != 0;
    params.filter_threshold = 0.001f;
    Stereo stereo;
    typed_image<float> disparity;
    std::ostringstream quiet;
    std::streambuf* saved = std::cout.rdbuf(quiet.rdbuf());
    for (auto _ : state) {
        stereo.computeDisparity(any_image::fromTypedImage(pair.left),
                                any_image::fromTypedImage(pair.right),
                                disparity,
                                params,
                                nullptr);
    }
    std::cout.rdbuf(saved);
    std::vector<float> values(disparity.data, disparity.data + pair.truth.size());
    state.counters["within1"] = bench::visibleWithinOne(values);
    state.counters["Gevals"] = double(stereo.statistics().evaluations) / state.iterations() / 1e9;
}

}  // namespace

BENCHMARK(BM_StereoInterface)
    ->ArgName("hierarchical")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
