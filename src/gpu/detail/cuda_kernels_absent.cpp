#include "gpu/cuda_kernels.h"
#include "gpu/gpu_exception.h"

namespace quarvel {
namespace gpu {
namespace {

// Without the CUDA toolkit no CUDA context can ever become active, so these are unreachable;
// they fail loudly if that ever changes.
[[noreturn]] void absent() {
    throw cuda::cuda_exception("CUDA kernels are not part of this build");
}

}  // namespace

template <class S, class D>
void image_convert_single2gray(
    const S*, long, D*, long, unsigned long, unsigned long, int, int, CUstream_st*) {
    absent();
}

template <class S, class D>
void image_convert_rgb2gray(
    const S*, long, D*, long, unsigned long, unsigned long, int, int, int, int, CUstream_st*) {
    absent();
}

void image_downsample_32f_c1(
    const float*, long, float*, long, unsigned long, unsigned long, int, CUstream_st*) {
    absent();
}

void image_upsample_32f_c1(
    const float*, long, float*, long, unsigned long, unsigned long, CUstream_st*) {
    absent();
}

void filter_sep_32f_c1(const float*,
                       long,
                       float*,
                       long,
                       unsigned long,
                       unsigned long,
                       const float*,
                       int,
                       const float*,
                       int,
                       shared_device_buffer_typed<float>&,
                       CUstream_st*) {
    absent();
}

template <class T>
void image_downscale(const T*, int, T*, int, int, int, int, int, CUstream_st*) {
    absent();
}

template void image_convert_single2gray<signed char, float>(
    const signed char*, long, float*, long, unsigned long, unsigned long, int, int, CUstream_st*);
template void image_convert_single2gray<unsigned char, float>(
    const unsigned char*, long, float*, long, unsigned long, unsigned long, int, int, CUstream_st*);
template void image_convert_single2gray<short, float>(
    const short*, long, float*, long, unsigned long, unsigned long, int, int, CUstream_st*);
template void image_convert_single2gray<unsigned short, float>(const unsigned short*,
                                                               long,
                                                               float*,
                                                               long,
                                                               unsigned long,
                                                               unsigned long,
                                                               int,
                                                               int,
                                                               CUstream_st*);
template void image_convert_single2gray<int, float>(
    const int*, long, float*, long, unsigned long, unsigned long, int, int, CUstream_st*);
template void image_convert_single2gray<unsigned int, float>(
    const unsigned int*, long, float*, long, unsigned long, unsigned long, int, int, CUstream_st*);
template void image_convert_single2gray<float, float>(
    const float*, long, float*, long, unsigned long, unsigned long, int, int, CUstream_st*);
template void image_convert_rgb2gray<signed char, float>(const signed char*,
                                                         long,
                                                         float*,
                                                         long,
                                                         unsigned long,
                                                         unsigned long,
                                                         int,
                                                         int,
                                                         int,
                                                         int,
                                                         CUstream_st*);
template void image_convert_rgb2gray<unsigned char, float>(const unsigned char*,
                                                           long,
                                                           float*,
                                                           long,
                                                           unsigned long,
                                                           unsigned long,
                                                           int,
                                                           int,
                                                           int,
                                                           int,
                                                           CUstream_st*);
template void image_convert_rgb2gray<short, float>(const short*,
                                                   long,
                                                   float*,
                                                   long,
                                                   unsigned long,
                                                   unsigned long,
                                                   int,
                                                   int,
                                                   int,
                                                   int,
                                                   CUstream_st*);
template void image_convert_rgb2gray<unsigned short, float>(const unsigned short*,
                                                            long,
                                                            float*,
                                                            long,
                                                            unsigned long,
                                                            unsigned long,
                                                            int,
                                                            int,
                                                            int,
                                                            int,
                                                            CUstream_st*);
template void image_convert_rgb2gray<int, float>(
    const int*, long, float*, long, unsigned long, unsigned long, int, int, int, int, CUstream_st*);
template void image_convert_rgb2gray<unsigned int, float>(const unsigned int*,
                                                          long,
                                                          float*,
                                                          long,
                                                          unsigned long,
                                                          unsigned long,
                                                          int,
                                                          int,
                                                          int,
                                                          int,
                                                          CUstream_st*);
template void image_convert_rgb2gray<float, float>(const float*,
                                                   long,
                                                   float*,
                                                   long,
                                                   unsigned long,
                                                   unsigned long,
                                                   int,
                                                   int,
                                                   int,
                                                   int,
                                                   CUstream_st*);
template void image_downscale<signed char>(
    const signed char*, int, signed char*, int, int, int, int, int, CUstream_st*);
template void image_downscale<unsigned char>(
    const unsigned char*, int, unsigned char*, int, int, int, int, int, CUstream_st*);
template void image_downscale<short>(
    const short*, int, short*, int, int, int, int, int, CUstream_st*);
template void image_downscale<unsigned short>(
    const unsigned short*, int, unsigned short*, int, int, int, int, int, CUstream_st*);
template void image_downscale<int>(const int*, int, int*, int, int, int, int, int, CUstream_st*);
template void image_downscale<unsigned int>(
    const unsigned int*, int, unsigned int*, int, int, int, int, int, CUstream_st*);
template void image_downscale<float>(
    const float*, int, float*, int, int, int, int, int, CUstream_st*);

}  // namespace gpu
}  // namespace quarvel
