// The block mesher on a torus cloud of about 400,000 points over a 484 x 484 x 151 grid
// (4 blocks), and its two parts alone: neighbour queries of the support tree and marching cubes
// over an analytic signed distance. Prints the largest distance of the result's vertices to the
// true torus.

#include "core/progress.h"
#include "dense/dense_cloud_builder_points.h"
#include "document/chunk.h"
#include "document/dense/dense_cloud.h"
#include "document/dense/dense_points.h"
#include "document/frame.h"
#include "document/mesh/mesh_model.h"
#include "document/meta_data.h"
#include "image/data_type.h"
#include "mesh/generation/marching_cubes.h"
#include "mesh/generation/mesh_builder_mls.h"
#include "mesh/generation/mls_support_tree.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace quarvel {
namespace {

constexpr double kBigR = 1.0;
constexpr double kSmallR = 0.4;
constexpr double kSpacing = 0.006;
const double kPi = std::acos(-1.0);

// Torus samples about kSpacing apart with outward normals.
std::vector<MlsPoint> torusPoints() {
    std::vector<MlsPoint> out;
    const int nu = int(2 * kPi * (kBigR + kSmallR) / kSpacing);
    for (int i = 0; i < nu; ++i) {
        const double u = 2 * kPi * i / nu;
        const int nv = int(2 * kPi * kSmallR / kSpacing);
        for (int j = 0; j < nv; ++j) {
            const double v = 2 * kPi * (j + 0.5 * (i & 1)) / nv;
            // Circles of the inner side are shorter: keep a share of their points in proportion.
            const double ring = kBigR + kSmallR * std::cos(v);
            if (double((i * 7919 + j * 104729) % 1000) / 1000 > ring / (kBigR + kSmallR)) continue;
            MlsPoint p;
            p.normal = vector3<float>(float(std::cos(v) * std::cos(u)),
                                      float(std::cos(v) * std::sin(u)),
                                      float(std::sin(v)));
            p.position = vector3<float>(
                float(ring * std::cos(u)), float(ring * std::sin(u)), float(kSmallR * std::sin(v)));
            p.radius = float(kSpacing);
            out.push_back(p);
        }
    }
    return out;
}

double torusError(const Mesh& mesh) {
    double worst = 0;
    for (const MeshVertexP& p : mesh.vertices) {
        const double ring = std::sqrt(double(p.x) * p.x + double(p.y) * p.y) - kBigR;
        worst = std::max(worst, std::fabs(std::sqrt(ring * ring + double(p.z) * p.z) - kSmallR));
    }
    return worst;
}

std::shared_ptr<Frame> torusScene() {
    installDensePointsBuilder();
    DensePointsList list;
    list.colors.resize(0, ChannelLayout(ChannelLayout::RGB), kDataTypeUInt8);
    const unsigned char rgb[3] = {0, 0, 0};
    for (const MlsPoint& p : torusPoints()) {
        DensePointsList::VertexType v;
        v.x = p.position[0], v.y = p.position[1], v.z = p.position[2];
        v.nx = p.normal[0], v.ny = p.normal[1], v.nz = p.normal[2];
        list.pushBack(v, rgb);
    }
    auto block = std::make_shared<DensePoints>();
    block->index.levels = 7;
    block->index.origin = {-1.5, -1.5, -1.5};
    block->index.size = {3, 3, 3};
    block->build(list, false);
    auto tile = std::make_shared<DenseCloud::Tile>();
    tile->points = block;
    auto cloud = std::make_shared<DenseCloud>();
    cloud->addTile(tile);
    auto meta = std::make_shared<MetaData>();
    meta->setValue("dense_cloud/resolution", std::to_string(kSpacing));
    cloud->setMeta(meta);
    static std::shared_ptr<Chunk> chunk = Chunk::create();
    oriented_bbox3<double> region;
    region.size = vector3<double>(2.9, 2.9, 0.9);
    chunk->setRegion(region);
    std::shared_ptr<Frame> frame = chunk->addFrame();
    frame->setDenseCloud(cloud);
    return frame;
}

void BM_MeshBuilderMlsTorus(benchmark::State& state) {
    const std::shared_ptr<Frame> frame = torusScene();
    for (auto _ : state) {
        MeshBuilderMls builder;
        MeshModel model;
        builder.build(frame, model, ProgressCallback());
        state.counters["faces"] = double(model.mesh()->faces.size());
        state.counters["error"] = torusError(*model.mesh());
    }
}

void BM_SupportTreeQueries(benchmark::State& state) {
    const std::vector<MlsPoint> points = torusPoints();
    MlsSupportTree tree(points);
    tree.radiusScale = 3.0f;
    tree.build();
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> u(-1.45f, 1.45f), h(-0.45f, 0.45f);
    std::vector<vector3<float>> queries(100000);
    for (vector3<float>& q : queries) q = vector3<float>(u(rng), u(rng), h(rng));
    std::vector<MlsNeighbour> out;
    out.reserve(512);
    size_t found = 0;
    for (auto _ : state) {
        for (const vector3<float>& q : queries) {
            tree.neighbours(q, out);
            found += out.size();
        }
    }
    benchmark::DoNotOptimize(found);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(queries.size()));
}

void BM_MarchingCubesTorus(benchmark::State& state) {
    const int n = 300;
    const float cell = 3.0f / float(n - 1);
    std::vector<float> samples(size_t(n) * n * n);
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                const float x = -1.5f + i * cell, y = -1.5f + j * cell, z = -1.5f + k * cell;
                const float ring = std::sqrt(x * x + y * y) - float(kBigR);
                samples[size_t(i + n * (j + n * k))] =
                    std::sqrt(ring * ring + z * z) - float(kSmallR);
            }
    for (auto _ : state) {
        MarchingCubes cubes;
        cubes.undefinedValue = MeshBuilderMls::kUndefined;
        cubes.setGrid(vector3<float>(-1.5f, -1.5f, -1.5f),
                      vector3<float>(cell, cell, cell),
                      vector3<int>(n, n, n));
        cubes.processBlock(samples.data(), vector3<int>(0, 0, 0), vector3<int>(n, n, n));
        state.counters["faces"] = double(cubes.faces().size());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n - 1) * (n - 1) * (n - 1));
}

BENCHMARK(BM_MeshBuilderMlsTorus)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_SupportTreeQueries)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarchingCubesTorus)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quarvel
