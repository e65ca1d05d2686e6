// One coarser pyramid level: the Gaussian-weighted mean of the 5 x 5 source neighbourhood of
// (2x, 2y), renormalised over the taps inside the source; integer samples are truncated toward
// zero and capped at the type's maximum.

STEREO_FN uchar store_uchar(float v) { return convert_uchar_sat_rtz(v); }
STEREO_FN ushort store_ushort(float v) { return convert_ushort_sat_rtz(v); }
STEREO_FN uint store_uint(float v) { return convert_uint_sat_rtz(v); }
STEREO_FN float store_float(float v) { return v; }

#define DOWNSCALE_KERNEL(T, CN)                                                                  \
    __kernel void downscale_c##CN##_##T(__global const T* src, __global T* dst, int src_width,   \
                                        int src_height, int width, int height, int col0) {       \
        const int x = col0 + get_global_id(0);                                                   \
        const int y = get_global_id(1);                                                          \
        if (x >= width || y >= height) return;                                                   \
        float sum[CN];                                                                           \
        for (int c = 0; c < CN; ++c) sum[c] = 0.0f;                                              \
        float sum_w = 0.0f;                                                                      \
        for (int dx = -2; dx <= 2; ++dx) {                                                       \
            const int sx = 2 * x + dx;                                                           \
            if (sx < 0 || sx >= src_width) continue;                                             \
            for (int dy = -2; dy <= 2; ++dy) {                                                   \
                const int sy = 2 * y + dy;                                                       \
                if (sy < 0 || sy >= src_height) continue;                                        \
                const float w = gaussian_kernel[(dy + 2) * 5 + (dx + 2)];                        \
                const int base = (sy * src_width + sx) * CN;                                     \
                for (int c = 0; c < CN; ++c) sum[c] = sum[c] + (float)src[base + c] * w;         \
                sum_w = sum_w + w;                                                               \
            }                                                                                    \
        }                                                                                        \
        const int out = (y * width + x) * CN;                                                    \
        for (int c = 0; c < CN; ++c) dst[out + c] = store_##T(sum[c] / sum_w);                   \
    }

DOWNSCALE_KERNEL(uchar, 1)
DOWNSCALE_KERNEL(ushort, 1)
DOWNSCALE_KERNEL(uint, 1)
DOWNSCALE_KERNEL(float, 1)
DOWNSCALE_KERNEL(uchar, 3)
DOWNSCALE_KERNEL(ushort, 3)
DOWNSCALE_KERNEL(uint, 3)
DOWNSCALE_KERNEL(float, 3)
