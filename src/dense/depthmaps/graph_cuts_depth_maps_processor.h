#pragma once

#include "core/bbox.h"
#include "core/blocking_queue.h"
#include "dense/depth_pipeline_items.h"
#include "dense/depthmaps/common_points.h"
#include "dense/depthmaps/depth_map_builder.h"
#include "dense/depthmaps/task_build_depth_maps_params.h"
#include "gpu/device.h"

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace quarvel {

class DepthMapBuilderCache;
class Frame;
class PointCloudCache;
class ProgressCallback;

// Computes the pair depth maps of a stream of cameras on every compute device at once. The
// caller feeds camera keys into `input` and reads, from `output`, one CameraDepthPairs per key in
// the order the keys arrived: the camera's depth map from each accepted partner, warped into the
// camera's depth-map frame, ascending by partner key.
//
// Inside, one camera-loop thread chooses and prepares the stereo pairs of a camera and hands them
// to a pool of workers (one per GPU slot, plus a processor worker) through an unbounded pair
// queue; the workers return the maps through an unbounded result queue. Only one camera's pairs
// are in flight at a time, so the results belong to that camera whatever the worker count.
//
// Threads meet only through the queues. A failure on any thread is stored in all four queues;
// every thread then meets it at its next queue operation, and wait() rethrows it. The owner's
// thread calls start, wait and the destructor; nothing else is thread-safe.
class GraphCutsDepthMapsProcessor {
public:
    // One worker of the pool. `device` is its slot: a CUDA or OpenCL device whose globalMemSize
    // is the slot's share of the device memory, or neither (the processor worker). The figures
    // are written by the worker before it ends and read only after it was joined.
    struct BuilderThread {
        std::thread thread;
        gpu::Device device;
        double totalTime = 0;  // seconds from the worker's start to its end
        double busyTime = 0;   // seconds spent computing pairs
        float throughput = 0;  // DepthMapBuilder::throughput at the end
        std::int64_t cpuFallbacks = 0;
    };

    // The parameter block comes from the task and the frame's chunk (DepthMapBuilder::
    // setupParameters, whose exceptions pass). `region` is the caller's volume: both cameras of a
    // pair must see it. A null cache is replaced by a cache of the run's own at start. `keys` are
    // the cameras the caller will ask for: the progress total and the partner candidates.
    GraphCutsDepthMapsProcessor(const TaskBuildDepthMapsParams& task,
                                std::shared_ptr<Frame> frame,
                                const oriented_bbox3<double>& region,
                                std::shared_ptr<DepthMapBuilderCache> cache,
                                const std::set<std::uint32_t>& keys);
    // A processor still running when destroyed is cancelled: `aborted` is stored in its queues
    // and every thread is joined, so no thread outlives the object it works on.
    ~GraphCutsDepthMapsProcessor();
    GraphCutsDepthMapsProcessor(const GraphCutsDepthMapsProcessor&) = delete;
    GraphCutsDepthMapsProcessor& operator=(const GraphCutsDepthMapsProcessor&) = delete;

    // Starts the workers and the camera loop and returns at once. `progress` must outlive the
    // run (until wait returns); it receives 0 to 100 over the cameras and may throw `aborted`.
    // Device set-up failures (an OpenCL engine that cannot start) and thread creation failures
    // are thrown here, after any worker already started has been stopped and joined. A processor
    // is started once.
    void start(std::shared_ptr<BlockingQueue<unsigned>> input,
               std::shared_ptr<BlockingQueue<CameraDepthPairs>> output,
               const ProgressCallback& progress);
    // The callback is held by reference: a temporary would be gone before the first report.
    void start(std::shared_ptr<BlockingQueue<unsigned>> input,
               std::shared_ptr<BlockingQueue<CameraDepthPairs>> output,
               const ProgressCallback&& progress) = delete;
    // Joins the camera loop (which joins the workers), then rethrows the first stored exception
    // of input, the pair queue, the result queue and output, in that order.
    void wait();

    // Replaces the device slots that start() would take from the GPU settings ("main/gpu_mask",
    // "main/cpu_enable", "main/cpu_reserved_cores"): one worker per entry, in order; an entry
    // that is neither CUDA nor OpenCL is a processor worker with the OpenMP default thread count.
    // For callers that plan their own devices, and for several workers on a machine without GPU.
    void setWorkerSlots(std::vector<gpu::Device> slots);

    const DepthMapBuilderParams& params() const { return params_; }
    // The pool; read its figures only after wait() has returned.
    const std::vector<BuilderThread>& builderThreads() const { return builder_threads_; }
    // OpenMP threads of the processor worker; 0 for the OpenMP default.
    int cpuThreads() const { return cpu_threads_; }

    // The slots of one GPU device whose memory is `memory` bytes when one hierarchical stereo
    // job needs `estimate` bytes: without hierarchical stereo one slot keeping the device's
    // record; else none for an estimate of 0, and otherwise k = max(1, min(round(M / 2E),
    // max_multiplier)) copies, each with memory / k bytes (one for a processor-type OpenCL
    // device). Prints the concurrency line when k > 1.
    static std::vector<gpu::Device> deviceSlots(const gpu::Device& device,
                                                const std::string& name,
                                                std::uint64_t memory,
                                                std::uint64_t estimate,
                                                bool hierarchical,
                                                int max_multiplier,
                                                bool processor_type);
    // The devices' shares of the measured throughput, the total time and the fallback count,
    // as printed after the workers have ended. Adjacent slots of one device are added up.
    static void writePerformanceReport(std::ostream& out,
                                       const std::vector<BuilderThread>& workers,
                                       double seconds);

private:
    void startBuilderThreads();
    void addCudaDevice(const gpu::Device& device);
    void addOpenCLDevice(const gpu::Device& device);
    // Device bytes of one hierarchical stereo job on a pair image half as large again as the
    // frame's average photo at the run's downscale; 0 without usable cameras.
    std::uint64_t estimateStereoMemory() const;
    void builderThreadMain(std::size_t index);
    void builderThreadEntry(std::size_t index);
    void cameraLoop(const ProgressCallback& progress);
    void cameraLoopEntry(const ProgressCallback& progress);
    // Prepares the accepted pairs of one camera and queues them; returns their number.
    std::size_t queueCameraPairs(const std::shared_ptr<Camera>& camera,
                                 const std::set<std::uint32_t>& partners);
    void joinWorkers();
    // Stores the exception being handled in every queue of the pipeline.
    void storeError();

    std::shared_ptr<Frame> frame_;
    oriented_bbox3<double> region_;
    DepthMapBuilderParams params_;
    std::shared_ptr<DepthMapBuilderCache> cache_;
    TrackPointTable track_points_;
    std::shared_ptr<PointCloudCache> point_cloud_cache_;
    std::set<std::uint32_t> camera_keys_;
    std::shared_ptr<BlockingQueue<unsigned>> input_;
    BlockingQueue<DepthMapBuilder::WarpPair> pair_queue_{0};
    BlockingQueue<DepthImageWithKey> result_queue_{0};
    std::shared_ptr<BlockingQueue<CameraDepthPairs>> output_;
    std::thread camera_loop_thread_;
    // Set by the camera loop as its last act, on every path.
    std::atomic<bool> loop_ended_{false};
    std::vector<BuilderThread> builder_threads_;
    std::vector<gpu::Device> opencl_devices_;
    std::vector<gpu::Device> cuda_devices_;
    int cpu_threads_ = 0;
    bool slots_given_ = false;
    std::vector<gpu::Device> given_slots_;
};

}  // namespace quarvel
