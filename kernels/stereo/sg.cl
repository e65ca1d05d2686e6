// Semi-global aggregation with 16-bit costs. A path record is (first pixel index, pixel count,
// index step after even steps, index step after odd steps, start of the direction's P2 plane).
// Path costs follow L(d) = cost(d) + min(v(d) - m, P2) with v(d) = min(L'(d), L'(d +- 1) + P1)
// and m the least L'. Every pixel's path costs are added into `sum` by 32-bit atomic additions
// of two 16-bit lanes; lanes never saturate, the host keeps the totals below 65536.

__kernel void memzero(__global uint* sum, int size) {
    const int g = get_global_id(0);
    const int G = get_global_size(0);
    const int passes = (size + G - 1) / G;
    for (int p = 0; p < passes; ++p) {
        const int i = g + p * G;
        if (i < size) sum[i] = 0;
    }
}

// The large penalty of one direction, lowered where the image changes towards the pixel's
// predecessor on the path; never below P1 + 1.
STEREO_FN float p2_scale_uchar() { return 0.25f; }
STEREO_FN float p2_scale_ushort() { return 1.0f / 1024.0f; }
STEREO_FN float p2_scale_uint() { return 1.0f / 67108864.0f; }
STEREO_FN float p2_scale_float() { return 64.0f; }
STEREO_FN uint p2_divide_uchar(int P2, uint g) { return (uint)max(P2, 0) / g; }
STEREO_FN uint p2_divide_ushort(int P2, uint g) { return (uint)max(P2, 0) / g; }
STEREO_FN uint p2_divide_uint(int P2, uint g) { return (uint)max(P2, 0) / g; }
STEREO_FN uint p2_divide_float(int P2, uint g) { return convert_uint_rtz((float)max(P2, 0) / (float)g); }

