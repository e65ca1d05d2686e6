#include "dense/depthmaps/depth_map_builder_cache.h"

#include "core/exceptions.h"
#include "core/memory_info.h"
#include "core/parallel.h"
#include "core/progress.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "image/channel_layout.h"
#include "image/formats/image_reader.h"
#include "image/image_conversion.h"
#include "image/resize_image.h"
#include "image/unsigned_image.h"

#include <algorithm>
#include <cstdint>
#include <mutex>

namespace quarvel {

namespace {

// A prime, so that consecutive camera keys spread over every stripe.
constexpr std::size_t kStripeCount = 239;

std::size_t budgetOrDefault(std::size_t max_bytes) {
    return max_bytes != 0 ? max_bytes : static_cast<std::size_t>(totalMemory() / 2);
}

}  // namespace

DepthMapBuilderCache::DepthMapBuilderCache(int downscale, std::size_t max_bytes)
    : CacheLRUSized(budgetOrDefault(max_bytes), kStripeCount), downscale_(downscale) {}

std::size_t DepthMapBuilderCache::stripeIndex(const std::shared_ptr<Camera>& camera,
                                              std::size_t stripe_count) const {
    const std::uint32_t key = camera ? static_cast<std::uint32_t>(camera->key()) * 37u : 0u;
    return static_cast<std::size_t>(static_cast<std::uint64_t>(key) % stripe_count);
}

std::size_t DepthMapBuilderCache::entrySize(const std::shared_ptr<Camera>& camera) const {
    if (!camera) throw null_camera();
    const std::shared_ptr<Photo> photo = camera->photo();
    if (!photo) throw null_photo();
    const ImageInfo info = photo->readImageInfo();
    std::uint64_t w = camera->imageWidth();
    std::uint64_t h = camera->imageHeight();
    if (downscale_ > 0) {
        w /= static_cast<std::uint64_t>(downscale_);
        h /= static_cast<std::uint64_t>(downscale_);
    }
    return static_cast<std::size_t>(w * h * (info.data_type == kDataTypeUInt8 ? 3 : 12));
}

any_image DepthMapBuilderCache::load(const std::shared_ptr<Camera>& camera) {
    if (!camera) throw null_camera();
    const std::shared_ptr<Chunk> chunk = camera->chunk();
    if (!chunk) throw null_chunk();
    const std::shared_ptr<CameraBase> base = camera->base();
    if (!base || !base->sensor()) throw null_sensor();
    ChannelLayout layout(ChannelLayout::RGB);
    // The band of a multispectral photo that stands in for the gray value.
    layout.sources.gray = chunk->primaryChannel();
    const std::shared_ptr<Photo> photo = camera->photo();
    if (!photo) throw null_photo();
    const ProgressCallback silent;
    any_image image = photo->image(layout, 0, silent);
    if (image.empty()) throw file_io_error("Can't load image: " + photo->path);
    if (image.width != camera->imageWidth() || image.height != camera->imageHeight())
        throw image_size_mismatch("Image size mismatch: " + photo->path);
    if (image.type == kDataTypeFloat16)
        image = convertImageScaled(image, image.channelLayout(), kDataTypeFloat32, false);
    if (downscale_ > 1) image = downscaleImage(image, downscale_, false);
    image = toUnsignedImage(image);
    if (image.empty()) throw null_image();
    return image;
}

void DepthMapBuilderCache::preload(const std::vector<std::shared_ptr<Camera>>& cameras,
                                   const ProgressCallback& progress) {
    const auto n = static_cast<std::int64_t>(cameras.size());
    if (n == 0) return;
    ThreadCountScope threads(std::min(processorCount(), 4));
    StoredException failure;
    std::int64_t done = 0;
    std::mutex done_mutex;
#pragma omp parallel for schedule(dynamic, 1)
    for (std::int64_t i = 0; i < n; ++i) {
        if (failure.hasException()) continue;
        try {
            get(cameras[static_cast<std::size_t>(i)]);
            if (failure.hasException()) continue;
            std::int64_t now;
            {
                std::lock_guard<std::mutex> lock(done_mutex);
                now = ++done;
            }
            progress.progress(static_cast<double>(now) * 100.0 / static_cast<double>(n));
        } catch (const std::exception& e) {
            failure.store(e);
        } catch (...) {
            failure.storeUnknown();
        }
    }
    failure.rethrow();
}

}  // namespace quarvel
