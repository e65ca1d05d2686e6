#include "dense/depthmaps/graph_cuts_depth_maps_loader.h"

#include "core/exceptions.h"
#include "core/progress.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/raster/depth_maps.h"
#include "document/raster/encoded_images.h"
#include "image/typed_image.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

namespace quarvel {

namespace {

// The path of the block archive holding the key's depth map, for the message of a map that
// cannot be decoded; empty for a block that lives in memory only.
std::string blockPathOf(const DepthMaps& depth_maps, unsigned key) {
    for (const std::shared_ptr<DepthMapsBlock>& block : depth_maps.loadedBlocks())
        if (block->hasDepthMap(key)) return block->path();
    return std::string();
}

}  // namespace

std::shared_ptr<DepthImage> makeDepthImage(const std::shared_ptr<Camera>& camera,
                                           const DepthMap& depth_map) {
    if (!camera || !camera->base()) throw null_camera();
    const typed_image<float> decoded = decodeImageF32(depth_map.data);
    if (decoded.empty() || decoded.data == nullptr) return nullptr;
    if (decoded.channels != 1) throw image_size_mismatch();
    const Calibration& calibration = depth_map.calibration;
    // A calibration of another size would place every sample on the wrong ray.
    if ((calibration.width != 0 || calibration.height != 0) &&
        (calibration.width != decoded.width || calibration.height != decoded.height))
        throw image_size_mismatch();
    auto image = std::make_shared<DepthImage>(decoded.width, decoded.height);
    image->calibration = calibration;
    image->transform = camera->base()->transform();
    const std::int64_t rows = static_cast<std::int64_t>(decoded.height);
    const std::size_t width = decoded.width;
    float* out = image->data();
#pragma omp parallel for schedule(static)
    for (std::int64_t y = 0; y < rows; ++y) {
        const float* row = decoded.row(static_cast<std::size_t>(y));
        float* target = out + static_cast<std::size_t>(y) * width;
        for (std::size_t x = 0; x < width; ++x) {
            const float v = row[x];
            target[x] = v >= 0 && v < std::numeric_limits<float>::infinity() ? v : 0.0f;
        }
    }
    return image;
}

GraphCutsDepthMapsLoader::GraphCutsDepthMapsLoader(std::shared_ptr<Frame> frame,
                                                   const std::set<std::uint32_t>& keys)
    : frame_(std::move(frame)), camera_keys_(keys) {}

GraphCutsDepthMapsLoader::~GraphCutsDepthMapsLoader() {
    if (!thread_.joinable()) return;
    if (!finished_.load()) {
        // The thread reads this object: stop it rather than let it outlive the loader.
        const std::exception_ptr stop = std::make_exception_ptr(aborted());
        input_->setError(stop);
        output_->setError(stop);
    }
    thread_.join();
}

void GraphCutsDepthMapsLoader::start(std::shared_ptr<BlockingQueue<unsigned>> input,
                                     std::shared_ptr<BlockingQueue<MergedDepthImageWithKey>> output,
                                     const ProgressCallback& progress) {
    if (!input || !output) throw permanent_error("Null depth-maps loader queue");
    if (input_) throw permanent_error("Depth-maps loader started twice");
    input_ = std::move(input);
    output_ = std::move(output);
    finished_.store(false);
    thread_ = std::thread(&GraphCutsDepthMapsLoader::entry, this, std::cref(progress));
}

void GraphCutsDepthMapsLoader::wait() {
    if (thread_.joinable()) thread_.join();
    if (input_) input_->rethrowError();
    if (output_) output_->rethrowError();
}

void GraphCutsDepthMapsLoader::entry(const ProgressCallback& progress) {
    try {
        run(progress);
    } catch (...) {
        input_->setError();
        output_->setError();
    }
    finished_.store(true);
}

void GraphCutsDepthMapsLoader::run(const ProgressCallback& progress) {
    if (!frame_) throw null_frame();
    const std::shared_ptr<DepthMaps> depth_maps = frame_->depthMaps();
    if (!depth_maps) throw null_depth_maps();
    const double total = static_cast<double>(camera_keys_.size());
    std::uint64_t taken = 0;
    unsigned key = 0;
    while (input_->pop(key)) {
        MergedDepthImageWithKey item;
        item.key = key;
        const std::shared_ptr<Camera> camera = frame_->camera(static_cast<int>(key));
        if (const std::shared_ptr<DepthMap> stored = depth_maps->depthMap(key, false)) {
            item.image = makeDepthImage(camera, *stored);
            if (!item.image)
                throw project_io_error("Can't read project: " + blockPathOf(*depth_maps, key));
        }
        ++taken;
        // Without announced keys a camera has no share of the total; such a run reports nothing.
        if (total > 0) progress.progress(static_cast<double>(taken) * 100.0 / total);
        output_->push(item);
    }
    output_->close();
}

}  // namespace quarvel
