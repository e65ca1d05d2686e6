#include "dense/depth_maps_processor.h"

#include "core/parallel.h"
#include "core/text_format.h"
#include "dense/depth_image.h"
#include "dense/depthmaps/camera_pair_graph.h"
#include "dense/depthmaps/depth_map_builder_cache.h"
#include "dense/depthmaps/disparity_range_estimator.h"
#include "document/camera.h"
#include "document/frame.h"
#include "document/meta_data.h"
#include "document/pointcloud/point_cloud.h"
#include "document/pointcloud/point_cloud_cache.h"
#include "document/raster/depth_maps.h"
#include "document/raster/encoded_images.h"
#include "gpu/gpu_settings.h"
#include "gpu/opencl/engine.h"
#include "stereo/gpu/hierarchical_stereo.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <iostream>
#include <stdexcept>
#include <string>
#include <utility>

namespace quarvel {

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    return s < 0 ? 0 : s;
}

// Each worker keeps the tie-point projections of this many cameras.
constexpr std::size_t kWorkerProjectionCache = 1024;
// OpenCL's CL_DEVICE_TYPE_CPU: a processor device gains nothing from concurrent workers.
constexpr std::uint32_t kOpenCLProcessorDevice = 2;

// The merged map of the builder as a depth image, its samples moved, not copied.
void moveIntoDepthImage(DepthMapBuffer& buffer, DepthImage& image) {
    image.externalPixels = nullptr;
    image.width = buffer.width;
    image.height = buffer.height;
    image.pixels = std::move(buffer.samples);
    image.calibration = buffer.calib.calibration;
    image.transform = buffer.transform;
}

// How many workers a device carries under hierarchical stereo: half of the memory per need,
// capped by the task's multiplier, at least one.
int concurrentWorkers(std::uint64_t memory, std::uint64_t need, int max_multiplier) {
    std::uint64_t c = (need + memory - 1) / (2 * need);
    if (c > static_cast<std::uint64_t>(INT_MAX)) c = INT_MAX;
    const int n = std::min(static_cast<int>(c), max_multiplier);
    return std::max(n, 1);
}

}  // namespace

void DepthMapBuilderThread::run() {
    processor->runWorker(*this);
}

void ProgressMultiGPU::progress(double percent) const {
    processor->reportProgress(*thread, donePairs, percent);
}

DepthMapsProcessor::DepthMapsProcessor(const TaskBuildDepthMapsParams& params,
                                       const std::shared_ptr<Frame>& frame) {
    DepthMapBuilder defaults;
    defaults.setupParameters(params, frame);
    settings = defaults.params;
    cpuThreads = 0;
    if (params.downscale < 1 || params.image_cache_size < 0)
        throw std::runtime_error("Invalid parameter");
}

DepthMapsProcessor::~DepthMapsProcessor() = default;

void DepthMapsProcessor::setupDevices(const std::shared_ptr<Frame>& frame) {
    const std::uint32_t mask = gpuMask.load();
    setupDevices(frame, mask != 0 ? gpu::selectDevices(mask) : std::vector<gpu::Device>());
}

void DepthMapsProcessor::setupDevices(const std::shared_ptr<Frame>& frame,
                                      const std::vector<gpu::Device>& selected) {
    for (const gpu::Device& device : selected) {
        if (device.isCuda)
            addCudaDevice(device, frame);
        else if (device.isOpenCL)
            addOpenCLDevice(device, frame);
    }
    const int g = static_cast<int>(openclDevices.size() + cudaDevices.size());
    bool use_cpu = true;
    if (g == 0) {
        // Without a GPU the processor does everything with its default thread count.
        cpuThreads = 0;
    } else {
        cpuThreads = processorWorkerCount(processorCount(), g);
        use_cpu = cpuThreads != 0;
    }
    const std::size_t count = static_cast<std::size_t>(g) + (use_cpu ? 1 : 0);
    threads.clear();
    for (std::size_t i = 0; i < count; ++i) {
        auto worker = std::make_unique<DepthMapBuilderThread>(this);
        worker->builder.params = settings;
        if (use_cpu && i == 0) {
            worker->builder.useProcessor();
        } else {
            const std::size_t j = i - (use_cpu ? 1 : 0);
            if (j < openclDevices.size()) {
                worker->builder.useOpenCLDevice(openclDevices[j].clDevice,
                                                openclDevices[j].globalMemSize);
            } else {
                const gpu::Device& device = cudaDevices[j - openclDevices.size()];
                worker->builder.useCudaDevice(device.cudaDevice, device.globalMemSize);
            }
        }
        threads.push_back(std::move(worker));
    }
}

