#pragma once

#include "gpu/shared_device_buffer.h"

namespace quarvel {

// Winner-takes-all selection over aggregated 16-bit cost volumes. Pixels without an accepted
// winner are not written, so callers fill the region with gpu::invalid_disparity first
// (fill_mem). Border flags: 1 skips `border` columns at the left, 2 `border` rows at the top,
// 4 the last `border` columns, 8 the last `border` rows. `lr_check` switches the uniqueness
// test of the full-volume selection on.
class WtaKernel {
public:
    int lr_check = 1;

    // Full volume in row, disparity, column order: cost of tile column i at disparity index d
    // in tile row j at element (j * disp_num + d) * dsi_step + i, dsi_step = dsiStepBytes / 2.
    void wta(const gpu::shared_device_buffer_typed<unsigned short>& dsi,
             int dsiStepBytes,
             gpu::shared_device_buffer_typed<float>& disp,
             gpu::shared_device_buffer_typed<float>& conf,
             int col0,
             int row0,
             int ncols,
             int nrows,
             int width,
             int disp_min,
             int disp_num,
             int border_flags,
             int border,
             int is_global);

    void wta_ranged(const gpu::shared_device_buffer_typed<unsigned short>& dsi,
                    gpu::shared_device_buffer_typed<float>& disp,
                    gpu::shared_device_buffer_typed<float>& conf,
                    const gpu::shared_device_buffer_typed<int>& disps_offset,
                    const gpu::shared_device_buffer_typed<short>& disps_min,
                    const gpu::shared_device_buffer_typed<unsigned short>& disps_num,
                    int col0,
                    int row0,
                    int ncols,
                    int nrows,
                    int width,
                    int border_flags,
                    int border,
                    int is_global);

    // Writes value into the ncols x nrows rectangle at (col0, row0) of a map of row length width.
    void fill_mem(gpu::shared_device_buffer_typed<float>& buffer,
                  int col0,
                  int row0,
                  int ncols,
                  int nrows,
                  float value,
                  int width);
};

}  // namespace quarvel
