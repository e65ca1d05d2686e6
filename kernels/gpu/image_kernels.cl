// Image kernels of the GPU layer: gray conversion, typed downscale, downsampling and upsampling
// of float images, and separable filters with one kernel per tap count. Rows are addressed by a
// pitch in elements. Work items outside the image do nothing. The arithmetic follows the CUDA
// versions step by step (explicit fused multiply-adds, no contraction), so both backends give
// the same values. OpenCL C has no templates, so the kernels of each sample type and each tap
// count are stamped out by the two macros below.

#pragma OPENCL FP_CONTRACT OFF

#define GRAY_RED 0.212671f
#define GRAY_GREEN 0.71516f
#define GRAY_BLUE 0.072169f

// Normalisation of integer samples by the largest value of their type in single precision.
inline float norm_char(char v) { return (float)v / 127.0f; }
inline float norm_uchar(uchar v) { return (float)v / 255.0f; }
inline float norm_short(short v) { return (float)v / 32767.0f; }
inline float norm_ushort(ushort v) { return (float)v / 65535.0f; }
inline float norm_int(int v) { return (float)v * 4.656612873077392578125e-10f; }
inline float norm_uint(uint v) { return (float)v * 2.3283064365386962890625e-10f; }
inline float norm_float(float v) { return v; }

// The weighted sum, quantised to the levels of the type before it is normalised.
inline float weighted(float r, float g, float b) {
    float p = g * GRAY_GREEN;
    float q = fma(r, GRAY_RED, p);
    return fma(b, GRAY_BLUE, q);
}
inline float quant_char(float s) { return norm_char((char)convert_int_sat_rtz(s)); }
inline float quant_uchar(float s) { return norm_uchar((uchar)convert_uint_sat_rtz(s)); }
inline float quant_short(float s) { return norm_short((short)convert_int_sat_rtz(s)); }
inline float quant_ushort(float s) { return norm_ushort((ushort)convert_uint_sat_rtz(s)); }
inline float quant_int(float s) { return norm_int(convert_int_sat_rtz(s)); }
inline float quant_uint(float s) { return norm_uint(convert_uint_sat_rtz(s)); }
inline float quant_float(float s) { return s; }

// Block mean, truncated toward zero for the integer types.
inline char mean_char(float v) { return (char)convert_int_rtz(v); }
inline uchar mean_uchar(float v) { return (uchar)convert_uint_rtz(v); }
inline short mean_short(float v) { return (short)convert_int_rtz(v); }
inline ushort mean_ushort(float v) { return (ushort)convert_uint_rtz(v); }
inline int mean_int(float v) { return convert_int_rtz(v); }
inline uint mean_uint(float v) { return convert_uint_rtz(v); }
inline float mean_float(float v) { return v; }

#define GRAY_KERNELS(T)                                                                          \
    __kernel void convert_rgb2gray_##T##_float(__global const T* src, int src_pitch,            \
                                               __global float* dst, int dst_pitch, int width,   \
                                               int height, int channels, int red, int green,     \
                                               int blue) {                                       \
        int x = get_global_id(0);                                                                \
        int y = get_global_id(1);                                                                \
        if (x >= width || y >= height) return;                                                   \
        int base = x * channels + y * src_pitch;                                                 \
        float s = weighted((float)src[base + red], (float)src[base + green],                     \
                           (float)src[base + blue]);                                             \
        dst[y * dst_pitch + x] = quant_##T(s);                                                   \
    }                                                                                            \
    __kernel void convert_single2gray_##T##_float(__global const T* src, int src_pitch,         \
                                                  __global float* dst, int dst_pitch, int width, \
                                                  int height, int channels, int channel) {       \
        int x = get_global_id(0);                                                                \
        int y = get_global_id(1);                                                                \
        if (x >= width || y >= height) return;                                                   \
        long index = (long)(x * channels + channel) + (long)y * src_pitch;                       \
        dst[(long)y * dst_pitch + x] = norm_##T(src[index]);                                     \
    }                                                                                            \
    __kernel void downscale_##T(__global const T* src, int src_offset, int src_pitch,           \
                                __global T* dst, int dst_offset, int dst_pitch, int dst_width,   \
                                int dst_height, int channels, int factor) {                      \
        int x = get_global_id(0);                                                                \
        int y = get_global_id(1);                                                                \
        if (x >= dst_width || y >= dst_height || channels <= 0) return;                          \
        src += src_offset;                                                                       \
        dst += dst_offset;                                                                       \
        float area = (float)(factor * factor);                                                   \
        for (int c = 0; c < channels; ++c) {                                                     \
            float s = 0.0f;                                                                      \
            for (int i = 0; i < factor; ++i) {                                                   \
                for (int j = 0; j < factor; ++j) {                                               \
                    s += (float)src[(y * factor + j) * src_pitch + (x * factor + i) * channels + c]; \
                }                                                                                \
            }                                                                                    \
            dst[y * dst_pitch + x * channels + c] = mean_##T(s / area);                          \
        }                                                                                        \
    }

GRAY_KERNELS(char)
GRAY_KERNELS(uchar)
GRAY_KERNELS(short)
GRAY_KERNELS(ushort)
GRAY_KERNELS(int)
GRAY_KERNELS(uint)
GRAY_KERNELS(float)

__kernel void downsample_c1_float(__global const float* src, int src_offset, int src_pitch,
                                  __global float* dst, int dst_offset, int dst_pitch,
                                  int dst_width, int dst_height, int factor) {
    int x = get_global_id(0);
    int y = get_global_id(1);
    if (x >= dst_width || y >= dst_height) return;
    dst[dst_offset + (long)y * dst_pitch + x] =
        src[src_offset + (long)(y * factor) * src_pitch + x * factor];
}

