#pragma once

#include "gpu/shared_device_buffer.h"

namespace quarvel {

// Transposes matrices of 16-bit elements packed two to a 32-bit word: `slices` source matrices
// of `width` rows of `height` elements (row pitch srcStep bytes) become `height` rows of `width`
// elements (row pitch dstStep bytes). Both pitches must be multiples of 64 bytes and hold the
// row length raised to a multiple of 32 elements; the destination elements past `width` in each
// row are overwritten with unspecified values. Stateless.
class TransposeKernel {
public:
    // ocl::ocl_exception "Wrong stride step: <src> and <dst>!" for pitches that are not
    // multiples of 64; gpu_exception "No GPU active context!" without a GPU context.
    void transpose(const gpu::shared_device_buffer_typed<unsigned int>& src,
                   int srcStep,
                   gpu::shared_device_buffer_typed<unsigned int>& dst,
                   int dstStep,
                   int width,
                   int height,
                   int slices);
};

}  // namespace quarvel
