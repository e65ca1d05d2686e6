#pragma once

#include "core/exceptions.h"
#include "core/mutex.h"
#include "core/progress.h"
#include "core/thread.h"
#include "dense/depthmaps/common_points.h"
#include "dense/depthmaps/depth_map_builder.h"
#include "dense/depthmaps/task_build_depth_maps_params.h"
#include "gpu/device.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <vector>

namespace quarvel {

class DepthImage;
class DepthMaps;
class DepthMapsProcessor;
class Frame;

// One depth-map worker: a system thread with its own builder bound to one device (a GPU slot or
// the processor). Created and owned by DepthMapsProcessor, started and joined by its run; the
// progress fields are written under the processor's progress lock.
class DepthMapBuilderThread : public Thread {
public:
    explicit DepthMapBuilderThread(DepthMapsProcessor* owner) : processor(owner) {}

    // The processor's worker loop; it catches everything itself.
    void run() override;

    DepthMapBuilder builder;
    int donePairs = 0;       // pairs of the items finished before the current one
    double itemPercent = 0;  // 0 to 100 within the current item
    DepthMapsProcessor* processor = nullptr;
};

// Progress of one worker's current item, folded into the run's combined percentage. Status
// texts of the builders are dropped; cancellation arrives as `aborted` from the processor's
// report, which runs under the progress lock.
class ProgressMultiGPU : public ProgressCallback {
public:
    ProgressMultiGPU(DepthMapsProcessor* owner, DepthMapBuilderThread* worker)
        : processor(owner), thread(worker) {}

    void progress(double percent) const override;
    // Refused, so the builder's adaptors map their ranges into 0 to 100 of the item.
    bool setSubrange(double, double) const override { return false; }
    void status(const char*) const override {}

    DepthMapsProcessor* processor;
    DepthMapBuilderThread* thread;
    int donePairs = 0;  // the worker's donePairs when its current item started
};

// The depth maps of one frame computed on every configured device at once: one worker per GPU
// slot and, when configured, one on the processor, all taking work items from one queue, sharing
// one photo cache and storing into one result asset. Used from one thread, in this order:
// construct, setupDevices, then buildDepthMaps / buildAllDepthMaps / processWorkItems (or
// selectWorkItems alone), then read depthMaps. The worker threads exist only inside a run and
// are joined before it returns or throws.
class DepthMapsProcessor {
public:
    DepthMapBuilderParams settings;
    // OpenMP threads of the processor worker; 0 keeps the default.
    int cpuThreads = 0;
    // The running stage's progress; set only during a run.
    const ProgressCallback* progress = nullptr;
    // First failure of any worker; a stored failure stops every worker after its current item.
    StoredException error;
    // The processor worker first (when there is one), then the OpenCL, then the CUDA workers.
    std::vector<std::unique_ptr<DepthMapBuilderThread>> threads;
    // One entry per worker (a device carrying several workers is listed once per worker), with
    // globalMemSize replaced by that worker's memory budget in bytes.
    std::vector<gpu::Device> openclDevices;
    std::vector<gpu::Device> cudaDevices;
    std::deque<DepthMapBuilder::WorkItem> queue;
    int totalPairs = 0;
    std::shared_ptr<Frame> frame;
    TrackPointTable trackPoints;
    // Every camera a queued item used (reference and partners); only grows.
    std::set<std::uint32_t> cameraKeys;
    // The result of the last run; null before the first.
    std::shared_ptr<DepthMaps> depthMaps;
    float totalPerformance = 0;

    // Settings from the task and the frame's chunk: null_chunk, permanent_error "Empty
    // region", "Unsupported filter mode"; std::runtime_error "Invalid parameter" for a
    // downscale below 1 or a negative photo cache size.
    DepthMapsProcessor(const TaskBuildDepthMapsParams& params, const std::shared_ptr<Frame>& frame);
    ~DepthMapsProcessor();
    DepthMapsProcessor(const DepthMapsProcessor&) = delete;
    DepthMapsProcessor& operator=(const DepthMapsProcessor&) = delete;

