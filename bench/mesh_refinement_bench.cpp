// The processor steps of mesh refinement on a 1-million-face grid: face adjacency, one
// conforming subdivision sweep of every tenth face, and the smoothing vectors of one iteration.

#include "document/mesh/mesh.h"
#include "mesh/refinement/face_adjacency.h"
#include "mesh/refinement/mesh_subdivision.h"
#include "mesh/refinement/vertex_update.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace quarvel {
namespace {

// An n x n grid of quads over a wavy height field, two triangles each.
std::shared_ptr<Mesh> wavyGrid(int n) {
    auto mesh = std::make_shared<Mesh>();
    mesh->vertices.reserve(size_t(n + 1) * size_t(n + 1));
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x)
            mesh->vertices.push_back(
                MeshVertexP{float(x), float(y), float(std::sin(0.1 * x) * std::cos(0.07 * y))});
    const auto at = [n](int x, int y) { return uint32_t(y * (n + 1) + x); };
    mesh->faces.reserve(size_t(2) * size_t(n) * size_t(n));
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            MeshFaceP a, b;
            a.v[0] = at(x, y), a.v[1] = at(x + 1, y), a.v[2] = at(x + 1, y + 1);
            b.v[0] = at(x, y), b.v[1] = at(x + 1, y + 1), b.v[2] = at(x, y + 1);
            mesh->faces.push_back(a);
            mesh->faces.push_back(b);
        }
    return mesh;
}

constexpr int kGrid = 708;  // about 1,000,000 faces

void BM_FaceAdjacency(benchmark::State& state) {
    const auto mesh = wavyGrid(kGrid);
    for (auto _ : state) benchmark::DoNotOptimize(refinement::makeAdjacencyMesh(*mesh));
    state.SetItemsProcessed(state.iterations() * int64_t(mesh->faces.size()));
}
BENCHMARK(BM_FaceAdjacency)->Unit(benchmark::kMillisecond);

void BM_ConformingSubdivision(benchmark::State& state) {
    const auto source = wavyGrid(kGrid);
    for (auto _ : state) {
        state.PauseTiming();
        Mesh mesh = *source;
        std::vector<float> sizes(mesh.faces.size(), 4.0f);
        for (size_t f = 0; f < sizes.size(); f += 10) sizes[f] = 20.0f;
        state.ResumeTiming();
        benchmark::DoNotOptimize(refinement::subdivideBySize(mesh, sizes));
    }
    state.SetItemsProcessed(state.iterations() * int64_t(source->faces.size()));
}
BENCHMARK(BM_ConformingSubdivision)->Unit(benchmark::kMillisecond);

void BM_SmoothingVectors(benchmark::State& state) {
    const auto mesh = wavyGrid(kGrid);
    for (auto _ : state) benchmark::DoNotOptimize(refinement::smoothingVectors(*mesh));
    state.SetItemsProcessed(state.iterations() * int64_t(mesh->vertices.size()));
}
BENCHMARK(BM_SmoothingVectors)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quarvel
