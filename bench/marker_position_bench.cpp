#include "camera/calibration.h"
#include "camera/camera_transform.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/marker.h"
#include "document/marker_optimizer.h"
#include "document/sensor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace quarvel {
namespace {

Calibration benchCalibration() {
    Calibration c(kCameraFrame, 6000, 4000);
    c.f = 5000;
    c.cx = c.cy = c.b1 = c.b2 = 0;
    c.brown = BrownCorrection();
    c.brown.k1 = -0.05;
    return c;
}

// Camera i of n on a ring of radius 50 at height 20, looking at the origin.
matrix4x4<double> ringCamera(int i, int n) {
    const double a = 2 * M_PI * i / n;
    const vector3<double> centre(50 * std::cos(a), 50 * std::sin(a), 20);
    const vector3<double> z = (vector3<double>() - centre).normalized();
    const vector3<double> x = z.cross(vector3<double>(0, 0, 1)).normalized();
    const vector3<double> y = z.cross(x);
    matrix4x4<double> m = matrix4x4<double>::identityMatrix();
    for (int r = 0; r < 3; ++r) {
        m(r, 0) = x[r];
        m(r, 1) = y[r];
        m(r, 2) = z[r];
        m(r, 3) = centre[r];
    }
    return m;
}

// Marker::position of a marker seen by range(0) aligned cameras: triangulation and refinement.
void BM_MarkerPosition(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    auto sensor = chunk->addSensor();
    sensor->setResolution(6000, 4000);
    sensor->setCalibration(benchCalibration());
    auto base = chunk->addMarker();
    auto marker = frame->marker(base->key());
    const vector3<double> truth(1.5, -2.0, 0.7);
    for (int i = 0; i < n; ++i) {
        auto camera = chunk->addCamera();
        camera->setSensor(sensor);
        camera->setTransform(ringCamera(i, n));
        CameraTransform ct(camera->transform(), benchCalibration());
        vector2<double> pixel;
        ct.project(truth, pixel);
        Marker::Projection p;
        p.x = static_cast<float>(pixel[0] + 0.3 * std::sin(i));
        p.y = static_cast<float>(pixel[1] + 0.3 * std::cos(i));
        p.valid = true;
        marker->setProjection(static_cast<uint32_t>(camera->key()), p);
    }
    for (auto _ : state) benchmark::DoNotOptimize(marker->position(false));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MarkerPosition)->Arg(2)->Arg(8)->Arg(32);

// The refinement alone over range(0) observations from a perturbed start.
void BM_MarkerOptimizer(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const vector3<double> truth(1.5, -2.0, 0.7);
    MarkerOptimizerImpl base;
    for (int i = 0; i < n; ++i) {
        CameraTransform ct(ringCamera(i, n), benchCalibration());
        vector2<double> pixel;
        ct.project(truth, pixel);
        base.cameras.push_back(ct);
        MarkerOptimizerImpl::Projection p;
        p.camera = base.cameras.size() - 1;
        p.point = pixel;
        base.projections.push_back(p);
    }
    base.init();
    for (auto _ : state) {
        MarkerOptimizerImpl o = base;
        o.parameters = {truth[0] + 0.2, truth[1] - 0.1, truth[2] + 0.1};
        o.optimize();
        benchmark::DoNotOptimize(o.parameters.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MarkerOptimizer)->Arg(2)->Arg(8)->Arg(32);

}  // namespace
}  // namespace quarvel
