// Speed of the height-field mesher's stages and of the vertex colouring on synthetic data.

#include "core/progress.h"
#include "dense/dense_cloud_builder_points.h"
#include "document/chunk.h"
#include "document/dense/dense_cloud.h"
#include "document/dense/dense_points.h"
#include "document/frame.h"
#include "document/mesh/mesh.h"
#include "document/mesh/mesh_model.h"
#include "document/meta_data.h"
#include "image/data_type.h"
#include "mesh/generation/mesh_builder_dem.h"
#include "mesh/generation/planar_delaunay.h"
#include "mesh/generation/vertex_color_calculator.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

namespace quarvel {
namespace {

typed_image<float> terrainGrid(size_t w, size_t h) {
    typed_image<float> g(w, h, 1);
    for (size_t i = 0; i < h; ++i)
        for (size_t j = 0; j < w; ++j)
            g.row(i)[j] = float(20 * std::sin(j * 0.01) * std::cos(i * 0.013) + 0.01 * j);
    return g;
}

void BM_DelaunayInsertAndQuery(benchmark::State& state) {
    struct Site {
        float x, y;
        int64_t id;
    };
    const int n = int(state.range(0));
    // Jittered points in scan order, as the hole interpolation inserts its rim cells.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(0.f, 1.f);
    const int side = int(std::sqrt(double(n)));
    std::vector<Site> sites;
    for (int i = 0; i < side; ++i)
        for (int j = 0; j < side; ++j)
            sites.push_back(Site{j + 0.8f * u(rng), i + 0.8f * u(rng), i * side + j});
    for (auto _ : state) {
        geom::Delaunay<Site> d;
        for (const Site& s : sites) d.insert(s, std::max(0, int(d.triangleCount()) - 1));
        geom::Delaunay<Site>::NaturalNeighbours nn(d);
        double sum = 0;
        for (int q = 0; q < 10000; ++q)
            if (nn.compute(10.f + 0.025f * q, side * 0.5f)) sum += double(nn.result().size());
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(sites.size()));
}

void BM_InterpolateHoles(benchmark::State& state) {
    const size_t w = 2000, h = 1500;
    const double rect[4] = {0, 0, 2000, 1500};
    for (auto _ : state) {
        state.PauseTiming();
        typed_image<float> grid = terrainGrid(w, h);
        // Round holes of radius 5 to 60 cells.
        std::mt19937 rng(9);
        for (int k = 0; k < 60; ++k) {
            const double cx = rng() % w, cy = rng() % h, r = 5 + rng() % 56;
            for (size_t i = 0; i < h; ++i)
                for (size_t j = 0; j < w; ++j)
                    if (std::hypot(j - cx, i - cy) < r) grid.row(i)[j] = MeshBuilderDem::kEmpty;
        }
        state.ResumeTiming();
        MeshBuilderDem().interpolateHoles(grid, rect, ProgressCallback());
    }
}

void BM_TriangulateGrid(benchmark::State& state) {
    const size_t w = 1000, h = 1000;
    const double rect[4] = {0, 0, 1000, 1000};
    for (auto _ : state) {
        state.PauseTiming();
        typed_image<float> grid = terrainGrid(w, h);
        MeshModel model;
        MeshBuilderDem builder;
        builder.faceCount = uint64_t(state.range(0));
        state.ResumeTiming();
        builder.triangulateGrid(model, grid, rect, ProgressCallback());
        benchmark::DoNotOptimize(model.mesh()->faces.size());
    }
}

void BM_VertexColorsFromDenseCloud(benchmark::State& state) {
    installDensePointsBuilder();
    // 1000 x 1000 points 0.01 apart on a plane, colours by position.
    DensePointsList list;
    list.colors.resize(0, ChannelLayout(ChannelLayout::RGB), kDataTypeUInt8);
    list.resize(1000 * 1000);
    for (size_t i = 0; i < 1000; ++i)
        for (size_t j = 0; j < 1000; ++j) {
            const size_t k = i * 1000 + j;
            list.vertices[k].x = float(j * 0.01);
            list.vertices[k].y = float(i * 0.01);
            list.colors.setRgb(k, uint8_t(j / 4), uint8_t(i / 4), 100);
        }
    auto block = std::make_shared<DensePoints>();
    block->index.levels = 4;
    block->index.origin = {-0.5, -0.5, -10.5};
    block->index.size = {20.48, 20.48, 20.48};
    block->build(list, true);
    auto cloud = std::make_shared<DenseCloud>();
    auto tile = std::make_shared<DenseCloud::Tile>();
    tile->points = block;
    cloud->addTile(tile);
    // Vertices in scan order, as a mesh built over the cloud numbers them.
    std::vector<MeshVertexP> vertices;
    for (int i = 0; i < 400; ++i)
        for (int j = 0; j < 500; ++j)
            vertices.push_back({0.02f * float(j) + 0.003f, 0.025f * float(i) + 0.001f, 0.f});
    for (auto _ : state) {
        MeshModel model;
        model.mesh()->vertices = vertices;
        VertexColorCalculator().fromDenseCloud(model, cloud, ProgressCallback());
        benchmark::DoNotOptimize(model.mesh()->colors.bytes().data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(vertices.size()));
}

// The whole mesher on a frame's dense cloud: a million terrain points over a 20 x 20 region,
// rasterised, filtered, hole-filled and approximated by 100000 faces.
void BM_BuildFromDenseCloud(benchmark::State& state) {
    installDensePointsBuilder();
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame(0);
    oriented_bbox3<double> region;
    region.center = vector3<double>(10, 10, 0);
    region.size = vector3<double>(20, 20, 60);
    chunk->setRegion(region);
    DensePointsList list;
    list.colors.resize(0, ChannelLayout(ChannelLayout::RGB), kDataTypeUInt8);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(0.f, 1.f);
    for (int i = 0; i < 1000; ++i)
        for (int j = 0; j < 1000; ++j) {
            DensePointsList::VertexType v;
            v.x = 0.02f * (float(j) + u(rng));
            v.y = 0.02f * (float(i) + u(rng));
            v.z = float(20 * std::sin(v.x * 0.3) * std::cos(v.y * 0.4));
            const unsigned char rgb[3] = {0, 0, 0};
            list.pushBack(v, rgb);
        }
    auto block = std::make_shared<DensePoints>();
    block->init(list.boundingBox(), 0.01);
    block->build(list, true);
    auto tile = std::make_shared<DenseCloud::Tile>();
    tile->points = block;
    auto cloud = std::make_shared<DenseCloud>(frame);
    cloud->addTile(tile);
    auto meta = std::make_shared<MetaData>();
    meta->setValue("dense_cloud/resolution", "0.02");
    cloud->setMeta(meta);
    frame->setDenseCloud(cloud);
    for (auto _ : state) {
        MeshModel model;
        MeshBuilderDem builder;
        builder.faceCount = 100000;
        builder.build(frame, model, ProgressCallback());
        benchmark::DoNotOptimize(model.mesh()->faces.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(list.size()));
}

}  // namespace
}  // namespace quarvel

BENCHMARK(quarvel::BM_DelaunayInsertAndQuery)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(quarvel::BM_InterpolateHoles)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(quarvel::BM_TriangulateGrid)->Arg(200000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(quarvel::BM_BuildFromDenseCloud)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(quarvel::BM_VertexColorsFromDenseCloud)->Iterations(1)->Unit(benchmark::kMillisecond);
