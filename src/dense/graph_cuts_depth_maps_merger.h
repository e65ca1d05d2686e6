#pragma once

#include "core/blocking_queue.h"
#include "dense/depth_pipeline_items.h"

#include <atomic>
#include <memory>
#include <thread>

namespace quarvel {

class DepthMaps;
class Frame;

// The stage of the graph-cut depth-map pipeline between the depth-maps processor and the
// fusion: on a thread of its own it merges each camera's pair depth images (from `input`) into
// the camera's one depth image, hands it on (to `output`, one item per input item, in input
// order; an empty image for a camera without pair images) and collects all merged images in a
// new DepthMaps asset, marked with the settings they were made with so that a later run can
// reuse them. With storeDepth the asset becomes the frame's depth maps at the normal end; after
// a failure the frame is left as it was. A failure (also one stored in either queue by another
// thread) is stored in both queues and rethrown by join(). The owner's thread calls start, join
// and the destructor.
class GraphCutsDepthMapsMerger {
public:
    // downscale and filter_mode: the depth-map quality and filter mode of the processor's run,
    // written into the asset's metadata.
    GraphCutsDepthMapsMerger(std::shared_ptr<Frame> frame,
                             int downscale,
                             int filter_mode,
                             bool store_depth);
    // A merger still running when destroyed is cancelled (`aborted` stored in both queues) and
    // joined, so its thread never outlives it.
    ~GraphCutsDepthMapsMerger();
    GraphCutsDepthMapsMerger(const GraphCutsDepthMapsMerger&) = delete;
    GraphCutsDepthMapsMerger& operator=(const GraphCutsDepthMapsMerger&) = delete;

    // A merger is started once.
    void start(std::shared_ptr<BlockingQueue<CameraDepthPairs>> input,
               std::shared_ptr<BlockingQueue<MergedDepthImageWithKey>> output);
    // Joins the thread, then rethrows the stored exception of input, else that of output.
    void join();

    // The asset filled by the run; read it after join().
    const std::shared_ptr<DepthMaps>& depthMaps() const { return depth_maps_; }

private:
    void run();
    void process();

    std::shared_ptr<Frame> frame_;
    int downscale_;
    int filter_mode_;
    bool store_depth_;
    std::shared_ptr<BlockingQueue<CameraDepthPairs>> input_;
    std::shared_ptr<BlockingQueue<MergedDepthImageWithKey>> output_;
    std::thread thread_;
    // Set by the thread as its last act, on every path.
    std::atomic<bool> finished_{false};
    std::shared_ptr<DepthMaps> depth_maps_;
};

}  // namespace quarvel
