// Robust multiple-view estimators on synthetic correspondences with many outliers.

#include "core/fundamental.h"
#include "core/transform_fit.h"
#include "core/trifocal.h"
#include "support/multiview_scene.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <vector>

namespace quarvel {
namespace {

// Scene points seen by the first two cameras, with the second image of every other pair
// replaced by a random position.
test::Scene halfOutliers(int n) {
    test::Scene s = test::makeScene(n, 0.3, 0, 42);
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> pixel(0.0, 640.0);
    for (int i = 0; i < n; i += 2) {
        s.x[1][i] = vector2<double>(pixel(rng), pixel(rng) * 0.75);
    }
    return s;
}

void BM_FundamentalRansac(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const test::Scene s = halfOutliers(n);
    std::vector<unsigned char> mask(n);
    double f[9];
    std::srand(1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            fundamentalRansac(f, s.x[0].data(), s.x[1].data(), n, mask.data(), 1.0, 0.99));
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_FundamentalRansac)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_FundamentalLMedS(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const test::Scene s = halfOutliers(n);
    std::vector<unsigned char> mask(n);
    double f[9];
    std::srand(1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            fundamentalLMedS(f, s.x[0].data(), s.x[1].data(), n, mask.data(), 1.0, 0.99));
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_FundamentalLMedS)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_HomographyRansac(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    // Points of a plane seen through a homography, half of them moved away.
    const double h[9] = {1.2, 0.1, 30.0, -0.05, 0.9, -12.0, 1e-4, -2e-4, 1.0};
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> pixel(0.0, 640.0);
    std::vector<vector2<double>> source;
    std::vector<vector2<double>> target;
    for (int i = 0; i < n; ++i) {
        const vector2<double> p(pixel(rng), pixel(rng) * 0.75);
        const double w = h[6] * p[0] + h[7] * p[1] + h[8];
        vector2<double> q((h[0] * p[0] + h[1] * p[1] + h[2]) / w,
                          (h[3] * p[0] + h[4] * p[1] + h[5]) / w);
        if (i % 2 == 0) {
            q = vector2<double>(pixel(rng), pixel(rng));
        }
        source.push_back(p);
        target.push_back(q);
    }
    std::vector<unsigned char> mask(n);
    double out[9];
    std::srand(1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            homographyRansac(out, source.data(), target.data(), n, mask.data(), 1.0, 0.99));
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_HomographyRansac)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_TrifocalRansac(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const test::Scene s = test::makeScene(n, 0.3, n / 4, 43);
    std::vector<unsigned char> mask(n);
    double t[27];
    std::srand(1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(trifocalRansac(
            t, s.x[0].data(), s.x[1].data(), s.x[2].data(), n, mask.data(), 1.5, 0.99));
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_TrifocalRansac)->Arg(500)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quarvel