#define SMOOTH_KERNEL(T)                                                                         \
    __kernel void smooth_##T(__global const T* im, __global uint* costs, int width, int height,  \
                             int P1, int P2, int di0, int di1, int dj0, int dj1, int bi, int bj, \
                             int im_offs, int im_step, int costs_offs, int cn) {                 \
        const int x = get_global_id(0);                                                          \
        const int y = get_global_id(1);                                                          \
        if (x >= width || y >= height) return;                                                   \
        int px, py;                                                                              \
        if ((x & bi) + (y & bj) != 0) {                                                          \
            px = x - di0;                                                                        \
            py = y - dj0;                                                                        \
        } else {                                                                                 \
            px = x - di1;                                                                        \
            py = y - dj1;                                                                        \
        }                                                                                        \
        if (px < 0 || px >= width) px = x;                                                       \
        if (py < 0 || py >= height) py = y;                                                      \
        float delta = 0.0f;                                                                      \
        for (int c = 0; c < cn; ++c) {                                                           \
            const float a = (float)im[im_offs + y * im_step + x * cn + c];                       \
            const float b = (float)im[im_offs + py * im_step + px * cn + c];                     \
            delta = fmax(delta, fabs(a - b));                                                    \
        }                                                                                        \
        const uint g = max(convert_uint_sat_rtz(delta * p2_scale_##T()), 1u);                    \
        const uint p2 = max(p2_divide_##T(P2, g), (uint)(P1 + 1));                               \
        costs[costs_offs + y * width + x] = p2;                                                  \
    }

SMOOTH_KERNEL(uchar)
SMOOTH_KERNEL(ushort)
SMOOTH_KERNEL(uint)
SMOOTH_KERNEL(float)

// Full volumes of N = 64, 128, 192 or 256 disparities: 32 work items per path, item t owning
// disparities t, t + 32, ... A path row holds N + 8 16-bit values: the sentinel 32767 at 3, the
// path costs from 4 (a 64-bit boundary, so costs can be added as packed words) and the sentinel
// again after the last disparity. W is the device's SIMD width: with W >= 32 the 32 items of a
// path run in lock-step and need no barriers; narrower devices synchronise at every hand-over.
#define SYNC_IF(cond) \
    if (cond) barrier(CLK_LOCAL_MEM_FENCE)

#define AGGREGATE_N_KERNEL(N, W)                                                                 \
    __kernel void aggregate##N##_##W(__global const uint* dsi, __global uint* sum,               \
                                     __global const uint* P2, __global const int* paths,         \
                                     int P1) {                                                   \
        __local uint LL[2][(N + 8) / 2];                                                         \
        const int t = get_local_id(0);                                                           \
        const int ly = get_local_id(1);                                                          \
        const int path = get_global_id(1);                                                       \
        volatile LOCAL_MEM ushort* row = (volatile LOCAL_MEM ushort*)LL[ly];                   \
        volatile LOCAL_MEM uint* words = (volatile LOCAL_MEM uint*)LL[ly] + 2;                 \
        int o = paths[path * 5 + 0];                                                             \
        const int c = paths[path * 5 + 1];                                                       \
        const int do0 = paths[path * 5 + 2];                                                     \
        const int do1 = paths[path * 5 + 3];                                                     \
        const int o_offset = paths[path * 5 + 4];                                                \
        for (int j = 0; j < N / 32; ++j) row[4 + t + 32 * j] = 0;                                \
        if (t == 0) {                                                                            \
            row[3] = 32767;                                                                      \
            row[4 + N] = 32767;                                                                  \
        }                                                                                        \
        int v[N / 32];                                                                           \
        for (int i = 0; i < c; ++i) {                                                            \
            SYNC_IF(W < 32);                                                                     \
            int least = 65535;                                                                   \
            for (int j = 0; j < N / 32; ++j) {                                                   \
                const int d = 4 + t + 32 * j;                                                    \
                const int a = row[d];                                                            \
                v[j] = min(a, min((int)row[d - 1], (int)row[d + 1]) + P1);                       \
                least = min(least, a);                                                           \
            }                                                                                    \
            SYNC_IF(W < 32);                                                                     \
            row[4 + t] = (ushort)least;                                                          \
            SYNC_IF(W < 32);                                                                     \
            for (int k = 16; k >= 1; k >>= 1) {                                                  \
                SYNC_IF(k >= W && W < 32);                                                       \
                if (t < k) row[4 + t] = min(row[4 + t], row[4 + t + k]);                         \
            }                                                                                    \
            SYNC_IF(W < 32);                                                                     \
            const int m = row[4];                                                                \
            const int p2 = (int)P2[o + o_offset];                                                \
            SYNC_IF(W < 32);                                                                     \
            for (int j = 0; j < N / 32; ++j) row[4 + t + 32 * j] = (ushort)min(v[j] - m, p2);    \
            SYNC_IF(W < 32);                                                                     \
            for (int j = 0; j < N / 64; ++j) {                                                   \
                const int w = t + 32 * j;                                                        \
                const uint value = words[w] + dsi[o * (N / 2) + w];                              \
                words[w] = value;                                                                \
                atomic_add(&sum[o * (N / 2) + w], value);                                        \
            }                                                                                    \
            o += (i & 1) ? do1 : do0;                                                            \
        }                                                                                        \
    }

#define AGGREGATE_N_VARIANTS(N)  \
    AGGREGATE_N_KERNEL(N, 1)     \
    AGGREGATE_N_KERNEL(N, 16)    \
    AGGREGATE_N_KERNEL(N, 32)    \
    AGGREGATE_N_KERNEL(N, 64)

AGGREGATE_N_VARIANTS(64)
AGGREGATE_N_VARIANTS(128)
AGGREGATE_N_VARIANTS(192)
AGGREGATE_N_VARIANTS(256)

// Any multiple of 32 disparities: one work-group per path, work item d owning disparity d
// (aggregate_b1) or disparities d, d + B, ... (aggregate_bn, for counts beyond the device's
// work-group size). Missing neighbours at the range ends are left out. The in-place minimum
// reads every pair before it writes, so the result never depends on scheduling.
STEREO_FN void row_minimum_b(LOCAL_MEM ushort* row, int d, int B) {
    int k = 1;
    while (2 * k < B) k *= 2;
    for (; k >= 1; k >>= 1) {
        ushort value = row[d];
        if (d >= k) value = min(value, row[d - k]);
        barrier(CLK_LOCAL_MEM_FENCE);
        row[d] = value;
        barrier(CLK_LOCAL_MEM_FENCE);
    }
}

#define AGGREGATE_B_KERNELS(W)                                                                   \
    __kernel void aggregate_b1_##W(__global const uint* dsi, __global uint* sum,                 \
                                   __global const uint* P2, __global const int* paths,           \
                                   LOCAL_PARAM(ushort, L), int width, int height, int P1) {      \
        LOCAL_BIND(ushort, L);                                                                   \
        const int d = get_local_id(0);                                                           \
        const int B = get_local_size(0);                                                         \
        const int path = get_global_id(1);                                                       \
        int o = paths[path * 5 + 0];                                                             \
        const int c = paths[path * 5 + 1];                                                       \
        const int do0 = paths[path * 5 + 2];                                                     \
        const int do1 = paths[path * 5 + 3];                                                     \
        const int o_offset = paths[path * 5 + 4];                                                \
        LOCAL_MEM uint* words = (LOCAL_MEM uint*)L;                                             \
        L[d] = 0;                                                                                \
        for (int i = 0; i < c; ++i) {                                                            \
            barrier(CLK_LOCAL_MEM_FENCE);                                                        \
            const int a = L[d];                                                                  \
            const int v = min(a, min((int)L[max(d - 1, 0)], (int)L[min(d + 1, B - 1)]) + P1);    \
            barrier(CLK_LOCAL_MEM_FENCE);                                                        \
            row_minimum_b(L, d, B);                                                              \
            const int m = L[B - 1];                                                              \
            const int p2 = (int)P2[o + o_offset];                                                \
            barrier(CLK_LOCAL_MEM_FENCE);                                                        \
            L[d] = (ushort)min(v - m, p2);                                                       \
            barrier(CLK_LOCAL_MEM_FENCE);                                                        \
            if (d < B / 2) {                                                                     \
                const uint value = words[d] + dsi[o * (B / 2) + d];                              \
                words[d] = value;                                                                \
                atomic_add(&sum[o * (B / 2) + d], value);                                        \
            }                                                                                    \
            o += (i & 1) ? do1 : do0;                                                            \
        }                                                                                        \
    }                                                                                            \
    __kernel void aggregate_bn_##W(__global const uint* dsi, __global uint* sum,                 \
                                   __global const uint* P2, __global const int* paths,           \
                                   LOCAL_PARAM(ushort, ldata), int width, int height, int P1,    \
                                   int disp_num, int nblocks) {                                  \
        LOCAL_BIND(ushort, ldata);                                                               \
        const int t = get_local_id(0);                                                           \
        const int B = get_local_size(0);                                                         \
        const int path = get_global_id(1);                                                       \
        int o = paths[path * 5 + 0];                                                             \
        const int c = paths[path * 5 + 1];                                                       \
        const int do0 = paths[path * 5 + 2];                                                     \
        const int do1 = paths[path * 5 + 3];                                                     \
        const int o_offset = paths[path * 5 + 4];                                                \
        LOCAL_MEM uint* words = (LOCAL_MEM uint*)ldata;                                         \
        for (int k = 0; k < nblocks; ++k) {                                                      \
            if (t + k * B < disp_num) ldata[t + k * B] = 0;                                      \
        }                                                                                        \
        for (int i = 0; i < c; ++i) {                                                            \
            /* min(row[d], row[d + 1] + P1), blocks in increasing order */                       \
            for (int k = 0; k < nblocks; ++k) {                                                  \
                const int d = t + k * B;                                                         \
                barrier(CLK_LOCAL_MEM_FENCE);                                                    \
                int value = d < disp_num ? ldata[d] : 0;                                         \
                if (d < disp_num - 1) value = min(value, (int)ldata[d + 1] + P1);                \
                barrier(CLK_LOCAL_MEM_FENCE);                                                    \
                if (d < disp_num) ldata[d] = (ushort)value;                                      \
            }                                                                                    \
            /* min(row[d], row[d - 1] + P1), blocks in decreasing order */                       \
            for (int k = nblocks - 1; k >= 0; --k) {                                             \
                const int d = t + k * B;                                                         \
                barrier(CLK_LOCAL_MEM_FENCE);                                                    \
                int value = d < disp_num ? ldata[d] : 0;                                         \
                if (d > 0 && d < disp_num) value = min(value, (int)ldata[d - 1] + P1);           \
                barrier(CLK_LOCAL_MEM_FENCE);                                                    \
                if (d < disp_num) ldata[d] = (ushort)value;                                      \
            }                                                                                    \
            barrier(CLK_LOCAL_MEM_FENCE);                                                        \
            /* The minimum of the previous row equals the minimum of these values. */            \
            const int kept = ldata[t];                                                           \
            int least = kept;                                                                    \
            for (int k = 1; k < nblocks; ++k) {                                                  \
                if (t + k * B < disp_num) least = min(least, (int)ldata[t + k * B]);             \
            }                                                                                    \
            barrier(CLK_LOCAL_MEM_FENCE);                                                        \
            ldata[t] = (ushort)least;                                                            \
            barrier(CLK_LOCAL_MEM_FENCE);                                                        \
            row_minimum_b(ldata, t, B);                                                          \
            const int m = ldata[B - 1];                                                          \
            const int p2 = (int)P2[o + o_offset];                                                \
            barrier(CLK_LOCAL_MEM_FENCE);                                                        \
            ldata[t] = (ushort)min(kept - m, p2);                                                \
            for (int k = 1; k < nblocks; ++k) {                                                  \
                const int d = t + k * B;                                                         \
                if (d < disp_num) ldata[d] = (ushort)min((int)ldata[d] - m, p2);                 \
            }                                                                                    \
            barrier(CLK_LOCAL_MEM_FENCE);                                                        \
            if (t < B / 2) {                                                                     \
                for (int k = 0; k < nblocks; ++k) {                                              \
                    const int w = t + k * (B / 2);                                               \
                    if (w >= disp_num / 2) break;                                                \
                    const uint value = words[w] + dsi[o * (disp_num / 2) + w];                   \
                    words[w] = value;                                                            \
                    atomic_add(&sum[o * (disp_num / 2) + w], value);                             \
                }                                                                                \
            }                                                                                    \
            o += (i & 1) ? do1 : do0;                                                            \
        }                                                                                        \
    }

