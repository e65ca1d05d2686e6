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
inline float p2_scale_uchar() { return 0.25f; }
inline float p2_scale_ushort() { return 1.0f / 1024.0f; }
inline float p2_scale_uint() { return 1.0f / 67108864.0f; }
inline float p2_scale_float() { return 64.0f; }
inline uint p2_divide_uchar(int P2, uint g) { return (uint)max(P2, 0) / g; }
inline uint p2_divide_ushort(int P2, uint g) { return (uint)max(P2, 0) / g; }
inline uint p2_divide_uint(int P2, uint g) { return (uint)max(P2, 0) / g; }
inline uint p2_divide_float(int P2, uint g) { return convert_uint_rtz((float)max(P2, 0) / (float)g); }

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

// Full volumes of 64 disparities: 32 work items per path, each owning disparities t and t + 32.
// A path row holds 72 16-bit values: the sentinel 32767 at 3, the path costs at 4 ... 67 and
// the sentinel again at 68. W is the device's SIMD width: with W >= 32 the 32 items of a path
// run in lock-step and need no barriers; narrower devices synchronise at every hand-over.
#define SYNC_IF(cond) \
    if (cond) barrier(CLK_LOCAL_MEM_FENCE)

#define AGGREGATE64_KERNEL(W)                                                                    \
    __kernel void aggregate64_##W(__global const uint* dsi, __global uint* sum,                  \
                                  __global const uint* P2, __global const int* paths, int P1) {  \
        __local uint LL[2][36];                                                                  \
        const int t = get_local_id(0);                                                           \
        const int ly = get_local_id(1);                                                          \
        const int path = get_global_id(1);                                                       \
        volatile __local ushort* row = (volatile __local ushort*)LL[ly];                         \
        volatile __local uint* words = (volatile __local uint*)LL[ly] + 2;                       \
        int o = paths[path * 5 + 0];                                                             \
        const int c = paths[path * 5 + 1];                                                       \
        const int do0 = paths[path * 5 + 2];                                                     \
        const int do1 = paths[path * 5 + 3];                                                     \
        const int o_offset = paths[path * 5 + 4];                                                \
        row[4 + t] = 0;                                                                          \
        row[36 + t] = 0;                                                                         \
        if (t == 0) {                                                                            \
            row[3] = 32767;                                                                      \
            row[68] = 32767;                                                                     \
        }                                                                                        \
        for (int i = 0; i < c; ++i) {                                                            \
            SYNC_IF(W < 32);                                                                     \
            const int a0 = row[4 + t];                                                           \
            const int a1 = row[36 + t];                                                          \
            const int v0 = min(a0, min((int)row[3 + t], (int)row[5 + t]) + P1);                  \
            const int v1 = min(a1, min((int)row[35 + t], (int)row[37 + t]) + P1);                \
            SYNC_IF(W < 32);                                                                     \
            row[4 + t] = (ushort)min(a0, a1);                                                    \
            SYNC_IF(W < 32);                                                                     \
            for (int k = 16; k >= 1; k >>= 1) {                                                  \
                SYNC_IF(k >= W && W < 32);                                                       \
                if (t < k) row[4 + t] = min(row[4 + t], row[4 + t + k]);                         \
            }                                                                                    \
            SYNC_IF(W < 32);                                                                     \
            const int m = row[4];                                                                \
            const int p2 = (int)P2[o + o_offset];                                                \
            SYNC_IF(W < 32);                                                                     \
            row[4 + t] = (ushort)min(v0 - m, p2);                                                \
            row[36 + t] = (ushort)min(v1 - m, p2);                                               \
            SYNC_IF(W < 32);                                                                     \
            const uint value = words[t] + dsi[o * 32 + t];                                       \
            words[t] = value;                                                                    \
            atomic_add(&sum[o * 32 + t], value);                                                 \
            o += (i & 1) ? do1 : do0;                                                            \
        }                                                                                        \
    }

AGGREGATE64_KERNEL(1)
AGGREGATE64_KERNEL(8)
AGGREGATE64_KERNEL(16)
AGGREGATE64_KERNEL(32)
AGGREGATE64_KERNEL(64)

// Compact volumes: every pixel has its own band of at most 64 disparities (an even count, so
// every band starts on a 32-bit boundary). Four paths share a work-group, 16 items per path,
// and each path keeps its previous and new rows in two alternating local rows. A band that
// does not overlap the previous pixel's reads the previous values clamped to its ends.
inline uint stencil_value(__local const ushort* prev, int pmin, int pmax, uint pm, int D) {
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
            __local const ushort* prev = stencils[sid][s & 1];
            __local ushort* next = stencils[sid][(s & 1) ^ 1];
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
