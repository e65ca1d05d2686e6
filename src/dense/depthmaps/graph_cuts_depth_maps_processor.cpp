#include "dense/depthmaps/graph_cuts_depth_maps_processor.h"

#include "camera/camera_transform.h"
#include "core/exceptions.h"
#include "core/parallel.h"
#include "core/progress.h"
#include "dense/best_neighbors.h"
#include "dense/depthmaps/depth_map_builder_cache.h"
#include "dense/depthmaps/disparity_range_estimator.h"
#include "document/camera.h"
#include "document/frame.h"
#include "document/marker.h"
#include "document/pointcloud/point_cloud.h"
#include "document/pointcloud/point_cloud_cache.h"
#include "gpu/gpu_settings.h"
#include "gpu/opencl/engine.h"
#include "stereo/gpu/hierarchical_stereo.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <iostream>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <utility>

namespace quarvel {

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::max(0.0, std::chrono::duration<double>(Clock::now() - start).count());
}

bool regionHasExtent(const oriented_bbox3<double>& region) {
    return region.size[0] != 0 || region.size[1] != 0 || region.size[2] != 0;
}

// The queue item of a pair's warped depth map; the samples move, they are not copied.
std::shared_ptr<DepthImage> toDepthImage(DepthMapBuffer& buffer) {
    auto image = std::make_shared<DepthImage>();
    image->width = buffer.width;
    image->height = buffer.height;
    image->pixels = std::move(buffer.samples);
    image->calibration = buffer.calib.calibration;
    image->transform = buffer.transform;
    return image;
}

// Whether two worker slots are slots of one device: the report adds their shares.
bool sameDevice(const gpu::Device& a, const gpu::Device& b) {
    if (a.isCuda || b.isCuda) return a.isCuda && b.isCuda && a.cudaDevice == b.cudaDevice;
    if (a.isOpenCL || b.isOpenCL) return a.isOpenCL && b.isOpenCL && a.clDevice == b.clDevice;
    return false;
}

// Stores `aborted` in a queue, for an owner that stops threads it no longer waits for.
template <class T>
void abortQueue(BlockingQueue<T>& queue) {
    queue.setError(std::make_exception_ptr(aborted()));
}

}  // namespace

GraphCutsDepthMapsProcessor::GraphCutsDepthMapsProcessor(
    const TaskBuildDepthMapsParams& task,
    std::shared_ptr<Frame> frame,
    const oriented_bbox3<double>& region,
    std::shared_ptr<DepthMapBuilderCache> cache,
    const std::set<std::uint32_t>& keys)
    : frame_(std::move(frame)), region_(region), cache_(std::move(cache)), camera_keys_(keys) {
    // setupParameters is a member of the builder; a scratch builder lends it to our own block.
    DepthMapBuilder setup;
    setup.params = params_;
    setup.setupParameters(task, frame_);
    params_ = setup.params;
}

GraphCutsDepthMapsProcessor::~GraphCutsDepthMapsProcessor() {
    // The threads work on this object: a run still going is stopped and joined before it goes.
    // A finished run has joined its workers already and leaves the queues as they are.
    if (camera_loop_thread_.joinable() && !loop_ended_.load()) {
        if (input_) abortQueue(*input_);
        abortQueue(pair_queue_);
        abortQueue(result_queue_);
        if (output_) abortQueue(*output_);
    }
    if (camera_loop_thread_.joinable()) camera_loop_thread_.join();
    joinWorkers();
}

void GraphCutsDepthMapsProcessor::setWorkerSlots(std::vector<gpu::Device> slots) {
    given_slots_ = std::move(slots);
    slots_given_ = true;
}

void GraphCutsDepthMapsProcessor::start(std::shared_ptr<BlockingQueue<unsigned>> input,
                                        std::shared_ptr<BlockingQueue<CameraDepthPairs>> output,
                                        const ProgressCallback& progress) {
    if (!input || !output) throw permanent_error("Null depth-maps processor queue");
    // The internal queues end with the run: a processor runs once.
    if (input_) throw permanent_error("Depth-maps processor started twice");
    input_ = std::move(input);
    output_ = std::move(output);
    if (!cache_) {
        const auto mib = static_cast<std::size_t>(std::max(params_.imageCacheSize, 0));
        cache_ = std::make_shared<DepthMapBuilderCache>(params_.downscale, mib << 20);
    }
    const std::shared_ptr<PointCloud> cloud = frame_ ? frame_->pointCloud() : nullptr;
    DepthMapBuilder::trackPoints(cloud, track_points_);
    const std::size_t camera_count = frame_ ? frame_->cameras().size() : 0;
    point_cloud_cache_ = std::make_shared<PointCloudCache>(cloud, camera_count);
    try {
        startBuilderThreads();
        camera_loop_thread_ =
            std::thread(&GraphCutsDepthMapsProcessor::cameraLoopEntry, this, std::cref(progress));
    } catch (...) {
        // Workers already running wait for pairs that will never come: stop them first.
        pair_queue_.setError();
        joinWorkers();
        throw;
    }
}

