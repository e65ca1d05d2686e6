#pragma once

#include "gpu/shared_device_buffer.h"

namespace quarvel {

// Left-right consistency of two disparity maps (the right map in the negated convention, so a
// consistent pair has d_left + d_right close to 0). Invalidated pixels become
// gpu::invalid_disparity. Stateless.
class LRCheckKernel {
public:
    // Filters `first` against `second`, then `second` against the filtered `first`.
    void lr_check(gpu::shared_device_buffer_typed<float>& first,
                  gpu::shared_device_buffer_typed<float>& second,
                  int width,
                  int height);

    // Filters the fine map `disp` against the opposite map of the next coarser level.
    void coarse_lr_check(gpu::shared_device_buffer_typed<float>& disp,
                         const gpu::shared_device_buffer_typed<float>& coarse,
                         int width_l,
                         int height_l,
                         int width_r,
                         int height_r);
};

}  // namespace quarvel
