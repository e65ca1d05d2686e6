// Depth maps and the dense cloud of the 18 aerial brighton_beach photos (DJI FC300S, 4000 x 2250)
// on the local machine: the photos are added, matched and aligned once, untimed, with the tasks'
// defaults; then each benchmark builds the frame's depth maps on all cores (or on PoCL's OpenCL
// processor device) and the dense cloud from them.
//
// Arguments: depth-map downscale (4 medium, 2 high), device (0 processor, 1 PoCL), copies of
// every photo (1: the 18 photos; 3: each camera added twice more at the same pose with the same
// photo and tie points, 54 cameras) and the photo cache size in MiB (0: half the memory).
// Counters: seconds of depth-map generation per depth-map megapixel (s_per_mpix), depth-map
// megapixels, dense points, depth and dense seconds, and the peak resident memory of the run
// (peak_rss_mb; reset before the run where the kernel allows it, marked by peak_reset).
// The photos are read from $QUARVEL_DATA_DIR/brighton_beach, by default from the shared data
// folder beside the clone.

#include "core/parallel.h"
#include "core/progress.h"
#include "dense/dense_cloud_builder.h"
#include "dense/dense_cloud_builder_points.h"
#include "dense/depth_maps_processor.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/dense/dense_cloud.h"
#include "document/dense/dense_points.h"
#include "document/frame.h"
#include "document/pointcloud/point_cloud.h"
#include "document/raster/depth_maps.h"
#include "document/raster/encoded_images.h"
#include "gpu/gpu_settings.h"
#include "gpu/opencl/opencl_loader.h"
#include "support/shared_data.h"
#include "tasks/task_add_photos.h"
#include "tasks/task_align_cameras.h"
#include "tasks/task_match_photos.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace quarvel {
namespace {

std::vector<std::string> beachPhotos() {
    std::vector<std::string> photos;
    std::error_code error;
    const std::string folder = test::sharedDataFolder() + "/brighton_beach";
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::string extension = entry.path().extension().string();
        std::transform(extension.begin(), extension.end(), extension.begin(), [](char c) {
            return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        });
        if (entry.is_regular_file() && extension == ".jpg") photos.push_back(entry.path());
    }
    std::sort(photos.begin(), photos.end());
    return photos;
}

// The kernel's high-water mark of this process's resident memory (VmHWM) in MiB; -1 when /proc
// cannot tell.
double peakResidentMiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) {
            std::istringstream fields(line.substr(6));
            double kib = 0;
            if (fields >> kib) return kib / 1024;
        }
    return -1;
}

// Writing 5 to clear_refs sets the high-water mark back to the current resident size.
bool resetPeakResident() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

class QuietLog {
public:
    QuietLog() : old_(std::cout.rdbuf(text_.rdbuf())) {}
    ~QuietLog() { std::cout.rdbuf(old_); }
    QuietLog(const QuietLog&) = delete;
    QuietLog& operator=(const QuietLog&) = delete;
    std::string text() const { return text_.str(); }

private:
    std::ostringstream text_;
    std::streambuf* old_;
};

// The aligned chunk, built once for every benchmark of the process.
std::shared_ptr<Chunk> alignedChunk() {
    static std::shared_ptr<Chunk> chunk = [] {
        const std::vector<std::string> photos = beachPhotos();
        if (photos.empty()) return std::shared_ptr<Chunk>();
        // The region is fitted to the tie points through the reader this installs.
        registerPointCloudMaker();
        auto c = Chunk::create();
        QuietLog quiet;
        TaskAddPhotos add;
        add.filenames = photos;
        add.runChunk(c, ProgressCallback());
        TaskMatchPhotos match;
        match.runChunk(c, ProgressCallback());
        TaskAlignCameras align;
        align.runChunk(c, ProgressCallback());
        return c;
    }();
    return chunk;
}

// Each aligned camera added (copies - 1) more times at its pose, with its photo and its tie-point
// projections: the same work again, so memory that grows with the camera count shows.
void addCopies(const std::shared_ptr<Chunk>& chunk, int copies) {
    const std::shared_ptr<Frame> frame = chunk->frameAt(0);
    const std::shared_ptr<PointCloud> cloud = frame->pointCloud();
    const std::vector<std::shared_ptr<Camera>> originals = frame->cameras(0);
    int next = 0;
    for (const auto& camera : originals) next = std::max(next, camera->key() + 1);
    for (int copy = 1; copy < copies; ++copy)
        for (const auto& camera : originals) {
            const std::shared_ptr<CameraBase> base = camera->base();
            if (!base || !base->hasTransform() || !camera->photo()) continue;
            const int key = next++;
            auto added = chunk->addCamera(key, nullptr);
            added->setSensor(base->sensor());
            added->setTransform(base->storedTransform());
            frame->camera(key)->setPhoto(camera->photo()->clone());
            const auto projections =
                cloud->projectionsByKey(static_cast<std::uint32_t>(camera->key()), true);
            if (projections)
                cloud->setProjections(static_cast<std::uint32_t>(key),
                                      std::make_shared<PointCloud::Projections>(*projections));
        }
}

