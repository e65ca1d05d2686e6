// CUDA gray conversion kernels and their host entry points.
#include "gpu/cuda_kernels.h"
#include "gpu/work_size.h"

#include <cuda_runtime.h>

#include <climits>

namespace quarvel {
namespace gpu {
namespace {

template <class T>
struct Normalise;
template <>
struct Normalise<signed char> {
    __device__ static float apply(signed char v) { return float(v) / 127.0f; }
    __device__ static float quantise(float s) { return apply(static_cast<signed char>(__float2int_rz(s))); }
};
template <>
struct Normalise<short> {
    __device__ static float apply(short v) { return float(v) / 32767.0f; }
    __device__ static float quantise(float s) { return apply(static_cast<short>(__float2int_rz(s))); }
};
template <>
struct Normalise<int> {
    __device__ static float apply(int v) { return float(v) * 4.656612873077392578125e-10f; }
    __device__ static float quantise(float s) { return apply(__float2int_rz(s)); }
};
template <>
struct Normalise<unsigned char> {
    __device__ static float apply(unsigned char v) { return float(v) / 255.0f; }
    __device__ static float quantise(float s) {
        return apply(static_cast<unsigned char>(__float2uint_rz(s)));
    }
};
template <>
struct Normalise<unsigned short> {
    __device__ static float apply(unsigned short v) { return float(v) / 65535.0f; }
    __device__ static float quantise(float s) {
        return apply(static_cast<unsigned short>(__float2uint_rz(s)));
    }
};
template <>
struct Normalise<unsigned int> {
    __device__ static float apply(unsigned int v) { return float(v) * 2.3283064365386962890625e-10f; }
    __device__ static float quantise(float s) { return apply(__float2uint_rz(s)); }
};
template <>
struct Normalise<float> {
    __device__ static float apply(float v) { return v; }
    __device__ static float quantise(float s) { return s; }
};

}  // namespace

template <class S, class D>
__global__ void convert_single2gray(const S* src,
                                    long src_pitch,
                                    D* dst,
                                    long dst_pitch,
                                    unsigned long width,
                                    unsigned long height,
                                    int channels,
                                    int channel) {
    const int x = blockIdx.x * blockDim.x + threadIdx.x;
    const int y = blockIdx.y * blockDim.y + threadIdx.y;
    if (static_cast<unsigned long>(x) >= width || static_cast<unsigned long>(y) >= height) return;
    const S v = src[static_cast<long>(x * channels) + channel + y * src_pitch];
    dst[y * dst_pitch + x] = Normalise<S>::apply(v);
}

template <class S, class D>
__global__ void convert_rgb2gray(const S* src,
                                 int src_pitch,
                                 D* dst,
                                 int dst_pitch,
                                 int width,
                                 int height,
                                 int channels,
                                 int red,
                                 int green,
                                 int blue) {
    const int x = blockIdx.x * blockDim.x + threadIdx.x;
    const int y = blockIdx.y * blockDim.y + threadIdx.y;
    if (x >= width || y >= height) return;
    const int base = x * channels + y * src_pitch;
    const float p = __fmul_rn(float(src[base + green]), 0.71516f);
    const float q = __fmaf_rn(float(src[base + red]), 0.212671f, p);
    const float s = __fmaf_rn(float(src[base + blue]), 0.072169f, q);
    dst[y * dst_pitch + x] = Normalise<S>::quantise(s);
}

template <class S, class D>
void image_convert_single2gray(const S* src,
                               long src_pitch,
                               D* dst,
                               long dst_pitch,
                               unsigned long width,
                               unsigned long height,
                               int channels,
                               int channel,
                               CUstream_st* stream) {
    const ::dim3 block(32, 16, 1);
    const ::dim3 grid(divup(static_cast<std::uint32_t>(width), 32),
                      divup(static_cast<std::uint32_t>(height), 16),
                      1);
    convert_single2gray<S, D><<<grid, block, 0, stream>>>(
        src, src_pitch, dst, dst_pitch, width, height, channels, channel);
    cuda::checkKernel(stream, __LINE__);
}

template <class S, class D>
void image_convert_rgb2gray(const S* src,
                            long src_pitch,
                            D* dst,
                            long dst_pitch,
                            unsigned long width,
                            unsigned long height,
                            int channels,
                            int red,
                            int green,
                            int blue,
                            CUstream_st* stream) {
    const ::dim3 block(32, 16, 1);
    const ::dim3 grid(divup(static_cast<std::uint32_t>(width), 32),
                      divup(static_cast<std::uint32_t>(height), 16),
                      1);
    convert_rgb2gray<S, D><<<grid, block, 0, stream>>>(src,
                                                        static_cast<int>(src_pitch),
                                                        dst,
                                                        static_cast<int>(dst_pitch),
                                                        static_cast<int>(width),
                                                        static_cast<int>(height),
                                                        channels,
                                                        red,
                                                        green,
                                                        blue);
    cuda::checkKernel(stream, __LINE__);
}

template void image_convert_single2gray<float, float>(
    const float*, long, float*, long, unsigned long, unsigned long, int, int, CUstream_st*);
template void image_convert_rgb2gray<float, float>(
    const float*, long, float*, long, unsigned long, unsigned long, int, int, int, int, CUstream_st*);
template void image_convert_single2gray<unsigned int, float>(
    const unsigned int*, long, float*, long, unsigned long, unsigned long, int, int, CUstream_st*);
template void image_convert_rgb2gray<unsigned int, float>(
    const unsigned int*, long, float*, long, unsigned long, unsigned long, int, int, int, int, CUstream_st*);
template void image_convert_single2gray<unsigned short, float>(
    const unsigned short*, long, float*, long, unsigned long, unsigned long, int, int, CUstream_st*);
template void image_convert_rgb2gray<unsigned short, float>(
    const unsigned short*, long, float*, long, unsigned long, unsigned long, int, int, int, int, CUstream_st*);
template void image_convert_single2gray<unsigned char, float>(
    const unsigned char*, long, float*, long, unsigned long, unsigned long, int, int, CUstream_st*);
template void image_convert_rgb2gray<unsigned char, float>(
    const unsigned char*, long, float*, long, unsigned long, unsigned long, int, int, int, int, CUstream_st*);
template void image_convert_single2gray<int, float>(
    const int*, long, float*, long, unsigned long, unsigned long, int, int, CUstream_st*);
template void image_convert_rgb2gray<int, float>(
    const int*, long, float*, long, unsigned long, unsigned long, int, int, int, int, CUstream_st*);
template void image_convert_single2gray<short, float>(
    const short*, long, float*, long, unsigned long, unsigned long, int, int, CUstream_st*);
template void image_convert_rgb2gray<short, float>(
    const short*, long, float*, long, unsigned long, unsigned long, int, int, int, int, CUstream_st*);
template void image_convert_single2gray<signed char, float>(
    const signed char*, long, float*, long, unsigned long, unsigned long, int, int, CUstream_st*);
template void image_convert_rgb2gray<signed char, float>(
    const signed char*, long, float*, long, unsigned long, unsigned long, int, int, int, int, CUstream_st*);

}  // namespace gpu
}  // namespace quarvel
