#include "camera/calibration.h"
#include "core/progress.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/mesh/mesh.h"
#include "document/mesh/mesh_model.h"
#include "document/sensor.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace quarvel {
namespace {

// A nadir survey: cameras on a grid 100 m above a 1 km square terrain mesh, each looking down
// with a 6000 x 4000 pixel sensor of focal length 4000 pixels.
struct Survey {
    Survey(int64_t camera_count, int64_t vertex_count) {
        frame = chunk->addFrame();
        auto sensor = chunk->addSensor();
        Sensor::Record record = sensor->record();
        record.width = 6000;
        record.height = 4000;
        sensor->setRecord(record);
        Calibration calibration(1, 6000, 4000);
        calibration.f = 4000;
        sensor->setCalibration(calibration);
        sensor->setPlaneRotation(matrix3x3<double>::identityMatrix());
        sensor->setPlaneLocation(vector3<double>(0, 0, 0));

        const int64_t side = static_cast<int64_t>(std::ceil(std::sqrt(double(camera_count))));
        for (int64_t i = 0; i < camera_count; ++i) {
            auto camera = chunk->addCamera();
            camera->setSensor(sensor);
            // Camera z along world -z: a rotation of half a turn about x.
            matrix4x4<double> t = matrix4x4<double>::identityMatrix();
            t(1, 1) = -1;
            t(2, 2) = -1;
            t(0, 3) = -500.0 + 1000.0 * double(i % side) / double(side);
            t(1, 3) = -500.0 + 1000.0 * double(i / side) / double(side);
            t(2, 3) = 100;
            camera->setTransform(t);
        }

        auto mesh = std::make_shared<Mesh>();
        const int64_t grid = static_cast<int64_t>(std::ceil(std::sqrt(double(vertex_count))));
        mesh->vertices.reserve(static_cast<size_t>(grid * grid));
        for (int64_t y = 0; y < grid; ++y)
            for (int64_t x = 0; x < grid; ++x) {
                const float px = float(-500.0 + 1000.0 * double(x) / double(grid));
                const float py = float(-500.0 + 1000.0 * double(y) / double(grid));
                mesh->vertices.push_back({px, py, float(5.0 * std::sin(px * 0.01))});
            }
        model = std::make_shared<MeshModel>();
        model->setMesh(mesh);
    }
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame;
    std::shared_ptr<MeshModel> model;
};

void BM_EstimateModelResolution(benchmark::State& state) {
    Survey survey(state.range(0), state.range(1));
    for (auto _ : state) {
        double out = 0;
        if (!survey.frame->estimateModelResolution(ProgressCallback(), survey.model, out))
            state.SkipWithError("no camera sees the model");
        benchmark::DoNotOptimize(out);
    }
    // Vertex tests per second: every vertex once per aligned camera.
    state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(1));
}
BENCHMARK(BM_EstimateModelResolution)
    ->Args({1000, 1000000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace quarvel