void GraphCutsDepthMapsProcessor::wait() {
    if (camera_loop_thread_.joinable()) camera_loop_thread_.join();
    if (input_) input_->rethrowError();
    pair_queue_.rethrowError();
    result_queue_.rethrowError();
    if (output_) output_->rethrowError();
}

std::vector<gpu::Device> GraphCutsDepthMapsProcessor::deviceSlots(const gpu::Device& device,
                                                                  const std::string& name,
                                                                  std::uint64_t memory,
                                                                  std::uint64_t estimate,
                                                                  bool hierarchical,
                                                                  int max_multiplier,
                                                                  bool processor_type) {
    if (!hierarchical) return {device};
    if (estimate == 0) return {};
    // About one slot per twice the estimate, rounded: floor((E + M - 1) / 2E). An estimate too
    // large to double leaves no room for a second slot anyway.
    std::uint64_t n = 0;
    if (estimate <= std::numeric_limits<std::uint64_t>::max() / 2) {
        const std::uint64_t top = memory > std::numeric_limits<std::uint64_t>::max() - estimate
                                      ? std::numeric_limits<std::uint64_t>::max()
                                      : estimate + memory - 1;
        n = top / (2 * estimate);
    }
    std::uint64_t k =
        std::min<std::uint64_t>(n, static_cast<std::uint64_t>(std::max(max_multiplier, 0)));
    if (k < 1 || processor_type) k = 1;
    std::vector<gpu::Device> slots(static_cast<std::size_t>(k), device);
    for (gpu::Device& slot : slots) slot.globalMemSize = memory / k;
    if (k > 1) {
        std::cout << (device.isCuda ? "Using CUDA device '" : "Using OpenCL device '") << name
                  << "' in concurrent. (" << k << " times)" << std::endl;
    }
    return slots;
}

void GraphCutsDepthMapsProcessor::addCudaDevice(const gpu::Device& device) {
    const std::uint64_t estimate = params_.enableHierarchical ? estimateStereoMemory() : 0;
    std::vector<gpu::Device> slots = deviceSlots(device,
                                                 device.name,
                                                 device.globalMemSize,
                                                 estimate,
                                                 params_.enableHierarchical,
                                                 params_.maxGpuMultiplier,
                                                 false);
    // Devices handled later come first; the slots of one device stay adjacent.
    cuda_devices_.insert(cuda_devices_.begin(), slots.begin(), slots.end());
}

void GraphCutsDepthMapsProcessor::addOpenCLDevice(const gpu::Device& device) {
    ocl::OpenCLEngine engine;
    engine.init(device.clDevice, false);
    gpu::Device record = device;
    record.isCuda = false;
    record.isOpenCL = true;
    const std::uint64_t estimate = params_.enableHierarchical ? estimateStereoMemory() : 0;
    // The OpenCL type 2 is a processor device: it gains nothing from concurrent jobs.
    std::vector<gpu::Device> slots = deviceSlots(record,
                                                 engine.deviceInfo.name,
                                                 engine.globalMemory,
                                                 estimate,
                                                 params_.enableHierarchical,
                                                 params_.maxGpuMultiplier,
                                                 engine.deviceInfo.type == 2);
    opencl_devices_.insert(opencl_devices_.begin(), slots.begin(), slots.end());
}

std::uint64_t GraphCutsDepthMapsProcessor::estimateStereoMemory() const {
    const std::vector<std::shared_ptr<Camera>> cameras =
        frame_->camerasByKeys(DepthMapBuilder::usableCameraKeys(frame_));
    if (cameras.empty()) return 0;
    const auto down = static_cast<std::uint64_t>(std::max(params_.downscale, 0));
    std::uint64_t widths = 0, heights = 0;
    for (const std::shared_ptr<Camera>& camera : cameras) {
        std::uint64_t w = camera->imageWidth(), h = camera->imageHeight();
        if (down != 0) {
            w = (w + down - 1) / down;
            h = (h + down - 1) / down;
        }
        widths += w;
        heights += h;
    }
    const std::uint64_t n = cameras.size();
    const std::uint64_t w = 3 * widths / (2 * n), h = 3 * heights / (2 * n);
    const auto limit = static_cast<std::uint64_t>(std::numeric_limits<int>::max());
    return HierarchicalStereoGpu::estimateMemory(static_cast<int>(std::min(w, limit)),
                                                 static_cast<int>(std::min(h, limit)),
                                                 7,
                                                 3,
                                                 false,
                                                 8,
                                                 8);
}

