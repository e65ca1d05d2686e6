// Left-right consistency: a disparity survives when the opposite map, at the column it points
// to or the next one, holds a disparity of the opposite sign within one pixel (same resolution)
// or two fine pixels (the opposite map at half resolution).

__kernel void lr_check(__global float* disp_l, __global const float* disp_r, int width,
                       int height, int row0) {
    const int x = get_global_id(0);
    const int y = row0 + get_global_id(1);
    if (x >= width || y >= height) return;
    const float d = disp_l[y * width + x];
    if (d == INVALID_DISPARITY) return;
    const int x_r = (int)floor((float)x - d);
    for (int xx = x_r; xx <= x_r + 1; ++xx) {
        if (xx < 0 || xx >= width) continue;
        const float e = disp_r[y * width + xx];
        if (e != INVALID_DISPARITY && fabs(d + e) < 1.0f) return;
    }
    disp_l[y * width + x] = INVALID_DISPARITY;
}

__kernel void coarse_lr_check(__global float* disp_l, __global const float* disp_r, int width_l,
                              int height_l, int width_r, int height_r, int row0) {
    const int x = get_global_id(0);
    const int y = row0 + get_global_id(1);
    if (x >= width_l || y >= height_l) return;
    const float d = disp_l[y * width_l + x];
    if (d == INVALID_DISPARITY) return;
    const int x_r = (int)(floor((float)x - d - 1.0f) / 2.0f);
    for (int xx = x_r; xx <= x_r + 1; ++xx) {
        if (xx < 0 || xx >= width_r) continue;
        const float e = disp_r[(y / 2) * width_r + xx];
        const float r_x = (float)(2 * xx + 1);
        if (e != INVALID_DISPARITY && fabs(r_x - 2.0f * e - (float)x) < 2.0f &&
            fabs((float)x - d - r_x) < 2.0f) {
            return;
        }
    }
    disp_l[y * width_l + x] = INVALID_DISPARITY;
}
