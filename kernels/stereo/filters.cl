// Filters of the single-level stereo path: a 3 x 3 median of disparity maps that skips invalid
// values and fills small holes, and running box sums of 32-bit words along lines.

// The middle value of the first m (odd) entries of v.
STEREO_FN float median_of(float* v, int m) {
    for (int i = 1; i < m; ++i) {
        const float x = v[i];
        int j = i - 1;
        while (j >= 0 && v[j] > x) {
            v[j + 1] = v[j];
            --j;
        }
        v[j + 1] = x;
    }
    return v[m / 2];
}

__kernel void stereo_median_filter(__global const float* src, __global float* dst, float dinv,
                                   int width, int height, int row0) {
    const int i = get_global_id(0);
    const int j = row0 + get_global_id(1);
    if (i >= width || j >= height) return;
    float v[9];
    int n = 0;
    for (int y = j - 1; y <= j + 1; ++y) {
        if (y < 0 || y >= height) continue;
        for (int x = i - 1; x <= i + 1; ++x) {
            if (x < 0 || x >= width) continue;
            const float value = src[y * width + x];
            if (value != dinv) v[n++] = value;
        }
    }
    // With an even count the last collected value is left out.
    dst[j * width + i] = n >= 5 ? median_of(v, 2 * ((n + 1) / 2) - 1) : dinv;
}

__kernel void boxFilter(__global const uint* usSource, __global uint* usDest, int pitch_x,
                        int pitch_y, int size_x, int size_y, int d, int r) {
    const int gx = get_global_id(0);
    const int gy = get_global_id(1);
    if (gx >= d || gy >= size_y) return;
    __global const uint* e = usSource + gy * pitch_y + gx;
    __global uint* out = usDest + gy * pitch_y + gx;
    const uint first = e[0];
    const uint last = e[(size_x - 1) * pitch_x];
    uint t = (uint)r * first;
    for (int k = 0; k <= r; ++k) t += e[k * pitch_x];
    out[0] = t;
    for (int k = 1; k <= r; ++k) {
        t = t + e[(k + r) * pitch_x] - first;
        out[k * pitch_x] = t;
    }
    for (int k = r + 1; k <= size_x - r - 1; ++k) {
        t = t + e[(k + r) * pitch_x] - e[(k - r - 1) * pitch_x];
        out[k * pitch_x] = t;
    }
    for (int k = max(size_x - r, r + 1); k < size_x; ++k) {
        t = t + last - e[(k - r - 1) * pitch_x];
        out[k * pitch_x] = t;
    }
}
