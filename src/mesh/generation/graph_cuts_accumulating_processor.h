#pragma once

#include "core/bbox.h"
#include "core/blocking_queue.h"
#include "dense/depth_pipeline_items.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

namespace quarvel {

class Frame;
class GraphCutsTriangulationBuilder;
class ProgressCallback;

// The last stage of the graph-cut depth-map pipeline. On a thread of its own it takes camera
// depth maps from `input` one at a time, in queue order, fuses each into one weighted point per
// cell of pixels (coloured from the camera's photo when asked to), adds the camera and its points
// to the triangulation builder, and puts the camera's key on `output`. An item without an image
// is passed on without work. When `input` is closed and drained it closes `output` and ends.
//
// A failure on the thread (also one stored in either queue by another thread) is stored in both
// queues, so producer and consumer stop too, and join() rethrows it. The builder is used only by
// the thread between start and join. The owner's thread calls start, join and the destructor.
class GraphCutsAccumulatingProcessor {
public:
    // region: fused points must lie in it. cell_size: side of the fusion cells in pixels (at
    // least 1). downscale: factor from photo to depth-map size; 1 or less reads photos at full
    // size. camera_count: the number of cameras the owner will feed, for progress only.
    // `progress` must outlive the run; each camera reports into its share of 0 to 100.
    GraphCutsAccumulatingProcessor(std::shared_ptr<Frame> frame,
                                   const oriented_bbox3<double>& region,
                                   std::shared_ptr<GraphCutsTriangulationBuilder> builder,
                                   int cell_size,
                                   int downscale,
                                   bool use_colors,
                                   const ProgressCallback& progress,
                                   std::uint64_t camera_count);
    // The callback is held by reference: a temporary would be gone before the first report.
    GraphCutsAccumulatingProcessor(std::shared_ptr<Frame> frame,
                                   const oriented_bbox3<double>& region,
                                   std::shared_ptr<GraphCutsTriangulationBuilder> builder,
                                   int cell_size,
                                   int downscale,
                                   bool use_colors,
                                   const ProgressCallback&& progress,
                                   std::uint64_t camera_count) = delete;
    // A processor still running when destroyed is cancelled (`aborted` stored in both queues)
    // and joined, so its thread never outlives it.
    ~GraphCutsAccumulatingProcessor();
    GraphCutsAccumulatingProcessor(const GraphCutsAccumulatingProcessor&) = delete;
    GraphCutsAccumulatingProcessor& operator=(const GraphCutsAccumulatingProcessor&) = delete;

    // Starts the thread and returns at once. The fusion's OpenMP team gets the thread count of
    // the calling thread, so the caller decides it as for a loop of its own. A processor is
    // started once.
    void start(std::shared_ptr<BlockingQueue<MergedDepthImageWithKey>> input,
               std::shared_ptr<BlockingQueue<unsigned>> output);
    // Joins the thread, then rethrows the stored exception of input, else that of output.
    void join();

private:
    void run(int thread_count);
    void process();

    std::shared_ptr<Frame> frame_;
    oriented_bbox3<double> region_;
    std::shared_ptr<GraphCutsTriangulationBuilder> builder_;
    int cell_size_;
    int downscale_;
    bool use_colors_;
    std::shared_ptr<BlockingQueue<MergedDepthImageWithKey>> input_;
    std::shared_ptr<BlockingQueue<unsigned>> output_;
    const ProgressCallback* progress_;
    std::uint64_t camera_count_;
    std::thread thread_;
    // Set by the thread as its last act, on every path.
    std::atomic<bool> finished_{false};
};

}  // namespace quarvel
