#pragma once

#include "gpu/shared_device_buffer.h"

namespace quarvel {

// Per-pixel search bands of a finer pyramid level from the coarser disparity map, and the
// exclusive prefix sums of the band lengths over a tile. Stateless.
class DisparityRangeKernel {
public:
    // Every fine pixel (X, Y) takes the band of coarse pixel (X / 2, Y / 2): at most 64
    // disparities (an even count of at least 16), or first 32767 and count 0 without valid
    // coarse disparities nearby. The fine size is at most twice the coarse size.
    void estimate_disparity_range(const gpu::shared_device_buffer_typed<float>& disp,
                                  gpu::shared_device_buffer_typed<short>& disp_min,
                                  gpu::shared_device_buffer_typed<unsigned short>& disp_num,
                                  int src_width,
                                  int src_height,
                                  int width,
                                  int height);

    // prefix[p] = sum of the counts of the tile pixels before p in row-major tile order; the
    // counts are read from the whole-level map `values` of row length width.
    void prefix_sum_exclusive(const gpu::shared_device_buffer_typed<unsigned short>& values,
                              gpu::shared_device_buffer_typed<int>& prefix,
                              int col0,
                              int row0,
                              int ncols,
                              int nrows,
                              int width);
};

}  // namespace quarvel
