#include "camera/camera_transform.h"
#include "core/parallel.h"
#include "core/rotation.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using quarvel::Calibration;
using quarvel::CameraTransform;
using quarvel::vector2;
using quarvel::vector3;

constexpr std::int64_t kPoints = 10'000'000;
constexpr std::int64_t kBlock = 16384;

// A 6000 x 4000 frame camera with every distortion term set: radial k1..k4, tangential with its
// scale p3, p4, thin prism and the twelve Ebner terms.
Calibration fullDistortion() {
    Calibration c(quarvel::kCameraFrame, 6000, 4000);
    c.cx = 11;
    c.cy = -7;
    c.b1 = 1.5;
    c.b2 = -0.4;
    c.brown.k1 = -0.08;
    c.brown.k2 = 0.02;
    c.brown.k3 = -0.003;
    c.brown.k4 = 1e-4;
    c.brown.p1 = 3e-4;
    c.brown.p2 = -2e-4;
    c.brown.p3 = 0.01;
    c.brown.p4 = -0.001;
    c.brown.s1 = 1e-4;
    c.brown.s2 = -1e-4;
    c.updateDistortionLimit();
    c.ebnerEnabled = true;
    c.ebner.base = 2000;
    for (int i = 0; i < 12; ++i) c.ebner.e[i] = 1e-9 * (i + 1);
    c.ebner.e[0] = 1e-5;
    c.ebner.e[1] = -2e-5;
    return c;
}

const std::vector<vector3<double>>& scene() {
    static const std::vector<vector3<double>> points = [] {
        std::vector<vector3<double>> p(kPoints);
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> u(-1.0, 1.0), depth(5.0, 50.0);
        for (auto& q : p) {
            const double z = depth(rng);
            q = {u(rng) * 0.5 * z, u(rng) * 0.35 * z, z};
        }
        return p;
    }();
    return points;
}

// Blocks of points per task so that scheduling costs nothing next to the projections.
template <class Project>
void projectAll(const std::vector<vector3<double>>& in,
                std::vector<vector2<double>>& out,
                Project&& project) {
    const std::int64_t blocks = (kPoints + kBlock - 1) / kBlock;
    quarvel::parallelFor(blocks, [&](std::int64_t b) {
        const std::int64_t end = std::min(kPoints, (b + 1) * kBlock);
        for (std::int64_t i = b * kBlock; i < end; ++i) out[i] = project(in[i]);
    });
}

void BM_CalibrationProject(benchmark::State& state) {
    quarvel::ThreadCountScope threads(static_cast<int>(state.range(0)));
    const Calibration c = fullDistortion();
    const auto& in = scene();
    std::vector<vector2<double>> out(kPoints);
    for (auto _ : state) {
        projectAll(in, out, [&](const vector3<double>& p) { return c.project(p); });
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_CalibrationProject)
    ->Arg(1)
    ->Arg(quarvel::processorCount())
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Chunk points through the full camera transform (pose, distortion, behind-camera test), with and
// without rolling shutter.
void BM_CameraTransformProject(benchmark::State& state) {
    quarvel::ThreadCountScope threads(static_cast<int>(state.range(0)));
    quarvel::matrix4x4<double> pose;
    const auto r = quarvel::rotationFromVector({0.1, -0.2, 0.05});
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) pose(i, j) = r(i, j);
    pose(3, 3) = 1;
    quarvel::RollingShutter rs;
    if (state.range(1)) {
        rs.O = {0.01, 0.02, 0};
        rs.r = {0.001, 0, 0.002};
    }
    const CameraTransform ct(pose, fullDistortion(), rs);
    std::vector<vector3<double>> in(scene());
    for (auto& p : in) p = pose.transformPoint(p);
    std::vector<vector2<double>> out(kPoints);
    for (auto _ : state) {
        projectAll(in, out, [&](const vector3<double>& p) {
            vector2<double> px;
            ct.project(p, px);
            return px;
        });
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_CameraTransformProject)
    ->Args({1, 0})
    ->Args({quarvel::processorCount(), 0})
    ->Args({quarvel::processorCount(), 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
