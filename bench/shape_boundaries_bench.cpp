#include "document/mesh/shape_boundaries.h"
#include "image/typed_image.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace quarvel {
namespace {

// A wavy outline of n vertices around the origin (radius 900 to 1100) with a round hole.
ShapeBoundaries wavyRegion(int n) {
    ShapeBoundaries b;
    BoundaryPolygon outer;
    BoundaryPolygon hole;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i / n;
        const double r = 1000 + 100 * std::sin(12 * a);
        outer.emplace_back(r * std::cos(a), r * std::sin(a));
        hole.emplace_back(200 * std::cos(a), 200 * std::sin(a));
    }
    b.outer.push_back(outer);
    b.inner.push_back(hole);
    return b;
}

// Classifying the boxes of a 64 x 64 grid over the region: the crop's inner loop.
void BM_BoxTest(benchmark::State& state) {
    const ShapeBoundaries b = wavyRegion(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        int crossing = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                const double x0 = -1200 + x * 37.5;
                const double y0 = -1200 + y * 37.5;
                crossing += b.test({x0, y0, x0 + 37.5, y0 + 37.5}) == BoundaryCrossing;
            }
        benchmark::DoNotOptimize(crossing);
    }
    state.SetItemsProcessed(state.iterations() * 64 * 64);
}
BENCHMARK(BM_BoxTest)->Arg(64)->Arg(1024);

void BM_Contains(benchmark::State& state) {
    const ShapeBoundaries b = wavyRegion(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        int inside = 0;
        for (int i = 0; i < 4096; ++i)
            inside += b.contains({-1200 + (i % 64) * 37.5, -1200 + (i / 64) * 37.5});
        benchmark::DoNotOptimize(inside);
    }
    state.SetItemsProcessed(state.iterations() * 4096);
}
BENCHMARK(BM_Contains)->Arg(64)->Arg(1024);

void BM_Rasterize(benchmark::State& state) {
    const ShapeBoundaries b = wavyRegion(1024);
    const size_t side = static_cast<size_t>(state.range(0));
    typed_image<unsigned char> mask(side, side, 1);
    const double step = 2400.0 / static_cast<double>(side);
    const RasterTransform transform = {step, 0, -1200, 0, -step, 1200};
    for (auto _ : state) {
        b.rasterize(mask, transform, OrthoProjection());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(side * side));
}
BENCHMARK(BM_Rasterize)->Arg(512)->Arg(2048);

}  // namespace
}  // namespace quarvel
