// Transposes `slices` matrices of 16-bit elements packed two to a word. Each work item moves a
// 2 x 2 block through two local tiles of 16 rows of 17 words (the 17th word keeps the columns
// of a tile in different memory banks).
__kernel void transpose(__global const uint* data0, int step0, __global uint* data1, int step1,
                        int width, int height, int slices) {
    __local uint A[16 * 17];
    __local uint B[16 * 17];
    const int lx = get_local_id(0);
    const int ly = get_local_id(1);
    const int gx = get_group_id(0);
    const int gy = get_group_id(1);
    for (int s = 0; s < slices; ++s) {
        const int r = 32 * gx + 2 * ly;
        const int w = 16 * gy + lx;
        if (r < width) A[ly * 17 + lx] = data0[r * step0 + w];
        if (r + 1 < width) B[ly * 17 + lx] = data0[(r + 1) * step0 + w];
        barrier(CLK_LOCAL_MEM_FENCE);
        const uint a = A[lx * 17 + ly];
        const uint b = B[lx * 17 + ly];
        const int q = 2 * (16 * gy + ly);
        const int v = 16 * gx + lx;
        if (q < height) data1[q * step1 + v] = (a & 0xFFFFu) | (b << 16);
        if (q + 1 < height) data1[(q + 1) * step1 + v] = (a >> 16) | (b & 0xFFFF0000u);
        barrier(CLK_LOCAL_MEM_FENCE);
        data0 += width * step0;
        data1 += height * step1;
    }
}