bool DepthMapsProcessor::addOpenCLDevice(const gpu::Device& device,
                                         const std::shared_ptr<Frame>& frame) {
    // An engine of its own only to read the device's description; released on return.
    auto engine = std::make_shared<ocl::OpenCLEngine>();
    engine->init(device.clDevice, false);
    std::vector<gpu::Device> entries(1, device);
    if (settings.enableHierarchical) {
        const std::uint64_t memory = engine->globalMemory;
        const std::uint64_t need = estimateWorkerMemory(frame);
        if (need == 0) return false;
        const int n = concurrentWorkers(memory, need, settings.maxGpuMultiplier);
        if (engine->deviceInfo.type != kOpenCLProcessorDevice)
            while (entries.size() < static_cast<std::size_t>(n)) entries.push_back(device);
        for (gpu::Device& entry : entries) entry.globalMemSize = memory / entries.size();
        if (entries.size() > 1)
            std::cout << "Using OpenCL device '" << engine->deviceInfo.name << "' in concurrent. ("
                      << entries.size() << " times)" << std::endl;
    }
    openclDevices.insert(openclDevices.begin(), entries.begin(), entries.end());
    return true;
}

bool DepthMapsProcessor::addCudaDevice(const gpu::Device& device,
                                       const std::shared_ptr<Frame>& frame) {
    std::vector<gpu::Device> entries(1, device);
    if (settings.enableHierarchical) {
        const std::uint64_t memory = device.globalMemSize;
        const std::uint64_t need = estimateWorkerMemory(frame);
        if (need == 0) return false;
        const int n = concurrentWorkers(memory, need, settings.maxGpuMultiplier);
        while (entries.size() < static_cast<std::size_t>(n)) entries.push_back(device);
        for (gpu::Device& entry : entries) entry.globalMemSize = memory / entries.size();
        if (entries.size() > 1)
            std::cout << "Using CUDA device '" << device.name << "' in concurrent. ("
                      << entries.size() << " times)" << std::endl;
    }
    cudaDevices.insert(cudaDevices.begin(), entries.begin(), entries.end());
    return true;
}

std::uint64_t DepthMapsProcessor::estimateWorkerMemory(const std::shared_ptr<Frame>& frame) const {
    const std::vector<std::shared_ptr<Camera>> cameras =
        frame->camerasByKeys(DepthMapBuilder::usableCameraKeys(frame));
    std::uint64_t sum_w = 0, sum_h = 0, k = 0;
    const auto d = static_cast<std::uint64_t>(std::max(settings.downscale, 0));
    for (const std::shared_ptr<Camera>& camera : cameras) {
        if (!camera) continue;
        std::uint64_t w = camera->imageWidth(), h = camera->imageHeight();
        if (d != 0) {
            w = (w + d - 1) / d;
            h = (h + d - 1) / d;
        }
        sum_w += w;
        sum_h += h;
        ++k;
    }
    if (k == 0) return 0;
    // The stereo memory of an image 1.5 times the mean downscaled photo.
    const std::uint64_t w = std::min<std::uint64_t>(3 * sum_w / (2 * k), INT_MAX);
    const std::uint64_t h = std::min<std::uint64_t>(3 * sum_h / (2 * k), INT_MAX);
    return HierarchicalStereoGpu::estimateMemory(
        static_cast<int>(w), static_cast<int>(h), 7, 3, false, 8, 8);
}

