#include "mesh/generation/graph_cuts_depth_maps_calculator.h"

#include "core/exceptions.h"
#include "core/memory_info.h"
#include "core/text_format.h"
#include "dense/depthmaps/depth_map_builder_cache.h"
#include "dense/depthmaps/graph_cuts_depth_maps_loader.h"
#include "dense/depthmaps/graph_cuts_depth_maps_processor.h"
#include "dense/graph_cuts_depth_maps_merger.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/meta_data.h"
#include "document/raster/depth_maps.h"

#include <cstdint>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <utility>
#include <vector>

namespace quarvel {

GraphCutsDepthMapsCalculator::GraphCutsDepthMapsCalculator(std::shared_ptr<Frame> frame,
                                                           const TaskBuildDepthMapsParams& params,
                                                           const std::set<unsigned>* cameras,
                                                           bool store_depth)
    : frame_(std::move(frame)), params_(params), cameras_(cameras), store_depth_(store_depth) {
    if (!frame_) throw null_frame();
    if (!cameras_) throw std::invalid_argument("Null camera key set for the depth maps");
}

GraphCutsDepthMapsCalculator::~GraphCutsDepthMapsCalculator() {
    // Their destructors stop and join threads still running, which may report to silent_: they
    // go before it.
    loader_.reset();
    processor_.reset();
    merger_.reset();
}

void GraphCutsDepthMapsCalculator::setProgress(const ProgressCallback* progress) {
    progress_ = progress ? progress : &silent_;
}

bool GraphCutsDepthMapsCalculator::canReuseDepthMaps() const {
    if (!frame_) throw null_frame();
    if (!params_.reuse_depth) return false;
    const std::shared_ptr<DepthMaps> depth_maps = frame_->depthMaps();
    if (!depth_maps) return false;
    const std::shared_ptr<MetaData> meta = depth_maps->meta();
    if (!meta || !meta->contains("depth/depth_downscale") ||
        !meta->contains("depth/depth_filter_mode"))
        return false;
    return parseInt(meta->value("depth/depth_downscale", std::string())) == params_.downscale &&
           parseInt(meta->value("depth/depth_filter_mode", std::string())) == params_.filter_mode;
}

bool GraphCutsDepthMapsCalculator::preloadPhotos(const ProgressCallback& progress) {
    const std::uint64_t capacity = totalMemory() / 2;
    image_cache_ =
        std::make_shared<DepthMapBuilderCache>(params_.downscale, static_cast<size_t>(capacity));
    std::vector<std::shared_ptr<Camera>> cameras;
    std::uint64_t sum = 0;
    for (const unsigned key : *cameras_) {
        const std::shared_ptr<Camera> camera = frame_->camera(static_cast<int>(key));
        sum += image_cache_->imageSize(camera);
        // Past the budget the answer is known; stopping here also keeps the sum from wrapping.
        if (sum >= image_cache_->maxBytes()) return false;
        cameras.push_back(camera);
    }
    image_cache_->preload(cameras, progress);
    return true;
}

void GraphCutsDepthMapsCalculator::start(
    std::shared_ptr<BlockingQueue<unsigned>> keys,
    std::shared_ptr<BlockingQueue<MergedDepthImageWithKey>> depths) {
    const std::shared_ptr<Chunk> chunk = frame_->chunk();
    if (!chunk) throw null_chunk();
    if (started_) throw permanent_error("Depth-maps calculator started twice");
    started_ = true;

    if (canReuseDepthMaps()) {
        std::cout << "Reusing depth maps!" << std::endl;
        loader_ = std::make_shared<GraphCutsDepthMapsLoader>(frame_, *cameras_);
        loader_->start(std::move(keys), std::move(depths), *progress_);
        return;
    }

    // The processor works in the chunk's region whatever volume the mesh builder meshes.
    processor_ = std::make_shared<GraphCutsDepthMapsProcessor>(
        params_, frame_, chunk->region(), image_cache_, *cameras_);
    merger_ = std::make_shared<GraphCutsDepthMapsMerger>(
        frame_, params_.downscale, params_.filter_mode, store_depth_);
    pairs_ = std::make_shared<BlockingQueue<CameraDepthPairs>>(2);
    processor_->start(std::move(keys), pairs_, *progress_);
    try {
        merger_->start(pairs_, std::move(depths));
    } catch (...) {
        // Without its consumer the processor would wait for ever on a full pair queue.
        pairs_->setError();
        throw;
    }
}

void GraphCutsDepthMapsCalculator::join() {
    std::exception_ptr failure;
    const auto keep = [&failure] {
        if (!failure) failure = std::current_exception();
    };
    try {
        if (loader_) loader_->wait();
    } catch (...) {
        keep();
    }
    try {
        if (processor_) processor_->wait();
    } catch (...) {
        keep();
    }
    try {
        if (merger_) merger_->join();
    } catch (...) {
        keep();
    }
    if (failure) std::rethrow_exception(failure);
}

}  // namespace quarvel
