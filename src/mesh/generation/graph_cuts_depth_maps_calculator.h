#pragma once

#include "core/blocking_queue.h"
#include "core/progress.h"
#include "dense/depth_pipeline_items.h"
#include "dense/depthmaps/task_build_depth_maps_params.h"
#include "mesh/generation/graph_cuts_mesh_builder.h"

#include <memory>
#include <set>

namespace quarvel {

class DepthMapBuilderCache;
class Frame;
class GraphCutsDepthMapsLoader;
class GraphCutsDepthMapsMerger;
class GraphCutsDepthMapsProcessor;

// The depth maps of the model task. For every camera key it delivers one depth image: the one
// stored with the frame when the stored maps were made with the requested downscale and filter
// mode (read back on a loader thread), else one computed on every device from the camera's pair
// depth maps and merged on a merger thread, which, with store_depth, makes the merged maps the
// frame's depth maps once the whole run has succeeded, so a later run can reuse them.
//
// The owner's thread calls every operation; the threads it starts share nothing but their
// queues. Started once; join() must have returned before the calculator is destroyed (a running
// calculator is cancelled and joined by its destructor).
class GraphCutsDepthMapsCalculator : public GraphCutsMeshBuilder::DepthMapsProvider {
public:
    // params: "downscale", "filter_mode" and "reuse_depth" are read here, everything goes to the
    // depth-map processor. cameras: the caller's key set, not owned; it must outlive the
    // calculator. null_frame for an empty frame, std::invalid_argument for a null key set.
    GraphCutsDepthMapsCalculator(std::shared_ptr<Frame> frame,
                                 const TaskBuildDepthMapsParams& params,
                                 const std::set<unsigned>* cameras,
                                 bool store_depth);
    ~GraphCutsDepthMapsCalculator() override;
    GraphCutsDepthMapsCalculator(const GraphCutsDepthMapsCalculator&) = delete;
    GraphCutsDepthMapsCalculator& operator=(const GraphCutsDepthMapsCalculator&) = delete;

    // The progress of the loader or processor threads (0 to 100 over the cameras); called from
    // those threads. Not owned: it must outlive the run. Null reports nothing.
    void setProgress(const ProgressCallback* progress);
    // Whether reuse is allowed and the frame's depth maps carry "depth/depth_downscale" and
    // "depth/depth_filter_mode" equal to the requested downscale and filter mode. null_frame.
    bool canReuseDepthMaps() const;
    // Loads the photos of all cameras into a new photo cache of half the physical memory when
    // their estimated size is below it; false, nothing loaded, otherwise (the processor then
    // reads photos on demand through the same cache). The errors of loading pass.
    bool preloadPhotos(const ProgressCallback& progress);

    // Prints "Reusing depth maps!" and starts the loader when the stored maps can be reused;
    // otherwise starts the processor on the chunk's region and the merger behind it.
    // null_chunk; permanent_error when started twice; thread and device set-up failures.
    void start(std::shared_ptr<BlockingQueue<unsigned>> keys,
               std::shared_ptr<BlockingQueue<MergedDepthImageWithKey>> depths) override;
    // Joins the loader, the processor and the merger, each even after an earlier one failed,
    // and raises the first failure in that order.
    void join() override;

private:
    std::shared_ptr<Frame> frame_;
    TaskBuildDepthMapsParams params_;
    const std::set<unsigned>* cameras_;
    bool store_depth_;
    std::shared_ptr<DepthMapBuilderCache> image_cache_;
    std::shared_ptr<BlockingQueue<CameraDepthPairs>> pairs_;
    std::shared_ptr<GraphCutsDepthMapsProcessor> processor_;
    std::shared_ptr<GraphCutsDepthMapsMerger> merger_;
    std::shared_ptr<GraphCutsDepthMapsLoader> loader_;
    ProgressCallback silent_;
    const ProgressCallback* progress_ = &silent_;
    bool started_ = false;
};

}  // namespace quarvel
