#pragma once

#include "gpu/shared_device_buffer.h"

struct CUstream_st;

namespace quarvel {
namespace cuda {

// After every launch: takes the thread's last CUDA error, then waits for the stream; either
// failure throws cuda_bad_alloc (out of memory) or cuda_exception with "Kernel failed: " + error
// text + " at line " + line.
void checkKernel(CUstream_st* stream, int line);

}  // namespace cuda

namespace gpu {

// Host entry points of the CUDA image kernels. They launch on the caller's stream and return
// when the kernel has finished (or throw through cuda::checkKernel). Pitches count elements.
// S is signed char, short, int, unsigned char, unsigned short, unsigned int or float; the
// destination type D is float.
template <class S, class D>
void image_convert_single2gray(const S* src,
                               long src_pitch,
                               D* dst,
                               long dst_pitch,
                               unsigned long width,
                               unsigned long height,
                               int channels,
                               int channel,
                               CUstream_st* stream);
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
                            CUstream_st* stream);

// Destination ceil(width / factor) x ceil(height / factor): the top-left sample of each block.
void image_downsample_32f_c1(const float* src,
                             long src_pitch,
                             float* dst,
                             long dst_pitch,
                             unsigned long width,
                             unsigned long height,
                             int factor,
                             CUstream_st* stream);
// Destination (2 width - 1) x (2 height - 1).
void image_upsample_32f_c1(const float* src,
                           long src_pitch,
                           float* dst,
                           long dst_pitch,
                           unsigned long width,
                           unsigned long height,
                           CUstream_st* stream);
// Row pass into `temp`, then column pass into dst; tap counts 1 to 32, anchor (n - 1) / 2.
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
                       CUstream_st* stream);
// Block means of factor x factor blocks, per channel; sizes are the destination's.
template <class T>
void image_downscale(const T* src,
                     int src_pitch,
                     T* dst,
                     int dst_pitch,
                     int dst_width,
                     int dst_height,
                     int channels,
                     int factor,
                     CUstream_st* stream);

}  // namespace gpu
}  // namespace quarvel
