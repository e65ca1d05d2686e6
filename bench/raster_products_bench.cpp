// Block reads and archive round trips of large elevation models and orthomosaics stored as the
// builders store them: 4096 x 4096 pixels in 512-pixel tile files of four levels, two levels per
// file, in 256-pixel TIFF tiles.

#include "core/file_utils.h"
#include "document/raster/elevation.h"
#include "document/raster/orthomosaic.h"
#include "image/typed_image.h"
#include "project/archive_access.h"
#include "support/raster_tiles.h"
#include "support/temp_dir.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr uint64_t kSide = 4096;
constexpr uint64_t kTile = 512;
constexpr uint64_t kBlock = 700;  // not a tile multiple: most blocks cross tile borders

struct Rasters {
    Rasters() {
        quarvel::installArchiveAccess();
        quarvel::createDirectory(dir.file("dem"));
        quarvel::createDirectory(dir.file("ortho"));
        elevation =
            quarvel::test::pyramidElevation(dir.file("dem"), kSide, kSide, kTile, 4, 2, true, 256);
        mosaic = quarvel::test::pyramidOrthomosaic(
            dir.file("ortho"), kSide, kSide, kTile, 4, 2, true, 256);
    }
    quarvel::test::TempDir dir;
    std::shared_ptr<quarvel::Elevation> elevation;
    std::shared_ptr<quarvel::Orthomosaic> mosaic;
};

Rasters& rasters() {
    static Rasters r;
    return r;
}

void BM_ElevationBlockRead(benchmark::State& state) {
    const int level = static_cast<int>(state.range(0));
    const quarvel::Elevation& model = *rasters().elevation;
    quarvel::typed_image<float> image;
    uint64_t pixels = 0;
    for (auto _ : state) {
        for (uint64_t y = 0; y < model.height(level); y += kBlock)
            for (uint64_t x = 0; x < model.width(level); x += kBlock) {
                model.read(level, x, y, kBlock, kBlock, image);
                pixels += kBlock * kBlock;
            }
        benchmark::DoNotOptimize(image.data);
    }
    state.SetItemsProcessed(static_cast<int64_t>(pixels));
    state.SetBytesProcessed(static_cast<int64_t>(pixels * sizeof(float)));
}
BENCHMARK(BM_ElevationBlockRead)->Arg(0)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

void BM_OrthomosaicBlockRead(benchmark::State& state) {
    const int level = static_cast<int>(state.range(0));
    const quarvel::Orthomosaic& mosaic = *rasters().mosaic;
    quarvel::any_image image;
    quarvel::typed_image<unsigned char> mask;
    uint64_t pixels = 0;
    for (auto _ : state) {
        for (uint64_t y = 0; y < mosaic.height(level); y += kBlock)
            for (uint64_t x = 0; x < mosaic.width(level); x += kBlock) {
                mosaic.read(level, x, y, kBlock, kBlock, image, mask);
                pixels += kBlock * kBlock;
            }
        benchmark::DoNotOptimize(image.data);
    }
    state.SetItemsProcessed(static_cast<int64_t>(pixels));
    state.SetBytesProcessed(static_cast<int64_t>(pixels * 4));
}
BENCHMARK(BM_OrthomosaicBlockRead)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);

// The document of a mosaic with many tiles: written, then read back by a fresh asset.
void BM_OrthomosaicArchiveRoundTrip(benchmark::State& state) {
    Rasters& r = rasters();
    const std::string archive = r.dir.file("ortho/orthomosaic.zip");
    for (auto _ : state) {
        r.mosaic->setModified(true, 0);
        r.mosaic->writeArchive(archive);
        quarvel::Orthomosaic loaded(archive);
        loaded.load();
        benchmark::DoNotOptimize(loaded.tiles().data());
    }
    state.counters["tiles"] = static_cast<double>(r.mosaic->tiles().size());
}
BENCHMARK(BM_OrthomosaicArchiveRoundTrip)->Unit(benchmark::kMillisecond);

// Writing the tile files themselves, as a builder does: one 512 x 512 float tile of two pages.
void BM_ElevationTileWrite(benchmark::State& state) {
    Rasters& r = rasters();
    std::vector<quarvel::test::TilePage> pages(2);
    for (int level = 0; level < 2; ++level) {
        pages[level].header.width = kTile >> level;
        pages[level].header.height = kTile >> level;
        pages[level].header.channels = 1;
        pages[level].header.data_type = 8;
        pages[level].pixel = [level](uint64_t c, uint64_t row, unsigned char* out) {
            const float v = quarvel::test::elevationSample(level, c, row, -32767.0f);
            std::memcpy(out, &v, sizeof v);
        };
    }
    const std::string path = r.dir.file("dem/written.tif");
    for (auto _ : state) quarvel::test::writeTilePages(path, pages, true, 256);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTile * kTile * 5);
}
BENCHMARK(BM_ElevationTileWrite)->Unit(benchmark::kMillisecond);

}  // namespace
