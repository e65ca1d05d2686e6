// CUDA resampling, separable filter and typed downscale kernels with their host entry points.
#include "gpu/cuda_kernels.h"
#include "gpu/work_size.h"
#include "gpu/launch_checks.h"

#include <cuda_runtime.h>

#include <cstdint>

namespace quarvel {
namespace gpu {

__global__ void downsample_c1(const float* src,
                              long src_pitch,
                              float* dst,
                              long dst_pitch,
                              unsigned long dst_width,
                              unsigned long dst_height,
                              int factor) {
    const int x = blockIdx.x * blockDim.x + threadIdx.x;
    const int y = blockIdx.y * blockDim.y + threadIdx.y;
    if (static_cast<unsigned long>(x) >= dst_width || static_cast<unsigned long>(y) >= dst_height) {
        return;
    }
    dst[y * dst_pitch + x] = src[(y * factor) * src_pitch + x * factor];
}

__global__ void upsample_c1(const float* src,
                            long src_pitch,
                            float* dst,
                            long dst_pitch,
                            unsigned long width,
                            unsigned long height) {
    const long x = blockIdx.x * blockDim.x + threadIdx.x;
    const long y = blockIdx.y * blockDim.y + threadIdx.y;
    const long w = static_cast<long>(width);
    const long h = static_cast<long>(height);
    if (x >= w || y >= h) return;
    const float a = src[y * src_pitch + x];
    dst[2 * y * dst_pitch + 2 * x] = a;
    if (y + 1 < h) dst[(2 * y + 1) * dst_pitch + 2 * x] = (a + src[(y + 1) * src_pitch + x]) * 0.5f;
    if (x + 1 < w) dst[2 * y * dst_pitch + 2 * x + 1] = (a + src[y * src_pitch + x + 1]) * 0.5f;
    if (x + 1 < w && y + 1 < h) {
        dst[(2 * y + 1) * dst_pitch + 2 * x + 1] =
            (((a + src[y * src_pitch + x + 1]) + src[(y + 1) * src_pitch + x]) +
             src[(y + 1) * src_pitch + x + 1]) *
            0.25f;
    }
}

// A block of 32 x 8 threads covers 128 columns of 8 rows, four outputs per thread; a row beyond
// the image works on the last row and writes the same values there again.
template <int N>
__global__ void linearRowFilter(const float* src,
                                int src_pitch,
                                float* dst,
                                int dst_pitch,
                                int width,
                                int height,
                                const float* taps,
                                int anchor) {
    const int y = min(static_cast<int>(blockIdx.y * blockDim.y + threadIdx.y), height - 1);
    const int x0 = blockIdx.x * 128 + threadIdx.x;
    const float* s = src + y * src_pitch;
    for (int j = 0; j < 4; ++j) {
        const int x = x0 + 32 * j;
        if (x >= width) break;
        float sum = 0.0f;
#pragma unroll
        for (int k = 0; k < N; ++k) {
            const int xi = min(max(x - anchor + k, 0), width - 1);
            sum = __fmaf_rn(s[xi], taps[k], sum);
        }
        dst[y * dst_pitch + x] = sum;
    }
}

// A block of 16 x 16 threads covers 16 columns of 64 rows, four outputs per thread.
template <int N>
__global__ void linearColumnFilter(const float* src,
                                   int src_pitch,
                                   float* dst,
                                   int dst_pitch,
                                   int width,
                                   int height,
                                   const float* taps,
                                   int anchor) {
    const int x = min(static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x), width - 1);
    const int y0 = blockIdx.y * 64 + threadIdx.y;
    for (int j = 0; j < 4; ++j) {
        const int y = y0 + 16 * j;
        if (y >= height) break;
        float sum = 0.0f;
#pragma unroll
        for (int k = 0; k < N; ++k) {
            const int yi = min(max(y - anchor + k, 0), height - 1);
            sum = __fmaf_rn(src[yi * src_pitch + x], taps[k], sum);
        }
        dst[y * dst_pitch + x] = sum;
    }
}

template <class T>
__device__ T fromMean(float v) {
    return static_cast<T>(v);
}
template <>
__device__ float fromMean<float>(float v) {
    return v;
}

template <class T>
__global__ void d_image_downscale(const T* src,
                                  int src_pitch,
                                  T* dst,
                                  int dst_pitch,
                                  int dst_width,
                                  int dst_height,
                                  int channels,
                                  int factor) {
    const int x = blockIdx.x * blockDim.x + threadIdx.x;
    const int y = blockIdx.y * blockDim.y + threadIdx.y;
    if (x >= dst_width || y >= dst_height || channels <= 0) return;
    const float area = static_cast<float>(factor * factor);
    for (int c = 0; c < channels; ++c) {
        float s = 0.0f;
        for (int i = 0; i < factor; ++i) {
            for (int j = 0; j < factor; ++j) {
                s += static_cast<float>(
                    src[(y * factor + j) * src_pitch + (x * factor + i) * channels + c]);
            }
        }
        dst[y * dst_pitch + x * channels + c] = fromMean<T>(__fdiv_rn(s, area));
    }
}

namespace {

using FilterLauncher = void (*)(const float*, int, float*, int, int, int, const float*, int, CUstream_st*);

template <int N>
void linearRowCaller(const float* src,
                     int src_pitch,
                     float* dst,
                     int dst_pitch,
                     int width,
                     int height,
                     const float* taps,
                     int anchor,
                     CUstream_st* stream) {
    const ::dim3 block(32, 8, 1);
    const ::dim3 grid(divup(static_cast<std::uint32_t>(width), 128),
                      divup(static_cast<std::uint32_t>(height), 8),
                      1);
    linearRowFilter<N><<<grid, block, 0, stream>>>(src, src_pitch, dst, dst_pitch, width, height, taps, anchor);
    cuda::checkKernel(stream, __LINE__);
}

template <int N>
void linearColumnCaller(const float* src,
                        int src_pitch,
                        float* dst,
                        int dst_pitch,
                        int width,
                        int height,
                        const float* taps,
                        int anchor,
                        CUstream_st* stream) {
    const ::dim3 block(16, 16, 1);
    const ::dim3 grid(divup(static_cast<std::uint32_t>(width), 16),
                      divup(static_cast<std::uint32_t>(height), 64),
                      1);
    linearColumnFilter<N><<<grid, block, 0, stream>>>(src, src_pitch, dst, dst_pitch, width, height, taps, anchor);
    cuda::checkKernel(stream, __LINE__);
}


const FilterLauncher kRowCallers[33] = {
    nullptr,
    linearRowCaller<1>, linearRowCaller<2>, linearRowCaller<3>, linearRowCaller<4>,
    linearRowCaller<5>, linearRowCaller<6>, linearRowCaller<7>, linearRowCaller<8>,
    linearRowCaller<9>, linearRowCaller<10>, linearRowCaller<11>, linearRowCaller<12>,
    linearRowCaller<13>, linearRowCaller<14>, linearRowCaller<15>, linearRowCaller<16>,
    linearRowCaller<17>, linearRowCaller<18>, linearRowCaller<19>, linearRowCaller<20>,
    linearRowCaller<21>, linearRowCaller<22>, linearRowCaller<23>, linearRowCaller<24>,
    linearRowCaller<25>, linearRowCaller<26>, linearRowCaller<27>, linearRowCaller<28>,
    linearRowCaller<29>, linearRowCaller<30>, linearRowCaller<31>, linearRowCaller<32>};

const FilterLauncher kColumnCallers[33] = {
    nullptr,
    linearColumnCaller<1>, linearColumnCaller<2>, linearColumnCaller<3>, linearColumnCaller<4>,
    linearColumnCaller<5>, linearColumnCaller<6>, linearColumnCaller<7>, linearColumnCaller<8>,
    linearColumnCaller<9>, linearColumnCaller<10>, linearColumnCaller<11>, linearColumnCaller<12>,
    linearColumnCaller<13>, linearColumnCaller<14>, linearColumnCaller<15>, linearColumnCaller<16>,
    linearColumnCaller<17>, linearColumnCaller<18>, linearColumnCaller<19>, linearColumnCaller<20>,
    linearColumnCaller<21>, linearColumnCaller<22>, linearColumnCaller<23>, linearColumnCaller<24>,
    linearColumnCaller<25>, linearColumnCaller<26>, linearColumnCaller<27>, linearColumnCaller<28>,
    linearColumnCaller<29>, linearColumnCaller<30>, linearColumnCaller<31>, linearColumnCaller<32>};

}  // namespace

void image_downsample_32f_c1(const float* src,
                             long src_pitch,
                             float* dst,
                             long dst_pitch,
                             unsigned long width,
                             unsigned long height,
                             int factor,
                             CUstream_st* stream) {
    checkFactor(factor);
    if (width == 0 || height == 0) return;
    checkIndexRange(height, static_cast<size_t>(src_pitch), width);
    const unsigned long f = static_cast<unsigned long>(static_cast<long>(factor));
    const unsigned long dst_width = (width + f - 1) / f;
    const unsigned long dst_height = (height + f - 1) / f;
    const ::dim3 block(32, 16, 1);
    const ::dim3 grid(divup(static_cast<std::uint32_t>(dst_width), 32),
                      divup(static_cast<std::uint32_t>(dst_height), 16),
                      1);
    downsample_c1<<<grid, block, 0, stream>>>(src, src_pitch, dst, dst_pitch, dst_width, dst_height, factor);
    cuda::checkKernel(stream, __LINE__);
}

void image_upsample_32f_c1(const float* src,
                           long src_pitch,
                           float* dst,
                           long dst_pitch,
                           unsigned long width,
                           unsigned long height,
                           CUstream_st* stream) {
    if (width == 0 || height == 0) return;
    const ::dim3 block(32, 16, 1);
    const ::dim3 grid(divup(static_cast<std::uint32_t>(width), 32),
                      divup(static_cast<std::uint32_t>(height), 16),
                      1);
    upsample_c1<<<grid, block, 0, stream>>>(src, src_pitch, dst, dst_pitch, width, height);
    cuda::checkKernel(stream, __LINE__);
}

void filter_sep_32f_c1(const float* src,
                       long src_pitch,
                       float* dst,
                       long dst_pitch,
                       unsigned long width,
                       unsigned long height,
                       const float* row_taps,
                       int row_count,
                       const float* column_taps,
                       int column_count,
                       shared_device_buffer_typed<float>& temp,
                       CUstream_st* stream) {
    checkTapCount(row_count);
    checkTapCount(column_count);
    if (width == 0 || height == 0) return;
    checkIndexRange(height, static_cast<size_t>(src_pitch), width);
    checkIndexRange(height, static_cast<size_t>(dst_pitch), width);
    checkIndexRange(height, width, width);
    temp.reserve(width * height, 1.1f);
    const int w = static_cast<int>(width);
    const int h = static_cast<int>(height);
    kRowCallers[row_count](src, static_cast<int>(src_pitch), temp.ptr(), w, w, h, row_taps, (row_count - 1) / 2, stream);
    kColumnCallers[column_count](temp.ptr(), w, dst, static_cast<int>(dst_pitch), w, h, column_taps, (column_count - 1) / 2, stream);
}

template <class T>
void image_downscale(const T* src,
                     int src_pitch,
                     T* dst,
                     int dst_pitch,
                     int dst_width,
                     int dst_height,
                     int channels,
                     int factor,
                     CUstream_st* stream) {
    checkFactor(factor);
    if (dst_width <= 0 || dst_height <= 0) return;
    const ::dim3 block(32, 16, 1);
    const ::dim3 grid(divup(static_cast<std::uint32_t>(dst_width), 32),
                      divup(static_cast<std::uint32_t>(dst_height), 16),
                      1);
    d_image_downscale<T><<<grid, block, 0, stream>>>(src, src_pitch, dst, dst_pitch, dst_width, dst_height, channels, factor);
    cuda::checkKernel(stream, __LINE__);
}

template void image_downscale<float>(const float*, int, float*, int, int, int, int, int, CUstream_st*);
template void image_downscale<unsigned int>(const unsigned int*, int, unsigned int*, int, int, int, int, int, CUstream_st*);
template void image_downscale<unsigned short>(const unsigned short*, int, unsigned short*, int, int, int, int, int, CUstream_st*);
template void image_downscale<unsigned char>(const unsigned char*, int, unsigned char*, int, int, int, int, int, CUstream_st*);
template void image_downscale<int>(const int*, int, int*, int, int, int, int, int, CUstream_st*);
template void image_downscale<short>(const short*, int, short*, int, int, int, int, int, CUstream_st*);
template void image_downscale<signed char>(const signed char*, int, signed char*, int, int, int, int, int, CUstream_st*);

}  // namespace gpu
}  // namespace quarvel
