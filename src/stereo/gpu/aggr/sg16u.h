#pragma once

#include "gpu/any_image.h"
#include "gpu/shared_device_buffer.h"

#include <vector>

namespace quarvel {

// The 16 aggregation directions as (di0, di1, dj0, dj1, bi, bj): column steps, row steps and
// parity masks. A pixel of parity (x * bi + y * bj) mod 2 = 1 is entered by (di0, dj0), one of
// parity 0 by (di1, dj1). Rows 0-3 are the axes, 4-7 the diagonals, 8-15 slopes 1/2 and 2.
extern const int sg_directions[16][6];

// Semi-global aggregation of a 16-bit cost volume on the current GPU context: one P2 map per
// direction (the large penalty lowered at image edges along the direction), paths built from
// the region border, the path kernels in batches of directions, and the cost volume replaced by
// the sum of all path costs. The owner sets P1, P2 and num_directions before each computation.
// Sums are 16-bit lanes without saturation: the owner keeps num_directions * (largest cost +
// max(P2, P1 + 1)) below 65536.
class SemiGlobalKernel {
public:
    int P1 = 40;
    int P2 = 200;
    int num_directions = 0;

    // Full volume of ncols * nrows * disp_num costs, pixel-major. The region (col0, row0,
    // ncols, nrows) of the width x height image matches the volume pixel for pixel.
    // ocl_exception "Wrong disparity number: <n>! (not aligned)" unless disp_num is a multiple
    // of 32.
    void aggregate(gpu::shared_device_buffer_typed<unsigned short>& dsi,
                   gpu::shared_device_buffer_typed<unsigned short>& sum,
                   const gpu::any_image& image,
                   gpu::shared_device_buffer_typed<unsigned int>& P2map,
                   gpu::shared_device_buffer_typed<int>& paths,
                   int col0,
                   int row0,
                   int ncols,
                   int nrows,
                   int width,
                   int height,
                   int channels,
                   int disp_num);

    // Compact volume of `volume` costs addressed through disps_offset; the ranges are read in
    // image coordinates unless tile_ranges.
    void aggregate_ranged(gpu::shared_device_buffer_typed<unsigned short>& dsi,
                          gpu::shared_device_buffer_typed<unsigned short>& sum,
                          const gpu::any_image& image,
                          gpu::shared_device_buffer_typed<unsigned int>& P2map,
                          gpu::shared_device_buffer_typed<int>& paths,
                          const gpu::shared_device_buffer_typed<int>& disps_offset,
                          const gpu::shared_device_buffer_typed<short>& disps_min,
                          const gpu::shared_device_buffer_typed<unsigned short>& disps_num,
                          int col0,
                          int row0,
                          int ncols,
                          int nrows,
                          int width,
                          int height,
                          int channels,
                          long long volume,
                          bool tile_ranges);

    void memzero(gpu::shared_device_buffer& buffer, size_t bytes);

    // The P2 map of one direction into plane `direction` of P2map.
    void smooth(const gpu::any_image& image,
                gpu::shared_device_buffer_typed<unsigned int>& P2map,
                int col0,
                int row0,
                int ncols,
                int nrows,
                int width,
                int height,
                int channels,
                int direction);

    int directions_per_launch(int ncols, int nrows) const;

    // Writes the path records of one direction of an ncols x nrows region (each ncols, nrows
    // at least 1) followed by 16 empty records; returns the record count including those.
    static int build_paths(int ncols, int nrows, int* out, int direction);

    // Integers of the host path array per direction of a launch.
    static size_t pathIntsPerDirection(int ncols, int nrows);

    void aggregate_paths(gpu::shared_device_buffer_typed<unsigned short>& dsi,
                         gpu::shared_device_buffer_typed<unsigned short>& sum,
                         gpu::shared_device_buffer_typed<unsigned int>& P2map,
                         gpu::shared_device_buffer_typed<int>& paths,
                         int ncols,
                         int nrows,
                         int disp_num,
                         int first,
                         int last);

    void aggregate_paths_ranged(gpu::shared_device_buffer_typed<unsigned short>& dsi,
                                gpu::shared_device_buffer_typed<unsigned short>& sum,
                                gpu::shared_device_buffer_typed<unsigned int>& P2map,
                                gpu::shared_device_buffer_typed<int>& paths,
                                const gpu::shared_device_buffer_typed<int>& disps_offset,
                                const gpu::shared_device_buffer_typed<short>& disps_min,
                                const gpu::shared_device_buffer_typed<unsigned short>& disps_num,
                                int ncols,
                                int nrows,
                                int first,
                                int last,
                                int width,
                                int col0,
                                int row0);

private:
    // Fills and uploads the records of directions [first, last); returns the record count.
    int uploadPaths(
        gpu::shared_device_buffer_typed<int>& paths, int ncols, int nrows, int first, int last);
    void checkSetup(int ncols, int nrows) const;
};

}  // namespace quarvel
