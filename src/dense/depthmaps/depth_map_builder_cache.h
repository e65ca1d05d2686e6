#pragma once

#include "dense/depthmaps/cache_lru_sized.h"
#include "image/typed_image.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace quarvel {

class Camera;
class ProgressCallback;

// The decoded photos of one processing run, reduced by an integer downscale and kept within a
// byte budget, least recently used dropped first. Shared through std::shared_ptr by every
// thread of the run that reads photos; all public operations are thread-safe.
class DepthMapBuilderCache : public CacheLRUSized<std::shared_ptr<Camera>, any_image> {
public:
    // downscale 0 or 1 keeps full size. A budget of 0 means half the physical memory.
    DepthMapBuilderCache(int downscale, std::size_t max_bytes);
    virtual ~DepthMapBuilderCache() = default;

    int downscale() const { return downscale_; }
    // The bytes the camera's photo will take in the cache, estimated from its header. null_camera,
    // null_photo.
    std::size_t imageSize(const std::shared_ptr<Camera>& camera) const { return entrySize(camera); }

    // Loads the photos of the cameras on up to four threads; rethrows the first failure after
    // every thread has stopped.
    void preload(const std::vector<std::shared_ptr<Camera>>& cameras,
                 const ProgressCallback& progress);

protected:
    // Estimated from the header without decoding: 3 bytes per pixel for 8-bit photos, 12 for
    // any other type.
    std::size_t entrySize(const std::shared_ptr<Camera>& camera) const override;
    any_image load(const std::shared_ptr<Camera>& camera) override;
    std::size_t stripeIndex(const std::shared_ptr<Camera>& camera,
                            std::size_t stripe_count) const override;

private:
    int downscale_;
};

}  // namespace quarvel
