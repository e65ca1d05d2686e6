// Census signatures: one bit per window position and channel, set when the window sample is
// below the centre sample of the same channel; samples outside the image count as 0. A 16 x 16
// work-group first copies its (16 + 2r)^2 tile into local memory. Words are planes of
// width * nrows words; one channel packs 32 positions per word, three channels 10 (30 bits).

#define CENSUS_KERNEL(T, CN, POSITIONS)                                                          \
    __kernel void census_c##CN##_##T(__global const T* src, __global uint* dst, int src_step,    \
                                     int width, int height, int radius, int lstep, int lheight,  \
                                     int col0, int crow0, int nrows, int wsize,                  \
                                     int globalWorkOffsetY, LOCAL_PARAM(T, ldata)) {             \
        LOCAL_BIND(T, ldata);                                                                    \
        const int lx = get_local_id(0);                                                          \
        const int ly = get_local_id(1);                                                          \
        const int group_x = col0 + get_group_id(0) * get_local_size(0);                          \
        const int group_y = globalWorkOffsetY + get_group_id(1) * get_local_size(1);             \
        const int sample0 = CN * (group_x - radius);                                             \
        for (int j = ly; j < lheight; j += get_local_size(1)) {                                  \
            const int row = group_y - radius + j;                                                \
            for (int i = lx; i < lstep; i += get_local_size(0)) {                                \
                const int column = sample0 + i;                                                  \
                T value = (T)0;                                                                  \
                if (row >= 0 && row < height && column >= 0 && column < CN * width)              \
                    value = src[row * src_step + column];                                        \
                ldata[j * lstep + i] = value;                                                    \
            }                                                                                    \
        }                                                                                        \
        barrier(CLK_LOCAL_MEM_FENCE);                                                            \
        const int gx = group_x + lx;                                                             \
        const int gy = group_y + ly;                                                             \
        if (gx >= width || gy < crow0 || gy >= crow0 + nrows) return;                            \
        T centre[CN];                                                                            \
        for (int c = 0; c < CN; ++c) centre[c] = ldata[(ly + radius) * lstep + CN * (lx + radius) + c]; \
        const int plane = width * nrows;                                                         \
        int out = (gy - crow0) * width + gx;                                                     \
        uint word = 0;                                                                           \
        int count = 0;                                                                           \
        for (int dy = 0; dy < wsize; ++dy) {                                                     \
            for (int dx = 0; dx < wsize; ++dx) {                                                 \
                for (int c = 0; c < CN; ++c) {                                                   \
                    const T v = ldata[(ly + dy) * lstep + CN * (lx + dx) + c];                   \
                    word = (word << 1) | (v < centre[c] ? 1u : 0u);                              \
                }                                                                                \
                if (++count == POSITIONS) {                                                      \
                    dst[out] = word;                                                             \
                    out += plane;                                                                \
                    word = 0;                                                                    \
                    count = 0;                                                                   \
                }                                                                                \
            }                                                                                    \
        }                                                                                        \
        if (count != 0) dst[out] = word;                                                         \
    }

CENSUS_KERNEL(uchar, 1, 32)
CENSUS_KERNEL(ushort, 1, 32)
CENSUS_KERNEL(uint, 1, 32)
CENSUS_KERNEL(float, 1, 32)
CENSUS_KERNEL(uchar, 3, 10)
CENSUS_KERNEL(ushort, 3, 10)
CENSUS_KERNEL(uint, 3, 10)
CENSUS_KERNEL(float, 3, 10)
