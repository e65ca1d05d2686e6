// Chunk points to a projected system with geoid heights: the transform that exports run for every
// point. Measured on one thread and on all cores; the geoid registry must let threads interpolate
// side by side, so the all-core figure should scale with the core count.

#include "core/parallel.h"
#include "crs/coordinate_system.h"
#include "crs/coordinate_transform.h"
#include "crs/crs_test_tools.h"
#include "crs/geoid_grid.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace quarvel {
namespace {

// A synthetic geoid on WGS 84: longitudes 12 to 18, latitudes 44 to 50, 0.05 degree cells in
// 32-sample tiles, a smooth undulation of some tens of metres.
std::string writeSyntheticGeoid() {
    constexpr int kSize = 120, kTile = 32;
    const std::string path = "/tmp/quarvel_bench_geoid_" + std::to_string(::getpid()) + ".tif";
    const CoordinateSystem wgs84(std::string("EPSG::4326"));
    std::vector<uint16_t> keys;
    std::vector<double> doubles;
    std::string ascii;
    wgs84.geoKeys(keys, doubles, ascii);
    std::vector<std::vector<uint8_t>> tiles;
    const int tiles_across = (kSize + kTile - 1) / kTile;
    for (int ty = 0; ty < tiles_across; ++ty)
        for (int tx = 0; tx < tiles_across; ++tx) {
            std::vector<float> t(kTile * kTile, 0.0f);
            for (int r = 0; r < kTile; ++r)
                for (int c = 0; c < kTile; ++c) {
                    const double col = tx * kTile + c, row = ty * kTile + r;
                    t[r * kTile + c] = static_cast<float>(40 + 8 * std::sin(col / 17.0) +
                                                          5 * std::cos(row / 23.0));
                }
            std::vector<uint8_t> bytes(t.size() * sizeof(float));
            std::memcpy(bytes.data(), t.data(), bytes.size());
            tiles.push_back(std::move(bytes));
        }
    std::vector<uint32_t> counts(tiles.size(), kTile * kTile * 4);
    test::writeTiff(path,
                    {test::tiffLongs(256, {kSize}),
                     test::tiffLongs(257, {kSize}),
                     test::tiffShorts(258, {32}),
                     test::tiffShorts(259, {1}),
                     test::tiffShorts(262, {1}),
                     test::tiffAscii(270, "VERT_DATUM[\"Bench geoid height\",2005]"),
                     test::tiffShorts(277, {1}),
                     test::tiffShorts(284, {1}),
                     test::tiffLongs(322, {kTile}),
                     test::tiffLongs(323, {kTile}),
                     test::tiffLongs(325, counts),
                     test::tiffShorts(339, {3}),
                     test::tiffDoubles(33550, {0.05, 0.05, 0}),
                     test::tiffDoubles(33922, {0, 0, 0, 12, 50, 0}),
                     test::tiffShorts(34735, keys),
                     test::tiffDoubles(34736, doubles),
                     test::tiffAscii(34737, ascii)},
                    324,
                    tiles);
    return path;
}

void BM_ChunkPointsToUtmWithGeoid(benchmark::State& state) {
    static const std::string geoid_path = writeSyntheticGeoid();
    if (!addGeoidFile(geoid_path)) {
        state.SkipWithError("the synthetic geoid did not register");
        return;
    }
    CoordinateSystem target;
    if (!target.init("COMPD_CS[\"UTM 33N + bench height\",PROJCS[\"WGS 84 / UTM zone 33N\","
                     "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,"
                     "298.257223563]],AUTHORITY[\"EPSG\",\"4326\"]],PROJECTION[\"Transverse_"
                     "Mercator\"],PARAMETER[\"latitude_of_origin\",0],PARAMETER[\"central_"
                     "meridian\",15],PARAMETER[\"scale_factor\",0.9996],PARAMETER[\"false_"
                     "easting\",500000],PARAMETER[\"false_northing\",0],UNIT[\"metre\",1],"
                     "AUTHORITY[\"EPSG\",\"32633\"]],VERT_CS[\"bench height\",VERT_DATUM[\"Bench "
                     "geoid height\",2005],UNIT[\"metre\",1]]]") ||
        target.geoid() < 0) {
        state.SkipWithError("the compound system did not find its geoid");
        return;
    }
    const CoordinateSystem world(std::string("EPSG::4978"));
    const CoordinateSystem wgs84(std::string("EPSG::4326"));
    // Chunk coordinates in kilometres around a point inside the grid.
    matrix4x4<double> chunk = matrix4x4<double>::identityMatrix();
    const vector3<double> centre = wgs84.unproject({15, 47, 300});
    for (int i = 0; i < 3; ++i) {
        chunk(i, i) = 1000;
        chunk(i, 3) = centre[i];
    }
    const CoordinateTransform transform(chunk, world, target, matrix4x4<double>::identityMatrix());

    const auto n = static_cast<std::size_t>(state.range(0));
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> spread(-100, 100);
    std::vector<vector3<double>> in(n), out(n);
    for (auto& p : in) p = {spread(rng), spread(rng), spread(rng) / 100};

    const ThreadCountScope threads(static_cast<int>(state.range(1)));
    for (auto _ : state) {
        constexpr std::size_t kBlock = 4096;
        parallelFor(static_cast<std::int64_t>((n + kBlock - 1) / kBlock), [&](std::int64_t b) {
            const std::size_t end = std::min(n, (static_cast<std::size_t>(b) + 1) * kBlock);
            for (std::size_t k = static_cast<std::size_t>(b) * kBlock; k < end; ++k)
                out[k] = transform.transform(in[k]);
        });
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}
BENCHMARK(BM_ChunkPointsToUtmWithGeoid)
    ->Args({10000000, 1})
    ->Args({10000000, 16})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace quarvel
