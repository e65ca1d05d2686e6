#include "mesh/generation/graph_cuts_accumulating_processor.h"

#include "core/exceptions.h"
#include "core/parallel.h"
#include "core/progress.h"
#include "dense/camera_cell_fusion.h"
#include "document/camera.h"
#include "document/frame.h"
#include "image/channel_layout.h"
#include "image/resize_image.h"
#include "image/typed_image.h"
#include "mesh/generation/graph_cuts_triangulation_builder.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace quarvel {

GraphCutsAccumulatingProcessor::GraphCutsAccumulatingProcessor(
    std::shared_ptr<Frame> frame,
    const oriented_bbox3<double>& region,
    std::shared_ptr<GraphCutsTriangulationBuilder> builder,
    int cell_size,
    int downscale,
    bool use_colors,
    const ProgressCallback& progress,
    std::uint64_t camera_count)
    : frame_(std::move(frame)),
      region_(region),
      builder_(std::move(builder)),
      cell_size_(cell_size),
      downscale_(downscale),
      use_colors_(use_colors),
      progress_(&progress),
      camera_count_(camera_count) {}

GraphCutsAccumulatingProcessor::~GraphCutsAccumulatingProcessor() {
    if (!thread_.joinable()) return;
    if (!finished_.load()) {
        // The thread works on this object: stop it rather than let it outlive the processor.
        const std::exception_ptr stop = std::make_exception_ptr(aborted());
        input_->setError(stop);
        output_->setError(stop);
    }
    thread_.join();
}

void GraphCutsAccumulatingProcessor::start(
    std::shared_ptr<BlockingQueue<MergedDepthImageWithKey>> input,
    std::shared_ptr<BlockingQueue<unsigned>> output) {
    if (!input || !output) throw permanent_error("Null accumulating processor queue");
    if (input_) throw permanent_error("Accumulating processor started twice");
    input_ = std::move(input);
    output_ = std::move(output);
    finished_.store(false);
    // A new thread starts with the process default, not with the count its starter chose.
    thread_ = std::thread(&GraphCutsAccumulatingProcessor::run, this, maxThreadCount());
}

void GraphCutsAccumulatingProcessor::join() {
    if (thread_.joinable()) thread_.join();
    if (input_) input_->rethrowError();
    if (output_) output_->rethrowError();
}

void GraphCutsAccumulatingProcessor::run(int thread_count) {
    try {
        setThreadCount(thread_count);
        process();
    } catch (...) {
        input_->setError();
        output_->setError();
    }
    finished_.store(true);
}

void GraphCutsAccumulatingProcessor::process() {
    if (!frame_) throw null_frame();
    if (!builder_) throw permanent_error("Null triangulation builder");
    const ProgressCallback silent;
    std::uint64_t taken = 0;
    MergedDepthImageWithKey item;
    while (input_->pop(item)) {
        const unsigned key = item.key;
        if (item.image) {
            // A feed longer than announced must not divide by zero: the total grows with it.
            const double total = static_cast<double>(std::max(camera_count_, taken + 1));
            const ProgressAdaptor progress(*progress_,
                                           static_cast<double>(taken) * 100.0 / total,
                                           static_cast<double>(taken + 1) * 100.0 / total);
            any_image colors;
            if (use_colors_) {
                const std::shared_ptr<Camera> camera = frame_->camera(static_cast<int>(key));
                if (!camera) throw null_camera();
                const std::shared_ptr<Photo> photo = camera->photo();
                if (!photo) throw null_photo();
                colors = photo->image(ChannelLayout(), 0, silent);
                // An undecodable photo would otherwise give points without colours, and the
                // mesh black vertices.
                if (colors.empty()) throw file_io_error("Can't load image: " + photo->path);
                if (downscale_ > 1) {
                    colors = downscaleImage(colors, downscale_, false);
                    // A photo smaller than the factor reduces to nothing, never to the map's
                    // size.
                    if (colors.empty()) throw image_size_mismatch("Image size mismatch");
                }
            }
            FusedCameraPoints points =
                accumulateCamera(*frame_, region_, cell_size_, key, *item.image, colors);
            colors = any_image();
            builder_->addCameraPoints(frame_->camera(static_cast<int>(key)), points, progress);
        }
        item.image.reset();
        output_->push(key);
        ++taken;
    }
    output_->close();
}

}  // namespace quarvel