    // Devices from the settings "main/gpu_mask", "main/cpu_enable" and
    // "main/cpu_reserved_cores"; called once, before any run.
    void setupDevices(const std::shared_ptr<Frame>& frame);
    // The same with the device list already selected (for callers that pick devices the
    // enumeration does not offer, such as an OpenCL processor device).
    void setupDevices(const std::shared_ptr<Frame>& frame,
                      const std::vector<gpu::Device>& selected);
    // Insert the device's worker entries at the front of their list; false (nothing inserted)
    // when hierarchical stereo is on and the frame has no usable camera. The OpenCL engine's
    // failures pass on.
    bool addOpenCLDevice(const gpu::Device& device, const std::shared_ptr<Frame>& frame);
    bool addCudaDevice(const gpu::Device& device, const std::shared_ptr<Frame>& frame);
    // Device bytes one hierarchical stereo worker needs for the frame's photos at the
    // settings' downscale; 0 without usable cameras.
    std::uint64_t estimateWorkerMemory(const std::shared_ptr<Frame>& frame) const;

    // The reference cameras among cameraKeys with their stereo pairs, in region-camera key
    // order. null_point_cloud without tie points; a failure inside the camera loop (a
    // cancellation among them) after the loop, with the items accepted so far kept.
    void selectWorkItems(const std::shared_ptr<Frame>& frame,
                         const std::set<std::uint32_t>& cameraKeys,
                         std::vector<DepthMapBuilder::WorkItem>& workItems,
                         const ProgressCallback& progress);
    // Computes one depth map per item into a new depthMaps and prints the device report. The
    // first worker failure is raised after every worker has joined; the maps finished before it
    // stay in depthMaps. std::runtime_error when the workers stopped with items left (no worker
    // could run).
    void processWorkItems(const std::shared_ptr<Frame>& frame,
                          const std::vector<DepthMapBuilder::WorkItem>& items,
                          const ProgressCallback& progress);
    // Selection on 0 to 5 %, generation on 5 to 100 % of progress.
    void buildDepthMaps(const std::shared_ptr<Frame>& frame,
                        const std::set<std::uint32_t>& cameraKeys,
                        const ProgressCallback& progress);
    void buildAllDepthMaps(const std::shared_ptr<Frame>& frame, const ProgressCallback& progress);

    // --- Called from the worker threads ---

    void runWorker(DepthMapBuilderThread& worker);
    // The front item moved out; false when a failure is stored or the queue is empty.
    bool takeWorkItem(DepthMapBuilder::WorkItem& item);
    // Encodes the image into a new depth map under key; the image's pixels are not copied.
    void storeDepthMap(unsigned key, DepthImage& image);
    // Records one worker's progress and reports the combined percentage; raises what the
    // caller's callback raises.
    void reportProgress(DepthMapBuilderThread& worker, int donePairs, double percent);

private:
    void printReport(bool use_cpu, double seconds) const;

    Mutex queueMutex_;
    Mutex resultMutex_;
    Mutex progressMutex_;
};

// The local depth-map build of a frame: cameras from the task's list (all usable cameras when
// it is empty), devices from the settings or `devices`, work selection and generation, the
// metadata "depth/depth_downscale", "depth/depth_filter_mode" and "depth/duration", and the new
// depth maps made the frame's active ones. Only a finished build is attached: on any failure or
// cancellation the frame keeps its previous depth maps. permanent_error "No camera pairs for
// depth maps: ..." when no enabled aligned camera with a photo overlaps another.
std::shared_ptr<DepthMaps> buildFrameDepthMaps(const std::shared_ptr<Frame>& frame,
                                               const TaskBuildDepthMapsParams& params,
                                               const ProgressCallback& progress);
std::shared_ptr<DepthMaps> buildFrameDepthMaps(const std::shared_ptr<Frame>& frame,
                                               const TaskBuildDepthMapsParams& params,
                                               const std::vector<gpu::Device>& devices,
                                               const ProgressCallback& progress);

}  // namespace quarvel