void GraphCutsDepthMapsProcessor::startBuilderThreads() {
    opencl_devices_.clear();
    cuda_devices_.clear();
    std::vector<gpu::Device> slots;
    if (slots_given_) {
        slots = given_slots_;
        cpu_threads_ = 0;
    } else {
        const std::uint32_t mask = gpuMask.load();
        if (mask != 0) {
            for (const gpu::Device& device : gpu::selectDevices(mask)) {
                if (device.isCuda)
                    addCudaDevice(device);
                else
                    addOpenCLDevice(device);
            }
        }
        const int gpu_slots = static_cast<int>(cuda_devices_.size() + opencl_devices_.size());
        // Without a GPU the processor worker is the whole pool and takes every core.
        cpu_threads_ = gpu_slots > 0 ? processorWorkerCount(processorCount(), gpu_slots) : 0;
        slots = cuda_devices_;
        slots.insert(slots.end(), opencl_devices_.begin(), opencl_devices_.end());
        if (gpu_slots == 0 || cpu_threads_ != 0) slots.push_back(gpu::Device());
    }
    builder_threads_.clear();
    builder_threads_.resize(slots.size());
    for (std::size_t i = 0; i < slots.size(); ++i) builder_threads_[i].device = slots[i];
    for (std::size_t i = 0; i < builder_threads_.size(); ++i)
        builder_threads_[i].thread =
            std::thread(&GraphCutsDepthMapsProcessor::builderThreadEntry, this, i);
}

void GraphCutsDepthMapsProcessor::builderThreadEntry(std::size_t index) {
    try {
        builderThreadMain(index);
    } catch (...) {
        storeError();
    }
}

void GraphCutsDepthMapsProcessor::builderThreadMain(std::size_t index) {
    BuilderThread& worker = builder_threads_[index];
    const gpu::Device& device = worker.device;
    DepthMapBuilder builder;
    builder.params = params_;
    builder.setCache(cache_);
    if (device.isCuda) {
        builder.useCudaDevice(device.cudaDevice, static_cast<std::size_t>(device.globalMemSize));
    } else if (device.isOpenCL) {
        builder.useOpenCLDevice(device.clDevice, static_cast<std::size_t>(device.globalMemSize));
    } else {
        builder.useProcessor();
        // The setting is per thread: it limits this worker's parallel loops only.
        if (cpu_threads_ != 0) setThreadCount(cpu_threads_);
    }
    const Clock::time_point start = Clock::now();
    double busy = 0;
    const ProgressCallback silent;
    DepthMapBuilder::WarpPair pair;
    while (pair_queue_.pop(pair)) {
        const Clock::time_point pair_start = Clock::now();
        DepthMapBuffer depth;
        builder.buildPairDepthMap(frame_, pair, depth, track_points_, *point_cloud_cache_, silent);
        result_queue_.push({pair.partnerKey, toDepthImage(depth)});
        busy += secondsSince(pair_start);
    }
    worker.throughput = builder.throughput();
    worker.cpuFallbacks = builder.cpuFallbackCount();
    worker.busyTime = busy;
    worker.totalTime = secondsSince(start);
}

void GraphCutsDepthMapsProcessor::cameraLoopEntry(const ProgressCallback& progress) {
    try {
        cameraLoop(progress);
    } catch (...) {
        storeError();
        joinWorkers();
    }
    loop_ended_.store(true);
}

