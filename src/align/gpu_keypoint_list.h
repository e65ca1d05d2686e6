#pragma once

#include "align/feature_set.h"
#include "align/keypoint.h"
#include "gpu/shared_device_buffer.h"

#include <cstddef>
#include <cstdint>

namespace quarvel {
namespace gpu {

// A keypoint list in device memory: a counter that kernels advance atomically and an array of
// KeyPoint records. A kernel that finds more points than the capacity counts them all but
// stores only what fits; the caller grows the list and runs it again. Grows only; one thread.
class KeyPointList {
public:
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t baseFactor = 0;

    // The device counter.
    uint32_t count() const;
    size_t capacity() const { return points_.size(); }
    // Room for n records (10 % more when it grows).
    void reserve(size_t n);
    void setCount(uint32_t n);
    // Replaces the list by the set's points (its values are not carried).
    void upload(const FeatureSet& set);
    // The list's points into set; std::runtime_error "point count overflow" when the counter
    // exceeds the capacity.
    void download(FeatureSet& set) const;
    void swap(KeyPointList& other);

    const shared_device_buffer_typed<uint32_t>& counter() const { return counter_; }
    const shared_device_buffer_typed<KeyPoint>& points() const { return points_; }

private:
    void ensureCounter();

    shared_device_buffer_typed<uint32_t> counter_;
    shared_device_buffer_typed<KeyPoint> points_;
};

}  // namespace gpu
}  // namespace quarvel