// PoCL's processor device: device discovery offers GPUs only, so it is opened directly.
cl_device_id poclDevice() {
    if (!OpenCLLoader::load()) return nullptr;
    cl_uint count = 0;
    if (clGetPlatformIDs(0, nullptr, &count) != CL_SUCCESS || count == 0) return nullptr;
    std::vector<cl_platform_id> platforms(count);
    clGetPlatformIDs(count, platforms.data(), nullptr);
    for (cl_platform_id platform : platforms) {
        cl_device_id found = nullptr;
        cl_uint devices = 0;
        if (clGetDeviceIDs(platform, CL_DEVICE_TYPE_CPU, 1, &found, &devices) == CL_SUCCESS &&
            devices > 0)
            return found;
    }
    return nullptr;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_DepthMapsAndDenseCloud(benchmark::State& state) {
    const int downscale = static_cast<int>(state.range(0));
    const bool pocl = state.range(1) != 0;
    const int copies = static_cast<int>(state.range(2));
    const int cache_mib = static_cast<int>(state.range(3));
    const std::shared_ptr<Chunk> original = alignedChunk();
    if (!original) {
        state.SkipWithError("no brighton_beach photos; set QUARVEL_DATA_DIR");
        return;
    }
    std::vector<gpu::Device> devices;
    if (pocl) {
        gpu::Device device;
        device.clDevice = poclDevice();
        device.isOpenCL = true;
        device.name = "PoCL";
        if (device.clDevice == nullptr) {
            state.SkipWithError("no OpenCL processor device");
            return;
        }
        devices.push_back(device);
        // The device alone: the processor worker would take the cores PoCL runs on.
        cpuEnable = false;
    }
    installDensePointsBuilder();
    ThreadCountScope threads(processorCount());
    // The copies stay in the chunk: the 54-camera cases run after the 18-camera ones.
    const std::shared_ptr<Frame> frame = original->frameAt(0);
    static const std::size_t aligned_count = frame->cameras(0).size();
    const std::size_t count = frame->cameras(0).size();
    if (count == aligned_count && copies > 1) {
        addCopies(original, copies);
    } else if (count != aligned_count * static_cast<std::size_t>(copies)) {
        state.SkipWithError("run the 18-camera cases before the copies");
        return;
    }
    double depth_seconds = 0, dense_seconds = 0, megapixels = 0;
    std::uint64_t points = 0, maps = 0;
    bool reset = false;
    for (auto _ : state) {
        state.PauseTiming();
        frame->dropDepthMaps();
        reset = resetPeakResident();
        state.ResumeTiming();

        // The build's own progress lines and device report stay on the standard output.
        TaskBuildDepthMapsParams params;
        params.downscale = downscale;
        params.image_cache_size = cache_mib;
        auto start = std::chrono::steady_clock::now();
        const std::shared_ptr<DepthMaps> depth = buildFrameDepthMaps(frame, params, devices, {});
        depth_seconds = secondsSince(start);
        start = std::chrono::steady_clock::now();
        DenseCloudBuilder builder;
        const std::shared_ptr<DenseCloud> cloud =
            builder.buildDenseCloud(frame, depth, ProgressCallback());
        dense_seconds = secondsSince(start);

        megapixels = 0;
        maps = 0;
        for (unsigned key : depth->cameraKeys()) {
            const typed_image<float> map = decodeImageF32(depth->depthMap(key, false)->data);
            megapixels += double(map.width) * double(map.height) / 1e6;
            ++maps;
        }
        points = cloud && cloud->firstTile() && cloud->firstTile()->points
                     ? cloud->firstTile()->points->pointCount()
                     : 0;
    }
    cpuEnable = true;
    state.counters["depth_s"] = depth_seconds;
    state.counters["dense_s"] = dense_seconds;
    state.counters["depth_maps"] = double(maps);
    state.counters["depth_mpix"] = megapixels;
    state.counters["s_per_mpix"] = megapixels > 0 ? depth_seconds / megapixels : 0;
    state.counters["points"] = double(points);
    state.counters["peak_rss_mb"] = peakResidentMiB();
    state.counters["peak_reset"] = reset ? 1 : 0;
}
BENCHMARK(BM_DepthMapsAndDenseCloud)
    ->ArgNames({"downscale", "pocl", "copies", "cache_mib"})
    ->Args({4, 0, 1, 0})
    ->Args({4, 1, 1, 0})
    ->Args({2, 0, 1, 0})
    ->Args({2, 1, 1, 0})
    ->Args({4, 0, 3, 0})
    ->Args({4, 0, 3, 64})
    // Lowest quality: the peak-memory comparison of 18 and 54 photos in a few minutes.
    ->Args({16, 0, 1, 64})
    ->Args({16, 0, 3, 64})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
}  // namespace quarvel
