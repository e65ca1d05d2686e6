#pragma once

#include "gpu/shared_device_buffer.h"

#include <cstdint>

namespace quarvel {
namespace gpu {

// Device filters of the single-level GPU matcher and the stereo post-filters, launched on the
// calling thread's GPU context (nothing happens without one). Launch and device errors raise
// the GPU layer's exceptions.

// One running-sum pass over lines of 32-bit words: line (g, a), g < words, a < countAcross,
// starts at word a * strideAcross + g and steps by strideAlong; the ends repeat.
void box_filter(const shared_device_buffer_typed<std::uint32_t>& source,
                shared_device_buffer_typed<std::uint32_t>& destination,
                int strideAlong,
                int strideAcross,
                int countAlong,
                int countAcross,
                int words,
                int radius);

// Box sums of a pixel-major 16-bit cost volume (dnum costs per pixel, two per word) over a
// boxWidth x boxHeight window; the result is in costs, temp is overwritten. Throws gpu_exception
// when the buffers are smaller than the volume or a window is wider than its side.
void box_filter_costs(shared_device_buffer_typed<std::uint16_t>& costs,
                      shared_device_buffer_typed<std::uint16_t>& temp,
                      int width,
                      int height,
                      int dnum,
                      int boxWidth,
                      int boxHeight);

// 3 x 3 median of the valid values (five needed, else `invalid`) from source into destination,
// two distinct buffers of width x height floats; maps narrower or lower than 2 are left alone.
void stereo_median_filter(const shared_device_buffer_typed<float>& source,
                          shared_device_buffer_typed<float>& destination,
                          std::uint64_t width,
                          std::uint64_t height,
                          float invalid);

}  // namespace gpu
}  // namespace quarvel