void DepthMapsProcessor::selectWorkItems(const std::shared_ptr<Frame>& frame,
                                         const std::set<std::uint32_t>& keys,
                                         std::vector<DepthMapBuilder::WorkItem>& workItems,
                                         const ProgressCallback& progress) {
    if (!frame) throw null_frame();
    const std::shared_ptr<PointCloud> cloud = frame->pointCloud();
    if (!cloud) throw null_point_cloud();
    workItems.clear();
    DepthMapBuilder planner;
    planner.params = settings;
    progress.status("Initializing...");
    const std::set<std::uint32_t> region_keys = planner.camerasInRegion(frame);
    // Room for every region camera, so nothing is evicted while pairs are chosen.
    PointCloudCache cache(cloud, std::max<std::size_t>(region_keys.size(), 1));
    DepthMapBuilder::sortPointCloud(frame, region_keys, cache);
    CameraPairGraph graph;
    planner.processMatches(frame, region_keys, graph, cache);
    const Clock::time_point start = Clock::now();
    std::cout << "initializing..." << std::endl;
    TrackPointTable table;
    DepthMapBuilder::trackPoints(cloud, table);
    const std::vector<std::shared_ptr<Camera>> cameras = frame->camerasByKeys(region_keys);
    const auto n = static_cast<std::int64_t>(cameras.size());

    // A task without a camera list and a frame of two cameras: one item for the pair, not two.
    const bool single_pair = settings.allCameras != 0 && keys.size() == 2;
    const std::uint32_t first_key = keys.empty() ? 0 : *keys.begin();

    // Results per camera, compacted in camera order afterwards, so the list does not depend on
    // which thread finished first.
    std::vector<DepthMapBuilder::WorkItem> found(cameras.size());
    std::vector<char> accepted_flags(cameras.size(), 0);
    std::vector<DisparityRangeEstimator> scratch(static_cast<std::size_t>(maxThreadCount()));
    std::int64_t accepted = 0;
    StoredException failure;
#pragma omp parallel for schedule(dynamic, 1)
    for (std::int64_t i = 0; i < n; ++i) {
        if (failure.hasException()) continue;
        try {
            const std::shared_ptr<Camera>& camera = cameras[static_cast<std::size_t>(i)];
            if (!camera) continue;
            const auto key = static_cast<std::uint32_t>(camera->key());
            if (keys.count(key) == 0) continue;
            if (single_pair && key != first_key) continue;
            DepthMapBuilder::WorkItem item;
            planner.buildWorkItem(frame,
                                  cameras,
                                  camera,
                                  item,
                                  scratch[static_cast<std::size_t>(threadIndex())],
                                  graph,
                                  table,
                                  cache);
            if (item.pairs.empty() || !camera->photo()) continue;
            std::int64_t now = 0;
#pragma omp critical(depth_work_selection)
            {
                found[static_cast<std::size_t>(i)] = std::move(item);
                accepted_flags[static_cast<std::size_t>(i)] = 1;
                now = ++accepted;
            }
            progress.progress(static_cast<double>(now) * 100.0 / static_cast<double>(n));
        } catch (const std::exception& e) {
            failure.store(e);
        } catch (...) {
            failure.storeUnknown();
        }
    }
    for (std::size_t i = 0; i < found.size(); ++i)
        if (accepted_flags[i]) workItems.push_back(std::move(found[i]));
    failure.rethrow();
    progress.progress(100);
    std::cout << "selected " << workItems.size() << " cameras from " << n << " in "
              << secondsSince(start) << " sec" << std::endl;
}

void DepthMapsProcessor::processWorkItems(const std::shared_ptr<Frame>& frame,
                                          const std::vector<DepthMapBuilder::WorkItem>& items,
                                          const ProgressCallback& caller) {
    if (!frame) throw null_frame();
    const bool use_cpu = (openclDevices.empty() && cudaDevices.empty()) || cpuThreads != 0;
    this->frame = frame;
    error.clear();
    const auto cache = std::make_shared<DepthMapBuilderCache>(
        settings.downscale, static_cast<std::size_t>(settings.imageCacheSize) * 1048576u);
    for (const auto& worker : threads) worker->builder.setCache(cache);
    depthMaps = std::make_shared<DepthMaps>();
    DepthMapBuilder::trackPoints(frame->pointCloud(), trackPoints);

    queue.clear();
    totalPairs = 0;
    for (const DepthMapBuilder::WorkItem& item : items) {
        cameraKeys.insert(item.cameraKey);
        for (const DepthMapBuilder::WarpPair& pair : item.pairs) cameraKeys.insert(pair.partnerKey);
        queue.push_back(item);
        totalPairs += static_cast<int>(item.pairs.size());
    }

    std::vector<std::shared_ptr<Camera>> cameras = frame->camerasByKeys(cameraKeys);
    std::uint64_t photo_bytes = 0;
    for (const std::shared_ptr<Camera>& camera : cameras) {
        if (!camera) throw null_camera();
        photo_bytes += cache->imageSize(camera);
    }
    double start_percent = 0;
    if (photo_bytes < cache->maxBytes()) {
        const ProgressAdaptor loading(caller, 0, 30, true);
        loading.status("Loading photos...");
        loading.progress(0);
        const Clock::time_point load_start = Clock::now();
        cache->preload(cameras, loading);
        std::cout << "loaded photos in " << secondsSince(load_start) << " seconds" << std::endl;
        start_percent = 30;
    }

    const ProgressAdaptor stage(caller, start_percent, 100, true);
    stage.status("Generating depth maps...");
    stage.progress(0);
    progress = &stage;
    const Clock::time_point run_start = Clock::now();
    for (const auto& worker : threads) {
        worker->donePairs = 0;
        worker->itemPercent = 0;
        worker->start();
    }
    for (const auto& worker : threads) worker->join();
    progress = nullptr;
    stage.progress(100);
    const double seconds = secondsSince(run_start);

    cameras.clear();
    totalPerformance = 0;
    for (const auto& worker : threads) totalPerformance += worker->builder.throughput();
    printReport(use_cpu, seconds);
    error.rethrow();
    // Every worker ended without a failure but items are left: no worker ran (none was set up
    // or none could start). Reporting this as a finished run would lose those depth maps.
    if (!queue.empty())
        throw std::runtime_error("Depth map generation stopped with " +
                                 std::to_string(queue.size()) +
                                 " cameras left: no depth-map worker could run");
}

