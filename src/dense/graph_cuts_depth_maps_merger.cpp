#include "dense/graph_cuts_depth_maps_merger.h"

#include "core/exceptions.h"
#include "core/text_format.h"
#include "dense/depthmaps/depth_map_merge.h"
#include "document/camera.h"
#include "document/frame.h"
#include "document/meta_data.h"
#include "document/raster/depth_maps.h"
#include "document/raster/encoded_images.h"
#include "image/typed_image.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quarvel {

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::max(0.0, std::chrono::duration<double>(Clock::now() - start).count());
}

}  // namespace

GraphCutsDepthMapsMerger::GraphCutsDepthMapsMerger(std::shared_ptr<Frame> frame,
                                                   int downscale,
                                                   int filter_mode,
                                                   bool store_depth)
    : frame_(std::move(frame)),
      downscale_(downscale),
      filter_mode_(filter_mode),
      store_depth_(store_depth) {}

GraphCutsDepthMapsMerger::~GraphCutsDepthMapsMerger() {
    if (!thread_.joinable()) return;
    if (!finished_.load()) {
        // The thread works on this object: stop it rather than let it outlive the merger.
        const std::exception_ptr stop = std::make_exception_ptr(aborted());
        input_->setError(stop);
        output_->setError(stop);
    }
    thread_.join();
}

void GraphCutsDepthMapsMerger::start(
    std::shared_ptr<BlockingQueue<CameraDepthPairs>> input,
    std::shared_ptr<BlockingQueue<MergedDepthImageWithKey>> output) {
    if (!input || !output) throw permanent_error("Null depth-maps merger queue");
    // A merger fills one asset in one run.
    if (input_) throw permanent_error("Depth-maps merger started twice");
    input_ = std::move(input);
    output_ = std::move(output);
    finished_.store(false);
    thread_ = std::thread(&GraphCutsDepthMapsMerger::run, this);
}

void GraphCutsDepthMapsMerger::join() {
    if (thread_.joinable()) thread_.join();
    if (input_) input_->rethrowError();
    if (output_) output_->rethrowError();
}

void GraphCutsDepthMapsMerger::run() {
    try {
        process();
    } catch (...) {
        input_->setError();
        output_->setError();
    }
    finished_.store(true);
}

void GraphCutsDepthMapsMerger::process() {
    if (!frame_) throw null_frame();
    depth_maps_ = std::make_shared<DepthMaps>();
    // Only the time spent merging and encoding counts, not the waiting for input.
    double total = 0;
    CameraDepthPairs pairs;
    while (input_->pop(pairs)) {
        MergedDepthImageWithKey out;
        out.key = pairs.key;
        if (!pairs.depths.empty()) {
            const Clock::time_point start = Clock::now();
            std::vector<std::shared_ptr<DepthImage>> images;
            std::vector<std::shared_ptr<Camera>> held;
            std::vector<Camera*> cameras;
            for (const DepthImageWithKey& pair : pairs.depths) {
                images.push_back(pair.image);
                held.push_back(frame_->camera(static_cast<int>(pair.key)));
                cameras.push_back(held.back().get());
            }
            auto merged = std::make_shared<DepthImage>();
            mergeDepthImages(images, &cameras, *merged);
            // A map without samples would be stored as an entry that can never be read back.
            if (merged->data() != nullptr) {
                // A view of the merged samples; the encoder only reads them.
                typed_image<float> view;
                view.width = merged->width;
                view.height = merged->height;
                view.channels = 1;
                view.stride = merged->width;
                view.data = merged->data();
                auto stored = std::make_shared<DepthMap>();
                encodeImageF32(stored->data, view);
                if (stored->data.empty())
                    throw std::runtime_error("Can't encode the depth map of camera " +
                                             std::to_string(pairs.key));
                stored->calibration = merged->calibration;
                depth_maps_->setDepthMap(pairs.key, stored);
            }
            total += secondsSince(start);
            out.image = merged;
        }
        output_->push(out);
    }
    output_->close();
    const std::shared_ptr<MetaData> old = depth_maps_->meta();
    auto meta = old ? std::make_shared<MetaData>(*old) : std::make_shared<MetaData>();
    meta->setValue("depth/depth_downscale", formatInt(downscale_));
    meta->setValue("depth/depth_filter_mode", formatInt(filter_mode_));
    meta->setValue("depth/duration", formatDouble(total));
    depth_maps_->setMeta(meta);
    if (store_depth_) frame_->setDepthMaps(depth_maps_);
}

}  // namespace quarvel