AGGREGATE_B_KERNELS(1)
AGGREGATE_B_KERNELS(16)
AGGREGATE_B_KERNELS(32)
AGGREGATE_B_KERNELS(64)

// Compact volumes: every pixel has its own band of at most 64 disparities (an even count, so
// every band starts on a 32-bit boundary). Four paths share a work-group, 16 items per path,
// and each path keeps its previous and new rows in two alternating local rows. A band that
// does not overlap the previous pixel's reads the previous values clamped to its ends.
STEREO_FN uint stencil_value(LOCAL_MEM const ushort* prev, int pmin, int pmax, uint pm, int D) {
    const uint v = prev[clamp(D, pmin, pmax) - pmin];
    return v < pm ? 0u : v - pm;
}

__kernel void aggregate_ranged(__global const ushort* dsi, __global ushort* sum,
                               __global const uint* P2, __global const int* paths,
                               __global const int* disps_offset, __global const short* disps_min,
                               __global const ushort* disps_num, int col0, int row0, int ncols,
                               int width, ushort P1, int npaths) {
    __local ushort stencils[4][2][64];
    __local uint min_values[4][16];
    const int sid = get_local_id(0);
    const int t = get_local_id(1);
    const int path = get_global_id(0);
    const int group_first = path - sid;
    int G = 0;
    for (int s = 0; s < 4; ++s) {
        if (group_first + s < npaths) G = max(G, paths[(group_first + s) * 5 + 1]);
    }
    int o = 0, c = 0, do0 = 0, do1 = 0, o_offset = 0;
    if (path < npaths) {
        o = paths[path * 5 + 0];
        c = paths[path * 5 + 1];
        do0 = paths[path * 5 + 2];
        do1 = paths[path * 5 + 3];
        o_offset = paths[path * 5 + 4];
    }
    __global uint* sum_words = (__global uint*)sum;
    int pmin = 0, pmax = 0;
    uint pm = 0;
    for (int s = 0; s < G; ++s) {
        int nmin = 0, nmax = 0;
        if (s < c) {
            LOCAL_MEM const ushort* prev = stencils[sid][s & 1];
            LOCAL_MEM ushort* next = stencils[sid][(s & 1) ^ 1];
            uint local_min = 65535;
            const int x = o % ncols;
            const int y = o / ncols;
            const int q = (row0 + y) * width + col0 + x;
            const int d_min = disps_min[q];
            const int n = disps_num[q];
            const int base = disps_offset[o];
            if (n > 0) {
                int e = (n + 15) / 16;
                e += e & 1;
                const int k_end = min((t + 1) * e, n);
                const ushort p2 = (ushort)P2[o_offset + o];
                for (int k = t * e; k < k_end; k += 2) {
                    ushort L0, L1;
                    const ushort c0 = dsi[base + k];
                    const ushort c1 = dsi[base + k + 1];
                    if (pmin == pmax) {
                        L0 = c0;
                        L1 = c1;
                    } else {
                        const int D = d_min + k;
                        const uint s0 = stencil_value(prev, pmin, pmax, pm, D - 1);
                        const uint s1 = stencil_value(prev, pmin, pmax, pm, D);
                        const uint s2 = stencil_value(prev, pmin, pmax, pm, D + 1);
                        const uint s3 = stencil_value(prev, pmin, pmax, pm, D + 2);
                        L0 = (ushort)(c0 + min(min((ushort)s1, p2),
                                               min((ushort)(s0 + P1), (ushort)(s2 + P1))));
                        L1 = (ushort)(c1 + min(min((ushort)s2, p2),
                                               min((ushort)(s1 + P1), (ushort)(s3 + P1))));
                    }
                    next[k] = L0;
                    next[k + 1] = L1;
                    local_min = min(local_min, (uint)min(L0, L1));
                    atomic_add(&sum_words[(base + k) / 2], (uint)L0 + (uint)L1 * 65536u);
                }
                nmin = d_min;
                nmax = d_min + n - 1;
            }
            min_values[sid][t] = local_min;
        }
        barrier(CLK_LOCAL_MEM_FENCE);
        if (s < c) {
            uint least = min_values[sid][0];
            for (int i = 1; i < 16; ++i) least = min(least, min_values[sid][i]);
            pm = least;
            pmin = nmin;
            pmax = nmax;
            o += (s & 1) ? do1 : do0;
        }
        barrier(CLK_LOCAL_MEM_FENCE);
    }
}