void DepthMapsProcessor::buildDepthMaps(const std::shared_ptr<Frame>& frame,
                                        const std::set<std::uint32_t>& keys,
                                        const ProgressCallback& progress) {
    std::vector<DepthMapBuilder::WorkItem> items;
    {
        const ProgressAdaptor selection(progress, 0, 5, true);
        selectWorkItems(frame, keys, items, selection);
    }
    const ProgressAdaptor generation(progress, 5, 100, true);
    processWorkItems(frame, items, generation);
}

void DepthMapsProcessor::buildAllDepthMaps(const std::shared_ptr<Frame>& frame,
                                           const ProgressCallback& progress) {
    buildDepthMaps(frame, DepthMapBuilder::usableCameraKeys(frame), progress);
}

void DepthMapsProcessor::runWorker(DepthMapBuilderThread& worker) {
    ProgressMultiGPU reporter(this, &worker);
    const bool limit_threads = !worker.builder.usesGpu() && cpuThreads != 0;
    if (limit_threads) setThreadCount(cpuThreads);
    try {
        // A frame without tie points fails every worker alike; storing it ends the run with
        // this failure instead of a run that looks finished but built nothing.
        const std::shared_ptr<PointCloud> cloud = frame ? frame->pointCloud() : nullptr;
        if (!cloud) throw null_point_cloud();
        PointCloudCache cache(cloud, kWorkerProjectionCache);
        int done = 0;
        for (;;) {
            DepthMapBuilder::WorkItem item;
            if (!takeWorkItem(item)) break;
            try {
                reporter.donePairs = done;
                reportProgress(worker, done, 0);
                DepthMapBuffer merged;
                worker.builder.buildDepthMap(frame, item, merged, trackPoints, cache, reporter);
                done += static_cast<int>(item.pairs.size());
                DepthImage image;
                moveIntoDepthImage(merged, image);
                storeDepthMap(item.cameraKey, image);
                reportProgress(worker, reporter.donePairs, 100);
            } catch (const std::exception& e) {
                error.store(e);
            } catch (...) {
                error.storeUnknown();
            }
            if (error.hasException()) break;
        }
    } catch (const std::exception& e) {
        error.store(e);
    } catch (...) {
        error.storeUnknown();
    }
    if (limit_threads) setThreadCount(processorCount());
}

bool DepthMapsProcessor::takeWorkItem(DepthMapBuilder::WorkItem& item) {
    if (error.hasException()) return false;
    MutexLock lock(queueMutex_);
    if (queue.empty()) return false;
    item = std::move(queue.front());
    queue.pop_front();
    return true;
}

void DepthMapsProcessor::storeDepthMap(unsigned key, DepthImage& image) {
    auto map = std::make_shared<DepthMap>();
    if (image.data() != nullptr && image.width != 0 && image.height != 0) {
        // A view over the image's pixels: encoding reads them in place.
        typed_image<float> view;
        view.width = image.width;
        view.height = image.height;
        view.channels = 1;
        view.stride = image.width;
        view.data = image.data();
        encodeImageF32(map->data, view);
    }
    map->calibration = image.calibration;
    MutexLock lock(resultMutex_);
    depthMaps->setDepthMap(key, map);
}

