#pragma once

#include "gpu/shared_device_buffer.h"

#include <cstddef>

namespace quarvel {
namespace gpu {

// Resampling and separable filtering of one-channel float images in device memory, for the
// keypoint pyramid. Each runs on the calling thread's GPU context (CUDA or OpenCL); without one
// it throws gpu_exception "Failure at ...: No GPU context!" before touching anything. Strides count
// samples; buffers may be views at any whole-sample offset, except tap buffers, which must start at
// their allocation's beginning. Tap counts are 1 to 32 and factors 1 or more (gpu_exception
// otherwise, before any launch); images whose indices do not fit 32 bits are refused. Every call
// returns when the device work has finished.

// Row pass with row_taps into `temp` (reserved to width x height samples, 10 % slack), then the
// column pass with column_taps into dst; tap i weights the sample i - (n - 1) / 2 away, edges
// repeating. Source and destination may be the same image; neither may lie in `temp`.
void filter_separable_32f_c1(const shared_device_buffer_typed<float>& src,
                             size_t src_stride,
                             shared_device_buffer_typed<float>& dst,
                             size_t dst_stride,
                             size_t width,
                             size_t height,
                             const shared_device_buffer_typed<float>& row_taps,
                             int row_size,
                             const shared_device_buffer_typed<float>& column_taps,
                             int column_size,
                             shared_device_buffer_typed<float>& temp);
// Writes the (2 width - 1) x (2 height - 1) upsampled image.
void upsample_32f_c1(const shared_device_buffer_typed<float>& src,
                     size_t src_stride,
                     shared_device_buffer_typed<float>& dst,
                     size_t dst_stride,
                     size_t width,
                     size_t height);
// Writes ceil(width / f) x ceil(height / f) samples, destination (x, y) = source (f x, f y).
void downsample_32f_c1(const shared_device_buffer_typed<float>& src,
                       size_t src_stride,
                       shared_device_buffer_typed<float>& dst,
                       size_t dst_stride,
                       size_t width,
                       size_t height,
                       int factor);

// Installs the GPU side of the image library's resampling operations: on a thread with an active
// GPU context they move their images to the device, run there and read the result back; on any
// other thread they stay on the processor. Call once at start-up.
void installResampleHooks();

}  // namespace gpu

namespace ocl {

// The two OpenCL passes of the separable filter, also usable alone; they need an OpenCL context
// (without any context: gpu_exception "Failure at ...: No GPU context!").
void linear_row_filter_32f_c1(const gpu::shared_device_buffer_typed<float>& src,
                              size_t src_stride,
                              gpu::shared_device_buffer_typed<float>& dst,
                              size_t dst_stride,
                              size_t width,
                              size_t height,
                              const gpu::shared_device_buffer_typed<float>& taps,
                              int size);
void linear_column_filter_32f_c1(const gpu::shared_device_buffer_typed<float>& src,
                                 size_t src_stride,
                                 gpu::shared_device_buffer_typed<float>& dst,
                                 size_t dst_stride,
                                 size_t width,
                                 size_t height,
                                 const gpu::shared_device_buffer_typed<float>& taps,
                                 int size);

}  // namespace ocl
}  // namespace quarvel
