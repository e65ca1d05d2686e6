#include "core/five_point.h"
#include "core/linear_algebra.h"
#include "core/rotation.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <vector>

namespace {

using quarvel::vector3;

void BM_ComputeSvd(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> a(static_cast<std::size_t>(n) * n), copy(a.size());
    for (double& v : a) v = u(rng);
    std::vector<double> w(n), ut(a.size()), vt(a.size()), work(quarvel::svdWorkSize(n, n));
    for (auto _ : state) {
        copy = a;
        quarvel::computeSvd(
            copy.data(), n, n, n, w.data(), ut.data(), n, vt.data(), n, work.data(), work.size());
        benchmark::DoNotOptimize(w.data());
    }
}
BENCHMARK(BM_ComputeSvd)->Arg(9)->Arg(100)->Unit(benchmark::kMicrosecond);

// Two thousand calibrated correspondences, every second one an outlier far from its epipolar
// plane; thresholds of one pixel at a focal length of 1000.
void BM_EssentialRansac(benchmark::State& state) {
    const int n = 2000;
    std::mt19937 rng(2);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const quarvel::matrix3x3<double> r = quarvel::rotationFromOpk({4, -7, 3});
    const vector3<double> t(1.0, 0.1, -0.05);
    std::vector<vector3<double>> x1, x2;
    for (int i = 0; i < n; ++i) {
        const vector3<double> p(3 * u(rng), 3 * u(rng), 8 + 3 * u(rng));
        x1.push_back(p);
        x2.push_back(i % 2 == 0 ? r * p + t : vector3<double>(u(rng), u(rng), 1.0));
    }
    std::vector<unsigned char> mask(n);
    std::uint64_t inliers = 0;
    std::srand(3);
    for (auto _ : state) {
        double e[9] = {};
        inliers =
            quarvel::essentialRansac(e, x1.data(), x2.data(), n, mask.data(), 1e-3, 1e-3, 0.99);
        benchmark::DoNotOptimize(e);
    }
    state.counters["inliers"] = static_cast<double>(inliers);
}
BENCHMARK(BM_EssentialRansac)->Unit(benchmark::kMillisecond);

}  // namespace