void DepthMapsProcessor::reportProgress(DepthMapBuilderThread& worker,
                                        int donePairs,
                                        double percent) {
    MutexLock lock(progressMutex_);
    worker.donePairs = donePairs;
    worker.itemPercent = percent;
    // A running item counts as at most one pair whatever its size.
    const double per_percent = static_cast<double>(0.01f);
    double sum = 0;
    for (const auto& t : threads) sum += t->donePairs + t->itemPercent * per_percent;
    // Items without pairs fail in the builder; no percentage is made of a zero total.
    if (progress != nullptr && totalPairs > 0) progress->progress(sum * 100 / totalPairs);
}

void DepthMapsProcessor::printReport(bool use_cpu, double seconds) const {
    std::cout << "\nDepth reconstruction devices performance:\n";
    float acc = 0;
    std::int64_t fallbacks = 0;
    const std::size_t first_gpu = use_cpu ? 1 : 0;
    for (std::size_t i = 0; i < threads.size(); ++i) {
        acc += threads[i]->builder.throughput();
        fallbacks += threads[i]->builder.cpuFallbackCount();
        std::string name;
        bool same_as_next = false;
        if (use_cpu && i == 0) {
            name = "CPU";
        } else {
            const std::size_t j = i - first_gpu;
            if (j < openclDevices.size()) {
                name = openclDevices[j].name;
                same_as_next = j + 1 < openclDevices.size() &&
                               openclDevices[j + 1].clDevice == openclDevices[j].clDevice;
            } else if (j - openclDevices.size() < cudaDevices.size()) {
                const std::size_t k = j - openclDevices.size();
                name = cudaDevices[k].name;
                same_as_next = k + 1 < cudaDevices.size() &&
                               cudaDevices[k + 1].cudaDevice == cudaDevices[k].cudaDevice;
            }
        }
        // Concurrent workers of one device share one line.
        if (same_as_next) continue;
        const int share =
            totalPerformance == 0
                ? 0
                : static_cast<int>(std::floor(acc / totalPerformance * 100.0f + 0.5f));
        std::cout << " - " << share << "%\t done by " << name << "\n";
        acc = 0;
    }
    std::cout << "Total time: " << seconds << " seconds\n";
    if (fallbacks > 0) std::cout << "CPU fallbacks: " << fallbacks << "\n";
    std::cout << std::endl;
}

std::shared_ptr<DepthMaps> buildFrameDepthMaps(const std::shared_ptr<Frame>& frame,
                                               const TaskBuildDepthMapsParams& params,
                                               const ProgressCallback& progress) {
    const std::uint32_t mask = gpuMask.load();
    return buildFrameDepthMaps(
        frame, params, mask != 0 ? gpu::selectDevices(mask) : std::vector<gpu::Device>(), progress);
}

std::shared_ptr<DepthMaps> buildFrameDepthMaps(const std::shared_ptr<Frame>& frame,
                                               const TaskBuildDepthMapsParams& params,
                                               const std::vector<gpu::Device>& devices,
                                               const ProgressCallback& progress) {
    if (!frame) throw null_frame();
    const Clock::time_point start = Clock::now();
    DepthMapsProcessor processor(params, frame);
    processor.setupDevices(frame, devices);
    const std::set<std::uint32_t> keys =
        params.cameras.empty() ? DepthMapBuilder::usableCameraKeys(frame) : params.cameras;
    std::vector<DepthMapBuilder::WorkItem> items;
    {
        const ProgressAdaptor selection(progress, 0, 5, true);
        processor.selectWorkItems(frame, keys, items, selection);
    }
    // An empty result would replace the frame's depth maps with nothing.
    if (items.empty())
        throw permanent_error(
            "No camera pairs for depth maps: no enabled aligned camera with a photo overlaps "
            "another");
    const ProgressAdaptor generation(progress, 5, 100, true);
    processor.processWorkItems(frame, items, generation);

    std::shared_ptr<DepthMaps> result = processor.depthMaps;
    const std::shared_ptr<MetaData> old_meta = result->meta();
    auto meta = std::make_shared<MetaData>(old_meta ? *old_meta : MetaData());
    meta->setValue("depth/depth_downscale", formatInt(params.downscale));
    meta->setValue("depth/depth_filter_mode", formatInt(params.filter_mode));
    meta->setValue("depth/duration", formatDouble(secondsSince(start)));
    result->setMeta(meta);
    frame->setDepthMaps(result);
    return result;
}

}  // namespace quarvel
