// Shared pieces of the stereo program: the 5 x 5 Gaussian of the pyramid and the texture filter,
// the population count, and the 16-bit transpose. The program is one source made of the files
// of this folder, so every kernel family sees these definitions.

#pragma OPENCL FP_CONTRACT OFF

#define INVALID_DISPARITY 3.4028235e38f

// exp(-(dx^2 + dy^2) / (2 * 1.225^2)) normalised over the 25 taps, row-major by (dy, dx).
__constant float gaussian_kernel[25] = {
    0.00793525f, 0.02156126f, 0.03008699f, 0.02156126f, 0.00793525f,
    0.02156126f, 0.05858519f, 0.08175087f, 0.05858519f, 0.02156126f,
    0.03008699f, 0.08175087f, 0.11407668f, 0.08175087f, 0.03008699f,
    0.02156126f, 0.05858519f, 0.08175087f, 0.05858519f, 0.02156126f,
    0.00793525f, 0.02156126f, 0.03008699f, 0.02156126f, 0.00793525f};

#define gaussian_kernel_5x5 gaussian_kernel

// Set bits of a word: pair, nibble and byte sums, the last one through a 24-bit multiply.
inline uint popcnt32(uint v) {
    v = v - ((v >> 1) & 0x55555555u);
    v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
    v = (v + (v >> 4)) & 0x0F0F0F0Fu;
    return ((mul24(v & 0xFFFFFFu, 0x010101u) >> 16) & 0xFFu) + (v >> 24);
}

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
