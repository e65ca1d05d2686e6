#pragma once

#include "core/bbox.h"
#include "core/blocking_queue.h"
#include "dense/depth_pipeline_items.h"
#include "image/channel_layout.h"

#include <memory>
#include <set>

namespace quarvel {

class Frame;
class GraphCutsTriangulationBuilder;
class MeshModel;
class ProgressCallback;

// Builds a mesh from the depth maps of a frame's cameras in two phases. accumulate() selects the
// cameras that see the region and runs a pipeline of threads joined by blocking queues: this
// thread feeds camera keys, a DepthMapsProvider turns each key into the camera's one depth image,
// and a GraphCutsAccumulatingProcessor fuses each image into points of the triangulation
// builder, one camera at a time in ascending key order. build() then cuts the surface out of the
// triangulation into a model.
//
// A failure on any thread reaches every stage through the queues; accumulate joins every thread
// before it raises the first failure, so no thread outlives the call. A plain object of its
// caller, used from one thread.
class GraphCutsMeshBuilder {
public:
    // The source of the depth images. start() reads keys from `keys` and, for every key taken,
    // puts exactly one item with that key on `depths` (its image may be empty), in the order
    // taken; once `keys` is closed and drained it closes `depths`. Its threads store any failure
    // in both queues. join() waits for all its threads and raises the first failure they met.
    // Started once and joined before it is destroyed.
    class DepthMapsProvider {
    public:
        virtual ~DepthMapsProvider() = default;
        virtual void start(std::shared_ptr<BlockingQueue<unsigned>> keys,
                           std::shared_ptr<BlockingQueue<MergedDepthImageWithKey>> depths) = 0;
        virtual void join() = 0;
    };

    GraphCutsMeshBuilder();
    ~GraphCutsMeshBuilder();
    GraphCutsMeshBuilder(const GraphCutsMeshBuilder&) = delete;
    GraphCutsMeshBuilder& operator=(const GraphCutsMeshBuilder&) = delete;

    // Reduction of the depth maps against the photos (at least 1). Points of different cameras
    // merge within 2 x downscale photo pixels, one fusion cell of two depth-map pixels.
    int downscale = 1;
    // Cells seen only over masked-out pixels become outside.
    bool volumetricMasks = false;
    // Building one tile of a tiled model: surface pieces facing away from every camera go.
    bool tiledMode = false;
    // Candidate camera keys; keys without an aligned camera in the frame are passed over.
    std::set<unsigned> cameras;
    // The working volume; a size of exactly (0, 0, 0) stands for the chunk's region.
    oriented_bbox3<double> region;
    // Layout and data type code of the vertex colours; no channels means no colours.
    ChannelLayout colorLayout;
    int colorDataType = 0;
    // Created by accumulate, used by build.
    std::shared_ptr<GraphCutsTriangulationBuilder> triangulation;

    // Vertex colours in the photos' own layout and type: those of the first camera (ascending
    // key) that is aligned, enabled and has a sensor; 8-bit RGB when there is none. The errors of
    // reading the photo's header (no photo, unreadable image) pass.
    void setupColors(const std::shared_ptr<Frame>& frame);
    // Creates `triangulation` and fills it from the depth maps that provider delivers for the
    // cameras that see the region. null_frame, null_chunk, null_point_cloud before any thread
    // starts; std::invalid_argument for a downscale below 1; otherwise the first failure of the
    // pipeline (`aborted` when progress cancels), raised after every thread has ended. After a
    // failure the triangulation may hold the cameras fused so far. progress is called from the
    // pipeline's thread and must accept calls from other threads.
    void accumulate(const std::shared_ptr<Frame>& frame,
                    DepthMapsProvider& provider,
                    const ProgressCallback& progress);
    // The surface of the accumulated triangulation within the region into model, which receives
    // it only when the whole run succeeds. null_frame, null_chunk, null_model, permanent_error
    // before accumulate, and the errors of GraphCutsTriangulationBuilder::buildMesh.
    void build(const std::shared_ptr<Frame>& frame,
               MeshModel* model,
               const ProgressCallback& progress);
};

}  // namespace quarvel
