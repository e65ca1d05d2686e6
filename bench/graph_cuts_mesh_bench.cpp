// Graph-cut meshing of a sphere seen by 14 cameras (160 x 120 depth maps, about 150,000
// points): accumulation of the depth maps into the triangulation, then the whole mesh run.
// Reports the number of input points and the face count of the result.

#include "core/progress.h"
#include "document/mesh/mesh_model.h"
#include "graph_cuts_scene.h"
#include "mesh/generation/graph_cuts_triangulation_builder.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace quarvel {
namespace {

const test::GcScene& scene() {
    static const test::GcScene s = [] {
        test::GcSceneOptions options;
        options.width = 160;
        options.height = 120;
        options.focal = 167;
        return test::makeGcScene(options);
    }();
    return s;
}

std::shared_ptr<GraphCutsTriangulationBuilder> accumulate() {
    auto builder = std::make_shared<GraphCutsTriangulationBuilder>();
    builder->reset();
    for (size_t i = 0; i < scene().cameras.size(); ++i)
        builder->addDepthMap(scene().cameras[i], scene().points[i], ProgressCallback());
    return builder;
}

void BM_AccumulateDepthMaps(benchmark::State& state) {
    double points = 0;
    for (const auto& p : scene().points) points += double(p.points.size());
    for (auto _ : state) benchmark::DoNotOptimize(accumulate());
    state.counters["points"] = points;
}
BENCHMARK(BM_AccumulateDepthMaps)->Unit(benchmark::kMillisecond);

void BM_BuildMesh(benchmark::State& state) {
    size_t faces = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto builder = accumulate();
        MeshModel model;
        state.ResumeTiming();
        builder->buildMesh(model, ProgressCallback(), scene().region);
        faces = model.faceCount();
    }
    state.counters["faces"] = double(faces);
}
BENCHMARK(BM_BuildMesh)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace quarvel
