// Processor paths of the depth-map builder on maps of a typical depth-map size: warping a
// rectified pair map into a frame view, merging a camera's pair maps, and rectifying a photo.

#include "dense/depthmaps/depth_map_merge.h"
#include "dense/depthmaps/depth_map_warp.h"
#include "dense/depthmaps/stereo_rectification.h"
#include "dense/depthmaps/warp_calib_projection.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace quarvel {
namespace {

constexpr double kPi = 3.14159265358979323846;

// A transverse spherical view of a plane 20 units ahead, as a stereo pair's map would be.
DepthMapBuffer rectifiedPlane(std::size_t w, std::size_t h) {
    DepthMapBuffer m;
    m.resize(w, h);
    m.calib.calibration.type = kCameraTransverseSpherical;
    m.calib.calibration.width = w;
    m.calib.calibration.height = h;
    m.calib.calibration.f = double(h) / (2 * 0.6);
    m.calib.calibration.b1 = double(w) / 1.2 - m.calib.calibration.f;
    m.transform = matrix4x4<double>::identityMatrix();
    for (std::size_t v = 0; v < h; ++v)
        for (std::size_t u = 0; u < w; ++u) {
            const vector3<double> r = warpUnproject(m.calib, {u + 0.5, v + 0.5});
            m.samples[v * w + u] = r[2] > 0 ? float(20 / r[2]) : 0.0f;
        }
    return m;
}

DepthMapBuffer frameView(std::size_t w, std::size_t h) {
    DepthMapBuffer m;
    m.resize(w, h);
    m.calib.calibration = Calibration(kCameraFrame, w, h);
    m.calib.calibration.f = double(w);
    m.transform = matrix4x4<double>::identityMatrix();
    return m;
}

void BM_WarpRectifiedToFrame(benchmark::State& state) {
    const auto w = static_cast<std::size_t>(state.range(0));
    DepthMapBuffer source = rectifiedPlane(w * 5 / 4, w);
    DepthMapBuffer destination = frameView(w, w * 3 / 4);
    for (auto _ : state) {
        DepthMapView out = destination.view();
        warpDepthMapOnProcessor(source.view(), out);
        benchmark::DoNotOptimize(destination.samples.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(destination.samples.size()));
}
BENCHMARK(BM_WarpRectifiedToFrame)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MergeEightPairs(benchmark::State& state) {
    const auto w = static_cast<std::size_t>(state.range(0));
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> noise(-0.01f, 0.01f);
    std::vector<DepthMapBuffer> maps(8, frameView(w, w * 3 / 4));
    for (DepthMapBuffer& m : maps)
        for (float& v : m.samples) v = (rng() % 50 == 0) ? 0.0f : 10.0f + noise(rng);
    std::vector<DepthMapView> views;
    for (DepthMapBuffer& m : maps) views.push_back(m.view());
    const std::vector<double> baselines = {1, 2, 1.5, 0.7, 1, 1.2, 0.9, 2.5};
    DepthMapBuffer merged;
    for (auto _ : state) {
        mergeDepthMaps(views, &baselines, merged);
        benchmark::DoNotOptimize(merged.samples.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(w * w * 3 / 4));
}
BENCHMARK(BM_MergeEightPairs)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RectifyPhoto(benchmark::State& state) {
    const auto w = static_cast<std::size_t>(state.range(0));
    typed_image<unsigned char> photo(w, w * 3 / 4, 3);
    for (std::size_t y = 0; y < photo.height; ++y)
        for (std::size_t x = 0; x < 3 * w; ++x)
            photo.row(y)[x] = static_cast<unsigned char>(x * 7 + y * 13);
    Calibration k(kCameraFrame, w, w * 3 / 4);
    k.f = double(w);
    const CameraTransform camera(matrix4x4<double>::identityMatrix(), k);
    WarpCalib rectified;
    rectified.calibration.type = kCameraTransverseSpherical;
    rectified.calibration.width = w;
    rectified.calibration.height = w * 3 / 4;
    rectified.calibration.f = double(w) / kPi * 2;
    const any_image source = any_image::fromTypedImage(photo);
    for (auto _ : state) {
        const any_image out =
            rectifyImage(source, camera, matrix4x4<double>::identityMatrix(), rectified, {}, false);
        benchmark::DoNotOptimize(out.data);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(w * w * 3 / 4));
}
BENCHMARK(BM_RectifyPhoto)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quarvel
