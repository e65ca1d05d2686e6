#pragma once

#include <cstddef>

namespace quarvel {

// Resampling and filtering of one-channel float images for the keypoint pyramid. Each operation
// first offers its work to the GPU layer through a hook that the layer installs at start-up; the
// hook runs it on the calling thread's GPU context and returns true, or returns false when that
// thread has no context. Without a hook, or when the hook declines, the processor path below
// runs. Strides count floats; source and destination must not overlap.

// Separable filter: a row pass with row_taps, then a column pass with column_taps, each tap i
// weighting the sample i - (size - 1) / 2 positions away, edge samples repeating beyond the
// borders. Sizes 1 to 32, even sizes included; others throw std::runtime_error "Invalid kernel
// size". The processor path throws std::bad_alloc when its work memory cannot be had.
void filter_separable_32f_c1(const float* src,
                             size_t src_stride,
                             float* dst,
                             size_t dst_stride,
                             size_t width,
                             size_t height,
                             const float* row_taps,
                             int row_size,
                             const float* column_taps,
                             int column_size);

// Linear upsampling of a width x height source into the (2 width - 1) x (2 height - 1)
// destination: even positions copy the source, odd ones average their two or four neighbours.
void upsample_32f_c1(const float* src,
                     size_t src_stride,
                     float* dst,
                     size_t dst_stride,
                     size_t width,
                     size_t height);

// Takes every factor-th sample of every factor-th row: destination (x, y) = source (f x, f y),
// ceil(width / f) x ceil(height / f) samples. A factor below 1 throws std::runtime_error
// "Invalid downsampling factor".
void downsample_32f_c1(const float* src,
                       size_t src_stride,
                       float* dst,
                       size_t dst_stride,
                       size_t width,
                       size_t height,
                       int factor);

// Destination sizes of the two resamplers.
inline size_t upsampledSize(size_t size) {
    return size == 0 ? 0 : 2 * size - 1;
}
inline size_t downsampledSize(size_t size, int factor) {
    const size_t f = static_cast<size_t>(factor);
    return (size + f - 1) / f;
}

// The GPU side of the operations above, with their arguments. A null member leaves that operation
// on the processor.
struct GpuResampleHooks {
    bool (*filter_separable)(const float* src,
                             size_t src_stride,
                             float* dst,
                             size_t dst_stride,
                             size_t width,
                             size_t height,
                             const float* row_taps,
                             int row_size,
                             const float* column_taps,
                             int column_size) = nullptr;
    bool (*upsample)(const float* src,
                     size_t src_stride,
                     float* dst,
                     size_t dst_stride,
                     size_t width,
                     size_t height) = nullptr;
    bool (*downsample)(const float* src,
                       size_t src_stride,
                       float* dst,
                       size_t dst_stride,
                       size_t width,
                       size_t height,
                       int factor) = nullptr;
};

// Installs the hooks (null members remove them). Meant for start-up before any operation runs:
// each member is swapped atomically, but not the three together.
void setGpuResampleHooks(const GpuResampleHooks& hooks);
GpuResampleHooks gpuResampleHooks();

}  // namespace quarvel
