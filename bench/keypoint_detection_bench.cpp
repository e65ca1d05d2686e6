// Keypoint detection on a 24-megapixel synthetic photo (6000 x 4000, RGB, 8 bits, dense Gaussian
// blobs of 1.5 to 6.5 pixels), all threads: the blob detector with binary descriptors (the
// photo-alignment default) and with gradient-grid descriptors, 40000 keypoints and 2048 coarse
// ones; and the GPU path on PoCL's OpenCL processor device, when there is one. Setting
// QUARVEL_BENCH_PHOTO=<path.ppm> also writes the photo there, so other tools can be timed on the
// very same pixels.

#include "align/keypoint_detector.h"
#include "gpu/gpu_test_support.h"
#include "support/keypoint_scene.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr size_t kWidth = 6000;
constexpr size_t kHeight = 4000;

const quarvel::any_image& photo() {
    static quarvel::any_image image = [] {
        const quarvel::typed_image<float> grey = quarvel::test::renderBlobs(
            quarvel::test::randomBlobs(250000, kWidth, kHeight, 2024), kWidth, kHeight);
        quarvel::typed_image<unsigned char> rgb(
            kWidth, kHeight, quarvel::ChannelLayout(quarvel::ChannelLayout::RGB));
        for (size_t y = 0; y < kHeight; ++y) {
            for (size_t x = 0; x < kWidth; ++x) {
                const float v = std::min(1.0f, std::max(0.0f, grey.row(y)[x]));
                const auto b = static_cast<unsigned char>(v * 255.0f + 0.5f);
                unsigned char* p = rgb.pixel(x, y);
                p[0] = b;
                p[1] = static_cast<unsigned char>(b * 0.9f);
                p[2] = static_cast<unsigned char>(255 - b);
            }
        }
        if (const char* path = std::getenv("QUARVEL_BENCH_PHOTO")) {
            if (FILE* f = std::fopen(path, "wb")) {
                std::fprintf(f, "P6\n%zu %zu\n255\n", kWidth, kHeight);
                for (size_t y = 0; y < kHeight; ++y) std::fwrite(rgb.row(y), 1, kWidth * 3, f);
                std::fclose(f);
            }
        }
        return quarvel::any_image::fromTypedImage(rgb);
    }();
    return image;
}

void detect(benchmark::State& state, bool binary) {
    quarvel::KeypointDetector::Params params;
    params.binary = binary;
    params.threshold = 0.02f;
    quarvel::KeypointDetector detector(params);
    const quarvel::any_image& image = photo();
    size_t points = 0;
    for (auto _ : state) {
        quarvel::Keypoints keypoints;
        quarvel::Keypoints coarse;
        detector.detect(image, {}, keypoints, coarse, 40000, 2048);
        points = keypoints.points.size();
        benchmark::DoNotOptimize(keypoints.descriptors.data());
    }
    state.counters["keypoints"] = static_cast<double>(points);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight);
}

void BM_DetectBlobsBinary24MP(benchmark::State& state) {
    detect(state, true);
}

void BM_DetectBlobsOpenCL24MP(benchmark::State& state) {
    if (quarvel::test::openclCpuDevice() == nullptr) {
        state.SkipWithError("no OpenCL processor device");
        return;
    }
    quarvel::KeypointDetector::Params params;
    params.binary = true;
    params.threshold = 0.02f;
    quarvel::KeypointDetector detector(params);
    detector.setOpenCLDevice(quarvel::test::openclCpuDevice());
    const quarvel::any_image& image = photo();
    size_t points = 0;
    for (auto _ : state) {
        quarvel::Keypoints keypoints;
        quarvel::Keypoints coarse;
        detector.detect(image, {}, keypoints, coarse, 40000, 2048);
        points = keypoints.points.size();
    }
    state.counters["keypoints"] = static_cast<double>(points);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight);
}
void BM_DetectBlobsFloat24MP(benchmark::State& state) {
    detect(state, false);
}

}  // namespace

BENCHMARK(BM_DetectBlobsBinary24MP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DetectBlobsFloat24MP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DetectBlobsOpenCL24MP)->Unit(benchmark::kMillisecond)->UseRealTime();
