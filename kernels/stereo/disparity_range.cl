// Per-pixel search bands of a finer level from the coarser map, and the exclusive prefix sums
// of the band lengths that address a tile's compact cost volume.

__kernel void estimate_disparity_range(__global const float* disp, __global short* disp_min,
                                       __global ushort* disp_num, int src_width, int src_height,
                                       int width, int height, int col0) {
    const int x = col0 + get_global_id(0);
    const int y = get_global_id(1);
    if (2 * x >= width || 2 * y >= height || x >= src_width || y >= src_height) return;
    const int s = disp[y * src_width + x] != INVALID_DISPARITY ? 5 : 15;
    const int x0 = max(x - s, 0);
    const int x1 = min(x + s, src_width - 1);
    const int y0 = max(y - s, 0);
    const int y1 = min(y + s, src_height - 1);
    float vmin = INVALID_DISPARITY;
    float vmax = -INVALID_DISPARITY;
    float sum = 0.0f;
    int count = 0;
    for (int yy = y0; yy <= y1; ++yy) {
        for (int xx = x0; xx <= x1; ++xx) {
            const float v = disp[yy * src_width + xx];
            if (v == INVALID_DISPARITY) continue;
            vmin = fmin(vmin, v);
            vmax = fmax(vmax, v);
            sum += v;
            ++count;
        }
    }
    short first = 32767;
    ushort num = 0;
    if (count > 0) {
        const float mean = sum / (float)count;
        float best = 0.0f;
        float best_distance = INFINITY;
        for (int yy = y0; yy <= y1; ++yy) {
            for (int xx = x0; xx <= x1; ++xx) {
                const float v = disp[yy * src_width + xx];
                if (v == INVALID_DISPARITY) continue;
                const float distance = fabs(v - mean);
                if (distance < best_distance) {
                    best_distance = distance;
                    best = v;
                }
            }
        }
        float lo = 2.0f * vmin;
        float hi = 2.0f * vmax;
        const float kc = clamp(2.0f * best, lo, hi);
        lo = fmin(lo, kc - 6.0f);
        hi = fmax(hi, kc + 6.0f);
        first = (short)convert_int_rtz(fmax(lo - 2.0f, kc - 32.0f));
        const short last = (short)convert_int_rtz(fmin(hi + 2.0f, kc + 32.0f - 1.0f));
        num = (ushort)(last - first + 1);
        num = min(num, (ushort)64);
        if (num & 1) num += 1;
    }
    for (int dy = 0; dy < 2; ++dy) {
        for (int dx = 0; dx < 2; ++dx) {
            const int fx = 2 * x + dx;
            const int fy = 2 * y + dy;
            if (fx >= width || fy >= height) continue;
            disp_min[fy * width + fx] = first;
            disp_num[fy * width + fx] = num;
        }
    }
}

__kernel void prefix_sum_exclusive(__global const ushort* values_global,
                                   __global int* prefix_sum_tile, int offset, int stride,
                                   int ncols, int nrows, int sum_n) {
    const int k = get_global_id(0);
    const int n = ncols * nrows;
    if (sum_n == 0) {
        if (k < n) prefix_sum_tile[k] = 0;
        return;
    }
    const int block = k / sum_n;
    const int idx = 2 * sum_n * block + sum_n + k % sum_n;
    if (idx >= n) return;
    const int base = idx - idx % sum_n;
    const int last = base - 1;
    const int value = values_global[offset + (last / ncols) * stride + last % ncols];
    prefix_sum_tile[idx] += prefix_sum_tile[last] + value;
}