void GraphCutsDepthMapsProcessor::cameraLoop(const ProgressCallback& progress) {
    const Clock::time_point start = Clock::now();
    const std::shared_ptr<PointCloud> cloud = frame_->pointCloud();
    if (!cloud) throw null_point_cloud();
    // Partner selection has a cache of its own; pair preparation shares the workers'.
    PointCloudCache own_cache(cloud, camera_keys_.size());
    const double total = static_cast<double>(camera_keys_.size());
    std::int64_t done = 0;
    unsigned key = 0;
    while (input_->pop(key)) {
        const std::shared_ptr<Camera> camera = frame_->camera(static_cast<int>(key));
        const std::set<std::uint32_t> partners =
            selectBestNeighbors(frame_, camera, camera_keys_, own_cache, params_.maxNeighbors);
        const std::size_t n = queueCameraPairs(camera, partners);

        CameraDepthPairs result;
        result.key = key;
        result.depths.reserve(n);
        // Without announced keys a camera has no share of the total; such a run reports nothing.
        const bool report = total > 0;
        const double low = report ? static_cast<double>(done) * 100.0 / total : 0;
        const double high = report ? static_cast<double>(done + 1) * 100.0 / total : 0;
        for (std::size_t j = 0; j < n; ++j) {
            DepthImageWithKey item;
            // Always true: the result queue is closed only by failing.
            if (!result_queue_.pop(item)) throw std::runtime_error("Depth-map results missing");
            result.depths.push_back(std::move(item));
            if (report)
                progress.progress(low + (static_cast<double>(j) * 100.0 / static_cast<double>(n)) *
                                            (high - low) / 100.0);
        }
        // The workers finish in any order; the key order makes the output independent of it.
        std::sort(result.depths.begin(), result.depths.end(), depthImageKeyLess);
        output_->push(result);
        ++done;
    }
    pair_queue_.close();
    output_->close();
    joinWorkers();
    writePerformanceReport(std::cout, builder_threads_, secondsSince(start));
}

std::size_t GraphCutsDepthMapsProcessor::queueCameraPairs(const std::shared_ptr<Camera>& camera,
                                                          const std::set<std::uint32_t>& partners) {
    if (partners.empty()) return 0;
    DepthMapBuilder builder;
    builder.params = params_;
    DisparityRangeEstimator estimator;
    const std::vector<std::shared_ptr<Marker>> markers =
        DepthMapBuilder::markersOnCamera(frame_, camera);
    vector3<double> corners[8];
    regionCorners(region_, corners);
    const bool test_region = regionHasExtent(region_);
    std::size_t queued = 0;
    for (std::uint32_t partner_key : partners) {
        const std::shared_ptr<Camera> partner = frame_->camera(static_cast<int>(partner_key));
        std::vector<vector3<float>> marker_points, tie_points;
        if (params_.useMarkers)
            commonMarkerPoints(camera, partner, params_.region, marker_points, markers);
        commonTiePoints(
            camera, partner, *point_cloud_cache_, params_.region, tie_points, track_points_);
        if (marker_points.empty() &&
            static_cast<std::int64_t>(tie_points.size()) < params_.pointThreshold)
            continue;
        DepthMapBuilder::WarpPair pair;
        if (!builder.rectifyPair(camera, partner, tie_points, marker_points, pair, estimator))
            continue;
        // Both cameras must see the caller's volume through their rectified camera models (the
        // all-around rectified models always do).
        if (test_region) {
            const std::shared_ptr<CameraBase> base = camera->base();
            const std::shared_ptr<CameraBase> partner_base = partner->base();
            if (!base || !partner_base) continue;
            const CameraTransform view(base->transform(), pair.calib.calibration);
            const CameraTransform partner_view(partner_base->transform(),
                                               pair.partnerCalib.calibration);
            if (!view.intersectsFrustum(corners, 8) || !partner_view.intersectsFrustum(corners, 8))
                continue;
        }
        pair_queue_.push(pair);
        ++queued;
    }
    return queued;
}

void GraphCutsDepthMapsProcessor::joinWorkers() {
    for (BuilderThread& worker : builder_threads_)
        if (worker.thread.joinable()) worker.thread.join();
}

void GraphCutsDepthMapsProcessor::storeError() {
    if (input_) input_->setError();
    pair_queue_.setError();
    result_queue_.setError();
    if (output_) output_->setError();
}

void GraphCutsDepthMapsProcessor::writePerformanceReport(std::ostream& out,
                                                         const std::vector<BuilderThread>& workers,
                                                         double seconds) {
    out << "\nDepth reconstruction devices performance:\n";
    double sum = 0;
    for (const BuilderThread& worker : workers) sum += worker.throughput;
    float share = 0;
    std::int64_t fallbacks = 0;
    for (std::size_t i = 0; i < workers.size(); ++i) {
        share += workers[i].throughput;
        fallbacks += workers[i].cpuFallbacks;
        if (i + 1 < workers.size() && sameDevice(workers[i].device, workers[i + 1].device))
            continue;
        const int percent = sum != 0 ? static_cast<int>(std::floor(share / sum * 100 + 0.5)) : 0;
        const gpu::Device& device = workers[i].device;
        const bool processor = !device.isCuda && !device.isOpenCL;
        out << " - " << percent << "%\t done by " << (processor ? std::string("CPU") : device.name)
            << "\n";
        share = 0;
    }
    out << "Total time: " << std::max(0.0, seconds) << " seconds\n";
    if (fallbacks > 0) out << "CPU fallbacks: " << fallbacks << "\n";
    out << std::endl;
}

}  // namespace quarvel