__kernel void upsample_c1_float(__global const float* src, int src_offset, int src_pitch,
                                __global float* dst, int dst_offset, int dst_pitch, int width,
                                int height) {
    int x = get_global_id(0);
    int y = get_global_id(1);
    if (x >= width || y >= height) return;
    __global const float* s = src + src_offset + (long)y * src_pitch;
    __global float* d = dst + dst_offset + (long)(2 * y) * dst_pitch;
    float a = s[x];
    d[2 * x] = a;
    if (y + 1 < height) d[dst_pitch + 2 * x] = (a + s[src_pitch + x]) * 0.5f;
    if (x + 1 < width) d[2 * x + 1] = (a + s[x + 1]) * 0.5f;
    if (x + 1 < width && y + 1 < height) {
        d[dst_pitch + 2 * x + 1] = (((a + s[x + 1]) + s[src_pitch + x]) + s[src_pitch + x + 1]) * 0.25f;
    }
}

// A work group of 32 x 8 items covers 128 columns and 8 rows; each item writes four columns
// 32 apart. Columns beyond the edges take the edge sample. A row beyond the image works on the
// last row instead (the same values written again), as the CUDA filter does.
inline void row_filter(__global const float* src, int src_pitch, __global float* dst,
                       int dst_pitch, int width, int height, __global const float* taps,
                       int anchor, const int n) {
    int gx = get_global_id(0);
    int y = min((int)get_global_id(1), height - 1);
    int x0 = (gx / 32) * 128 + gx % 32;
    __global const float* s = src + (long)y * src_pitch;
    __global float* d = dst + (long)y * dst_pitch;
    for (int j = 0; j < 4; ++j) {
        int x = x0 + 32 * j;
        if (x >= width) break;
        float sum = 0.0f;
        int first = x - anchor;
        if (first >= 0 && first + n <= width) {
            for (int k = 0; k < n; ++k) sum = fma(s[first + k], taps[k], sum);
        } else {
            for (int k = 0; k < n; ++k) {
                int xi = clamp(first + k, 0, width - 1);
                sum = fma(s[xi], taps[k], sum);
            }
        }
        d[x] = sum;
    }
}

// A work group of 16 x 16 items covers 16 columns and 64 rows; each item writes four rows 16
// apart.
inline void column_filter(__global const float* src, int src_pitch, __global float* dst,
                          int dst_pitch, int width, int height, __global const float* taps,
                          int anchor, const int n) {
    int x = min((int)get_global_id(0), width - 1);
    int gy = get_global_id(1);
    int y0 = (gy / 16) * 64 + gy % 16;
    for (int j = 0; j < 4; ++j) {
        int y = y0 + 16 * j;
        if (y >= height) break;
        float sum = 0.0f;
        int first = y - anchor;
        if (first >= 0 && first + n <= height) {
            __global const float* column = src + (long)first * src_pitch + x;
            for (int k = 0; k < n; ++k) sum = fma(column[(long)k * src_pitch], taps[k], sum);
        } else {
            for (int k = 0; k < n; ++k) {
                int yi = clamp(first + k, 0, height - 1);
                sum = fma(src[(long)yi * src_pitch + x], taps[k], sum);
            }
        }
        dst[(long)y * dst_pitch + x] = sum;
    }
}

#define FILTER_KERNELS(N)                                                                        \
    __kernel void linearRowFilter_float_##N(__global const float* src, int src_offset,          \
                                            int src_pitch, __global float* dst, int dst_offset, \
                                            int dst_pitch, int width, int height,               \
                                            __global const float* taps, int anchor) {           \
        row_filter(src + src_offset, src_pitch, dst + dst_offset, dst_pitch, width, height, taps,\
                   anchor, N);                                                                   \
    }                                                                                            \
    __kernel void linearColumnFilter_float_##N(__global const float* src, int src_offset,       \
                                               int src_pitch, __global float* dst,              \
                                               int dst_offset, int dst_pitch, int width,        \
                                               int height, __global const float* taps,          \
                                               int anchor) {                                     \
        column_filter(src + src_offset, src_pitch, dst + dst_offset, dst_pitch, width, height,   \
                      taps, anchor, N);                                                          \
    }

FILTER_KERNELS(1)
FILTER_KERNELS(2)
FILTER_KERNELS(3)
FILTER_KERNELS(4)
FILTER_KERNELS(5)
FILTER_KERNELS(6)
FILTER_KERNELS(7)
FILTER_KERNELS(8)
FILTER_KERNELS(9)
FILTER_KERNELS(10)
FILTER_KERNELS(11)
FILTER_KERNELS(12)
FILTER_KERNELS(13)
FILTER_KERNELS(14)
FILTER_KERNELS(15)
FILTER_KERNELS(16)
FILTER_KERNELS(17)
FILTER_KERNELS(18)
FILTER_KERNELS(19)
FILTER_KERNELS(20)
FILTER_KERNELS(21)
FILTER_KERNELS(22)
FILTER_KERNELS(23)
FILTER_KERNELS(24)
FILTER_KERNELS(25)
FILTER_KERNELS(26)
FILTER_KERNELS(27)
FILTER_KERNELS(28)
FILTER_KERNELS(29)
FILTER_KERNELS(30)
FILTER_KERNELS(31)
FILTER_KERNELS(32)
