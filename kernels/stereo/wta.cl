// Winner-takes-all selection with rejection of range ends and image edges, an optional
// uniqueness test along the right-image pixel, and a parabola-like subpixel offset. Pixels
// without a winner are not written; callers fill the region with the invalid value first.

STEREO_FN float subpixel_offset(float l, float r) {
    float offset = 0.0f;
    if (l + r > 0.01f) {
        if (l < r) {
            const float x = l / r;
            offset = (x * x + x - 2.0f) * 0.25f;
        } else {
            const float x = r / l;
            offset = (2.0f - x - x * x) * 0.25f;
        }
    }
    return offset;
}

__kernel void fill_mem(__global float* data, int offset, int row_stride, int ncols, int nrows,
                       float value) {
    const int x = get_global_id(0);
    const int y = get_global_id(1);
    if (x < ncols && y < nrows) data[offset + y * row_stride + x] = value;
}

__kernel void wta(__global const ushort* dsi, int dsi_step, __global float* disp,
                  __global float* conf, int col0, int row0, int workOffsetX, int workOffsetY,
                  int ncols, int nrows, int width, int disp_min, int disp_num, int lr_check,
                  int is_global, int is_conf_null) {
    const int i = workOffsetX + get_global_id(0);
    const int j = workOffsetY + get_global_id(1);
    if (i >= ncols || j >= nrows) return;
    __global const ushort* costs = dsi + j * dsi_step * disp_num;
    const int n = disp_num;
    const int first = disp_min;
    uint vmin = 65535;
    int vpos = 0;
    for (int d = 0; d < n; ++d) {
        const int xr = col0 + i - first - d;
        if (xr < 0 || xr >= width) continue;
        const uint c = costs[d * dsi_step + i];
        if (c < vmin) {
            vmin = c;
            vpos = d;
        }
    }
    if (vpos == col0 + i - first || vpos == col0 + i - first - width + 1 || vpos == n - 1) vpos = 0;
    if (lr_check != 0 && vpos != 0) {
        int vpos_r = vpos;
        for (int d1 = 0; d1 < n; ++d1) {
            const int xl = i + d1 - vpos;
            if (xl < 0 || xl >= ncols) continue;
            const uint c = costs[d1 * dsi_step + xl];
            if (c < vmin) {
                vmin = c;
                vpos_r = d1;
            }
        }
        if (abs(vpos_r - vpos) > 1) vpos = 0;
    }
    if (vpos == 0) return;
    const int o = is_global ? (row0 + j) * width + col0 + i : j * ncols + i;
    const float c = (float)costs[vpos * dsi_step + i];
    if (!is_conf_null && !(c < conf[o])) return;
    const float l = (float)costs[(vpos - 1) * dsi_step + i] - c;
    const float r = (float)costs[(vpos + 1) * dsi_step + i] - c;
    if (!is_conf_null) conf[o] = c;
    disp[o] = (float)(first + vpos) + subpixel_offset(l, r);
}

__kernel void wta_ranged(__global const ushort* dsi, __global float* disp, __global float* conf,
                         __global const int* disps_offset, __global const short* disps_min,
                         __global const ushort* disps_num, int col0, int row0, int workOffsetX,
                         int workOffsetY, int ncols, int nrows, int offset_ncols, int width,
                         int is_global, int is_conf_null) {
    const int i = workOffsetX + get_global_id(0);
    const int j = workOffsetY + get_global_id(1);
    if (i >= ncols || j >= nrows) return;
    const int q = is_global ? (row0 + j) * width + col0 + i : j * ncols + i;
    __global const ushort* costs = dsi + disps_offset[j * offset_ncols + i];
    const int n = disps_num[q];
    const int first = disps_min[q];
    uint vmin = 65535;
    int vpos = 0;
    for (int d = 0; d < n; ++d) {
        const int xr = col0 + i - first - d;
        if (xr < 0 || xr >= width) continue;
        const uint c = costs[d];
        if (c < vmin) {
            vmin = c;
            vpos = d;
        }
    }
    if (vpos == col0 + i - first || vpos == col0 + i - first - width + 1 || vpos == n - 1) vpos = 0;
    if (vpos == 0) return;
    const int o = q;
    const float c = (float)costs[vpos];
    if (!is_conf_null && !(c < conf[o])) return;
    const float l = (float)costs[vpos - 1] - c;
    const float r = (float)costs[vpos + 1] - c;
    if (!is_conf_null) conf[o] = c;
    disp[o] = (float)(first + vpos) + subpixel_offset(l, r);
}
