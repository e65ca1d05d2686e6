// Matching costs: the Hamming distance of two census signatures, capped at match_max; a match
// outside the image costs match_max. The 32 lanes of a pixel (local x) take 32 consecutive
// disparities; local y and z pick the pixel.

STEREO_FN uint signature_distance(__global const uint* src_l, __global const uint* src_r, int plane,
                               int row, int xl, int xr, int nbuffs) {
    uint sum = 0;
    for (int n = 0; n < nbuffs; ++n) {
        sum += popcnt32(src_l[n * plane + row + xl] ^ src_r[n * plane + row + xr]);
    }
    return sum;
}

__kernel void hamming(__global const uint* src_l, __global const uint* src_r,
                      __global ushort* dst, int col0, int row0, int ncols, int nrows,
                      int src_row0, int src_nrows, int width, int height, int nbuffs,
                      int disp_min, int disp_num, int match_max) {
    const int lane = get_global_id(0);
    const int x = get_global_id(1);
    const int y = get_global_id(2);
    if (x >= ncols || y >= nrows) return;
    const int plane = width * src_nrows;
    const int row = (src_row0 + y) * width;
    for (int block = 0; block < disp_num; block += 32) {
        const int k = block + lane;
        const int cr = col0 + x - disp_min - k;
        uint sum = (uint)match_max;
        if (cr >= 0 && cr < width) sum = signature_distance(src_l, src_r, plane, row, col0 + x, cr, nbuffs);
        dst[(y * ncols + x) * disp_num + k] = (ushort)min(sum, (uint)match_max);
    }
}

__kernel void hamming_ranged(__global const uint* src_l, __global const uint* src_r,
                             __global ushort* dst, __global const int* disps_offset,
                             __global const short* disps_min, __global const ushort* disps_num,
                             int col0, int row0, int is_disp_range_global, int ncols, int nrows,
                             int src_row0, int src_nrows, int width, int height, int nbuffs,
                             int match_max) {
    const int lane = get_global_id(0);
    const int x = get_global_id(1);
    const int y = get_global_id(2);
    if (x >= ncols || y >= nrows) return;
    const int p = y * ncols + x;
    const int q = is_disp_range_global ? (row0 + y) * width + col0 + x : p;
    const int base = disps_offset[p];
    const int n = disps_num[q];
    const int m = disps_min[q];
    const int plane = width * src_nrows;
    const int row = (src_row0 + y) * width;
    for (int block = 0; block < n; block += 32) {
        const int k = block + lane;
        if (k >= n) return;
        const int cr = col0 + x - m - k;
        uint sum = (uint)match_max;
        if (cr >= 0 && cr < width) sum = signature_distance(src_l, src_r, plane, row, col0 + x, cr, nbuffs);
        dst[base + k] = (ushort)min(sum, (uint)match_max);
    }
}
