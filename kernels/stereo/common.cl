// Shared pieces of the stereo program: the 5 x 5 Gaussian of the pyramid and the texture filter
// and the population count. The program is one source made of the files of this folder, so
// every kernel family sees these definitions.
//
// The same files are compiled as CUDA: kernels/gpu/cu/opencl_c.cuh maps the OpenCL built-ins
// used here onto CUDA, so both backends run one text of every kernel. The few constructs that
// differ between the languages go through the macros below (the CUDA header defines its own).

#ifdef __OPENCL_VERSION__
#pragma OPENCL FP_CONTRACT OFF
// A helper function of the device code.
#define STEREO_FN inline
// The address space of a pointer into work-group memory.
#define LOCAL_MEM __local
// Work-group memory sized at launch: a kernel parameter here, dynamic shared memory in CUDA,
// where the parameter carries the byte count instead and LOCAL_BIND names the memory.
#define LOCAL_PARAM(T, name) __local T* name
#define LOCAL_BIND(T, name)
#define make_float4(a, b, c, d) ((float4)(a, b, c, d))
#endif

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
STEREO_FN uint popcnt32(uint v) {
    v = v - ((v >> 1) & 0x55555555u);
    v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
    v = (v + (v >> 4)) & 0x0F0F0F0Fu;
    return ((mul24(v & 0xFFFFFFu, 0x010101u) >> 16) & 0xFFu) + (v >> 24);
}
