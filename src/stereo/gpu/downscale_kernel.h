#pragma once

#include "gpu/any_image.h"
#include "gpu/shared_device_buffer.h"

namespace quarvel {

// One coarser pyramid level: output pixel (x, y) is the Gaussian-weighted 5 x 5 mean around
// source pixel (2x, 2y), renormalised over the taps inside the source; integer samples are
// truncated. Packed rows, one or three channels, uint8/uint16/uint32/float32. Stateless.
class DownscaleKernel {
public:
    // std::runtime_error "Unsupported data type (type mismatch)" when the two types differ, the
    // unsupported-data-type error for other types, ocl_exception "Unsupported channels number:
    // <n>!" for channel counts other than 1 and 3.
    void downscale(const gpu::any_image& src,
                   gpu::any_image& dst,
                   int src_width,
                   int src_height,
                   int width,
                   int height,
                   int channels);

    template <class T>
    void downscale(const gpu::shared_device_buffer_typed<T>& src,
                   gpu::shared_device_buffer_typed<T>& dst,
                   int src_width,
                   int src_height,
                   int width,
                   int height,
                   int channels);
};

}  // namespace quarvel
