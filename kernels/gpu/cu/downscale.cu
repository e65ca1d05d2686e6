// CUDA form of the pyramid downscale.
// The device code is the OpenCL C text of the same kernels, compiled as CUDA (opencl_c.cuh), so
// both backends run one algorithm; the wrappers give each launch its fixed check line.
#include "gpu/cu/launch.cuh"
#include "stereo/gpu/cuda_stereo_kernels.h"

// clang-format off
// The OpenCL part comes last among the includes and keeps its order: common.cl first.
#include "gpu/cu/opencl_c.cuh"

namespace quarvel {
namespace cuda {
namespace device {
namespace {
using namespace ::quarvel::opencl_c;
#include "stereo/common.cl"
#include "stereo/downscale.cl"
}  // namespace
}  // namespace device
}  // namespace cuda
}  // namespace quarvel

#include "gpu/cu/opencl_c_end.cuh"
// clang-format on

namespace quarvel {
namespace cuda {

void cuda_downscale_c1(const gpu::WorkSize& ws,
                       const unsigned char* src,
                       unsigned char* dst,
                       int src_width,
                       int src_height,
                       int width,
                       int height,
                       int col0,
                       CUstream_st* stream) {
    launchStereoKernel(device::downscale_c1_uchar,
                       ws,
                       0,
                       stream,
                       92,
                       src,
                       dst,
                       src_width,
                       src_height,
                       width,
                       height,
                       col0);
}

void cuda_downscale_c3(const gpu::WorkSize& ws,
                       const unsigned char* src,
                       unsigned char* dst,
                       int src_width,
                       int src_height,
                       int width,
                       int height,
                       int col0,
                       CUstream_st* stream) {
    launchStereoKernel(device::downscale_c3_uchar,
                       ws,
                       0,
                       stream,
                       98,
                       src,
                       dst,
                       src_width,
                       src_height,
                       width,
                       height,
                       col0);
}

void cuda_downscale_c1(const gpu::WorkSize& ws,
                       const unsigned short* src,
                       unsigned short* dst,
                       int src_width,
                       int src_height,
                       int width,
                       int height,
                       int col0,
                       CUstream_st* stream) {
    launchStereoKernel(device::downscale_c1_ushort,
                       ws,
                       0,
                       stream,
                       92,
                       src,
                       dst,
                       src_width,
                       src_height,
                       width,
                       height,
                       col0);
}

void cuda_downscale_c3(const gpu::WorkSize& ws,
                       const unsigned short* src,
                       unsigned short* dst,
                       int src_width,
                       int src_height,
                       int width,
                       int height,
                       int col0,
                       CUstream_st* stream) {
    launchStereoKernel(device::downscale_c3_ushort,
                       ws,
                       0,
                       stream,
                       98,
                       src,
                       dst,
                       src_width,
                       src_height,
                       width,
                       height,
                       col0);
}

void cuda_downscale_c1(const gpu::WorkSize& ws,
                       const unsigned int* src,
                       unsigned int* dst,
                       int src_width,
                       int src_height,
                       int width,
                       int height,
                       int col0,
                       CUstream_st* stream) {
    launchStereoKernel(device::downscale_c1_uint,
                       ws,
                       0,
                       stream,
                       92,
                       src,
                       dst,
                       src_width,
                       src_height,
                       width,
                       height,
                       col0);
}

void cuda_downscale_c3(const gpu::WorkSize& ws,
                       const unsigned int* src,
                       unsigned int* dst,
                       int src_width,
                       int src_height,
                       int width,
                       int height,
                       int col0,
                       CUstream_st* stream) {
    launchStereoKernel(device::downscale_c3_uint,
                       ws,
                       0,
                       stream,
                       98,
                       src,
                       dst,
                       src_width,
                       src_height,
                       width,
                       height,
                       col0);
}

void cuda_downscale_c1(const gpu::WorkSize& ws,
                       const float* src,
                       float* dst,
                       int src_width,
                       int src_height,
                       int width,
                       int height,
                       int col0,
                       CUstream_st* stream) {
    launchStereoKernel(device::downscale_c1_float,
                       ws,
                       0,
                       stream,
                       92,
                       src,
                       dst,
                       src_width,
                       src_height,
                       width,
                       height,
                       col0);
}

void cuda_downscale_c3(const gpu::WorkSize& ws,
                       const float* src,
                       float* dst,
                       int src_width,
                       int src_height,
                       int width,
                       int height,
                       int col0,
                       CUstream_st* stream) {
    launchStereoKernel(device::downscale_c3_float,
                       ws,
                       0,
                       stream,
                       98,
                       src,
                       dst,
                       src_width,
                       src_height,
                       width,
                       height,
                       col0);
}

}  // namespace cuda
}  // namespace quarvel
