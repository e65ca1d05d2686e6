#pragma once

#include <cstddef>
#include <cstdint>

namespace quarvel {

// Adaptive threshold of a single-channel 8-bit image: 255 where a pixel exceeds the rounded mean of
// the block x block window around it minus `offset`, else 0. An even or negative block size
// writes nothing. Steps count bytes. The working mean image comes from the standard allocator
// before the destination is touched.
void adaptiveThreshold8u(const uint8_t* src,
                         size_t src_step,
                         uint8_t* dst,
                         size_t dst_step,
                         size_t width,
                         size_t height,
                         int block_size,
                         int offset);

// 255 for samples above `level`, else 0.
void thresholdBinary8u(const uint8_t* src,
                       size_t src_step,
                       uint8_t* dst,
                       size_t dst_step,
                       size_t width,
                       size_t height,
                       int level);

}  // namespace quarvel
