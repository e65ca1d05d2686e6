// Difference of Gaussians: how far a sample lies from the Gaussian mean of its 5 x 5
// neighbourhood inside a w x h rectangle. The filter drops disparities whose largest channel
// response is at most the threshold; the sum kernel adds the responses for the automatic
// threshold.

#define DOG_FUNCTIONS(T)                                                                         \
    STEREO_FN float getDOG_c1_##T(__global const T* src, int offset, int step, int x, int y, int w, \
                               int h) {                                                          \
        float sum = 0.0f;                                                                        \
        float sum_w = 0.0f;                                                                      \
        for (int dx = -2; dx <= 2; ++dx) {                                                       \
            if (x + dx < 0 || x + dx >= w) continue;                                             \
            for (int dy = -2; dy <= 2; ++dy) {                                                   \
                if (y + dy < 0 || y + dy >= h) continue;                                         \
                const float wt = gaussian_kernel_5x5[(dy + 2) * 5 + (dx + 2)];                   \
                sum = sum + (float)src[offset + (y + dy) * step + (x + dx)] * wt;                \
                sum_w = sum_w + wt;                                                              \
            }                                                                                    \
        }                                                                                        \
        return fabs(sum / sum_w - (float)src[offset + y * step + x]);                            \
    }                                                                                            \
    STEREO_FN float4 getDOG_c3_##T(__global const T* src, int offset, int step, int x, int y, int w, \
                                int h) {                                                         \
        float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f;                                                   \
        float sum_w = 0.0f;                                                                      \
        for (int dx = -2; dx <= 2; ++dx) {                                                       \
            if (x + dx < 0 || x + dx >= w) continue;                                             \
            for (int dy = -2; dy <= 2; ++dy) {                                                   \
                if (y + dy < 0 || y + dy >= h) continue;                                         \
                const float wt = gaussian_kernel_5x5[(dy + 2) * 5 + (dx + 2)];                   \
                const int i = offset + (y + dy) * step + 3 * (x + dx);                           \
                s0 = s0 + (float)src[i] * wt;                                                    \
                s1 = s1 + (float)src[i + 1] * wt;                                                \
                s2 = s2 + (float)src[i + 2] * wt;                                                \
                sum_w = sum_w + wt;                                                              \
            }                                                                                    \
        }                                                                                        \
        const int c = offset + y * step + 3 * x;                                                 \
        return make_float4(fabs(s0 / sum_w - (float)src[c]), fabs(s1 / sum_w - (float)src[c + 1]), \
                        fabs(s2 / sum_w - (float)src[c + 2]), 0.0f);                             \
    }                                                                                            \
    __kernel void dog_filter_c1_##T(__global const T* src, __global float* disp, int src_col0,   \
                                    int src_row0, int disp_col0, int disp_row0, int disp_ncols,  \
                                    int disp_nrows, int width, int height, float threshold) {    \
        const int i = get_global_id(0);                                                          \
        const int j = get_global_id(1);                                                          \
        if (i >= disp_ncols || j >= disp_nrows) return;                                          \
        const int o = (disp_row0 + j) * disp_ncols + disp_col0 + i;                              \
        if (disp[o] == INVALID_DISPARITY) return;                                                \
        const float dog = getDOG_c1_##T(src, 0, width, src_col0 + i, src_row0 + j, width, height); \
        if (dog <= threshold) disp[o] = INVALID_DISPARITY;                                       \
    }                                                                                            \
    __kernel void dog_filter_c3_##T(__global const T* src, __global float* disp, int src_col0,   \
                                    int src_row0, int disp_col0, int disp_row0, int disp_ncols,  \
                                    int disp_nrows, int width, int height, float threshold) {    \
        const int i = get_global_id(0);                                                          \
        const int j = get_global_id(1);                                                          \
        if (i >= disp_ncols || j >= disp_nrows) return;                                          \
        const int o = (disp_row0 + j) * disp_ncols + disp_col0 + i;                              \
        if (disp[o] == INVALID_DISPARITY) return;                                                \
        const float4 dog =                                                                       \
            getDOG_c3_##T(src, 0, 3 * width, src_col0 + i, src_row0 + j, width, height);         \
        if (fmax(dog.x, fmax(dog.y, dog.z)) <= threshold) disp[o] = INVALID_DISPARITY;           \
    }                                                                                            \
    __kernel void getDogSum_##T(__global const T* xs, __global float* sum_result, int offset,    \
                                int stride_step, int width, int height, int n0, int n, int cn) { \
        __local float items_sums[256];                                                           \
        const int l = get_local_id(0);                                                           \
        const int g = get_group_id(0);                                                           \
        const int groups = get_num_groups(0);                                                    \
        float a0 = 0.0f, a1 = 0.0f, a2 = 0.0f;                                                   \
        const int parts = (n + 255) / 256;                                                       \
        for (int part = g; part < parts; part += groups) {                                       \
            if (part * 256 + l >= n) continue;                                                   \
            const int p = n0 + part * 256 + l;                                                   \
            const int x = p % width;                                                             \
            const int y = p / width;                                                             \
            if (cn == 1) {                                                                       \
                a0 += getDOG_c1_##T(xs, offset, stride_step, x, y, width, height);               \
            } else if (cn == 3) {                                                                \
                const float4 d = getDOG_c3_##T(xs, offset, stride_step, x, y, width, height);    \
                a0 += d.x;                                                                       \
                a1 += d.y;                                                                       \
                a2 += d.z;                                                                       \
            }                                                                                    \
        }                                                                                        \
        items_sums[l] = a0 + a1 + a2;                                                            \
        for (int s = 128; s >= 1; s >>= 1) {                                                     \
            barrier(CLK_LOCAL_MEM_FENCE);                                                        \
            if (l < s) items_sums[l] = items_sums[l] + items_sums[l + s];                        \
        }                                                                                        \
        if (l == 0) sum_result[g] = items_sums[0];                                               \
    }

DOG_FUNCTIONS(uchar)
DOG_FUNCTIONS(ushort)
DOG_FUNCTIONS(uint)
DOG_FUNCTIONS(float)
