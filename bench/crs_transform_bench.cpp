// Converting points from WGS 84 to a UTM zone: this system on all cores against PROJ's cs2cs on
// the same points (one process, its own per-point cost).

#include "core/parallel.h"
#include "crs/coordinate_system.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace quarvel {
namespace {

std::vector<vector3<double>> pointsInZone33(std::size_t n) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> lon(12.0, 18.0), lat(40.0, 60.0), h(0.0, 1000.0);
    std::vector<vector3<double>> p(n);
    for (auto& v : p) v = {lon(rng), lat(rng), h(rng)};
    return p;
}

void BM_TransformWgs84ToUtm(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const std::vector<vector3<double>> in = pointsInZone33(n);
    std::vector<vector3<double>> out(n);
    const CoordinateSystem wgs84(std::string("EPSG::4326"));
    const CoordinateSystem utm(std::string("EPSG::32633"));
    for (auto _ : state) {
        // Blocks of points keep the scheduler's share of the cost small.
        constexpr std::size_t kBlock = 4096;
        parallelFor(static_cast<std::int64_t>((n + kBlock - 1) / kBlock), [&](std::int64_t b) {
            const std::size_t end = std::min(n, (static_cast<std::size_t>(b) + 1) * kBlock);
            for (std::size_t k = static_cast<std::size_t>(b) * kBlock; k < end; ++k)
                out[k] = CoordinateSystem::transform(in[k], wgs84, utm);
        });
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}
BENCHMARK(BM_TransformWgs84ToUtm)->Arg(10000000)->Unit(benchmark::kMillisecond)->UseRealTime();

// PROJ's command-line converter on the same kind of points, timed around the whole process.
void BM_Cs2csWgs84ToUtm(benchmark::State& state) {
    if (std::system("command -v cs2cs >/dev/null 2>&1") != 0) {
        state.SkipWithError("cs2cs is not installed");
        return;
    }
    const auto n = static_cast<std::size_t>(state.range(0));
    const std::string dir = "/tmp/quarvel_bench_cs2cs_" + std::to_string(::getpid());
    const std::string input = dir + ".txt", output = dir + ".out";
    {
        std::ofstream f(input);
        f.precision(12);
        for (const auto& p : pointsInZone33(n)) f << p.y() << ' ' << p.x() << ' ' << p.z() << '\n';
    }
    const std::string command = "cs2cs -f %.4f EPSG:4326 EPSG:32633 < " + input + " > " + output;
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("cs2cs failed");
    }
    std::remove(input.c_str());
    std::remove(output.c_str());
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}
BENCHMARK(BM_Cs2csWgs84ToUtm)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
}  // namespace quarvel
