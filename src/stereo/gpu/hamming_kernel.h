#pragma once

#include "gpu/shared_device_buffer.h"

namespace quarvel {

// Cost volumes of 16-bit Hamming distances between two census signature buffers, capped at
// match_max (also the cost of a match outside the image). The first buffer holds the image
// whose pixels get costs; its pixel at column c matches column c - d of the second. The
// owner sets the fields before each call; `hamming_ranged` reads only match_max.
class HammingKernel {
public:
    int disp_min = 0;
    int disp_num = 0;
    int match_max = 255;

    // Full volume: cost of tile pixel (x, y) at disparity disp_min + k at element
    // (y * ncols + x) * disp_num + k. gpu_exception "Wrong disparity number: <n>! (not
    // aligned)" unless disp_num is a multiple of 32. src_row0 -1 means row0, src_nrows -1 height.
    void hamming(const gpu::shared_device_buffer_typed<unsigned int>& src_l,
                 const gpu::shared_device_buffer_typed<unsigned int>& src_r,
                 gpu::shared_device_buffer_typed<unsigned short>& dst,
                 int col0,
                 int row0,
                 int ncols,
                 int nrows,
                 int width,
                 int height,
                 int nbuffs,
                 int src_row0 = -1,
                 int src_nrows = -1);

    // Ranged volume: the pixel's costs at disps_offset[tile pixel] + k for disparities
    // disps_min[q] + k, k < disps_num[q], q the tile pixel or, with is_disp_range_global, the
    // image pixel.
    void hamming_ranged(const gpu::shared_device_buffer_typed<unsigned int>& src_l,
                        const gpu::shared_device_buffer_typed<unsigned int>& src_r,
                        gpu::shared_device_buffer_typed<unsigned short>& dst,
                        const gpu::shared_device_buffer_typed<int>& disps_offset,
                        const gpu::shared_device_buffer_typed<short>& disps_min,
                        const gpu::shared_device_buffer_typed<unsigned short>& disps_num,
                        int col0,
                        int row0,
                        int ncols,
                        int nrows,
                        int width,
                        int height,
                        int nbuffs,
                        int src_row0,
                        int src_nrows,
                        int is_disp_range_global);
};

// The work-group edge d of the cost kernels (32 x d x d items) for a work-group limit;
// gpu_exception "Too small max workgroup size: <limit>!" below 32.
int hammingGroupEdge(size_t limit);

}  // namespace quarvel
