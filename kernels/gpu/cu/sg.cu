// CUDA form of the semi-global aggregation.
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
#include "stereo/sg.cl"
}  // namespace
}  // namespace device
}  // namespace cuda
}  // namespace quarvel

#include "gpu/cu/opencl_c_end.cuh"
// clang-format on

namespace quarvel {
namespace cuda {

void cuda_smooth(const gpu::WorkSize& ws,
                 const unsigned char* im,
                 unsigned int* costs,
                 int width,
                 int height,
                 int P1,
                 int P2,
                 int di0,
                 int di1,
                 int dj0,
                 int dj1,
                 int bi,
                 int bj,
                 int im_offs,
                 int im_step,
                 int costs_offs,
                 int cn,
                 CUstream_st* stream) {
    launchStereoKernel(device::smooth_uchar,
                       ws,
                       0,
                       stream,
                       769,
                       im,
                       costs,
                       width,
                       height,
                       P1,
                       P2,
                       di0,
                       di1,
                       dj0,
                       dj1,
                       bi,
                       bj,
                       im_offs,
                       im_step,
                       costs_offs,
                       cn);
}

void cuda_smooth(const gpu::WorkSize& ws,
                 const unsigned short* im,
                 unsigned int* costs,
                 int width,
                 int height,
                 int P1,
                 int P2,
                 int di0,
                 int di1,
                 int dj0,
                 int dj1,
                 int bi,
                 int bj,
                 int im_offs,
                 int im_step,
                 int costs_offs,
                 int cn,
                 CUstream_st* stream) {
    launchStereoKernel(device::smooth_ushort,
                       ws,
                       0,
                       stream,
                       769,
                       im,
                       costs,
                       width,
                       height,
                       P1,
                       P2,
                       di0,
                       di1,
                       dj0,
                       dj1,
                       bi,
                       bj,
                       im_offs,
                       im_step,
                       costs_offs,
                       cn);
}

void cuda_smooth(const gpu::WorkSize& ws,
                 const unsigned int* im,
                 unsigned int* costs,
                 int width,
                 int height,
                 int P1,
                 int P2,
                 int di0,
                 int di1,
                 int dj0,
                 int dj1,
                 int bi,
                 int bj,
                 int im_offs,
                 int im_step,
                 int costs_offs,
                 int cn,
                 CUstream_st* stream) {
    launchStereoKernel(device::smooth_uint,
                       ws,
                       0,
                       stream,
                       769,
                       im,
                       costs,
                       width,
                       height,
                       P1,
                       P2,
                       di0,
                       di1,
                       dj0,
                       dj1,
                       bi,
                       bj,
                       im_offs,
                       im_step,
                       costs_offs,
                       cn);
}

void cuda_smooth(const gpu::WorkSize& ws,
                 const float* im,
                 unsigned int* costs,
                 int width,
                 int height,
                 int P1,
                 int P2,
                 int di0,
                 int di1,
                 int dj0,
                 int dj1,
                 int bi,
                 int bj,
                 int im_offs,
                 int im_step,
                 int costs_offs,
                 int cn,
                 CUstream_st* stream) {
    launchStereoKernel(device::smooth_float,
                       ws,
                       0,
                       stream,
                       769,
                       im,
                       costs,
                       width,
                       height,
                       P1,
                       P2,
                       di0,
                       di1,
                       dj0,
                       dj1,
                       bi,
                       bj,
                       im_offs,
                       im_step,
                       costs_offs,
                       cn);
}

// The CUDA launches use the variants that synchronise the work-group at every hand-over (the
// OpenCL variant for devices of SIMD width 1): warps of current GPUs no longer run in lock-step,
// which the wider variants rely on.
void cuda_aggregate64(const gpu::WorkSize& ws,
                      const unsigned int* dsi,
                      unsigned int* sum,
                      const unsigned int* P2,
                      const int* paths,
                      int P1,
                      CUstream_st* stream) {
    launchStereoKernel(device::aggregate64_1, ws, 0, stream, 774, dsi, sum, P2, paths, P1);
}

void cuda_aggregate128(const gpu::WorkSize& ws,
                       const unsigned int* dsi,
                       unsigned int* sum,
                       const unsigned int* P2,
                       const int* paths,
                       int P1,
                       CUstream_st* stream) {
    launchStereoKernel(device::aggregate128_1, ws, 0, stream, 779, dsi, sum, P2, paths, P1);
}

void cuda_aggregate192(const gpu::WorkSize& ws,
                       const unsigned int* dsi,
                       unsigned int* sum,
                       const unsigned int* P2,
                       const int* paths,
                       int P1,
                       CUstream_st* stream) {
    launchStereoKernel(device::aggregate192_1, ws, 0, stream, 784, dsi, sum, P2, paths, P1);
}

void cuda_aggregate256(const gpu::WorkSize& ws,
                       const unsigned int* dsi,
                       unsigned int* sum,
                       const unsigned int* P2,
                       const int* paths,
                       int P1,
                       CUstream_st* stream) {
    launchStereoKernel(device::aggregate256_1, ws, 0, stream, 789, dsi, sum, P2, paths, P1);
}

void cuda_aggregate_b1(const gpu::WorkSize& ws,
                       const unsigned int* dsi,
                       unsigned int* sum,
                       const unsigned int* P2,
                       const int* paths,
                       int rowBytes,
                       int width,
                       int height,
                       int P1,
                       CUstream_st* stream) {
    launchStereoKernel(device::aggregate_b1_1,
                       ws,
                       static_cast<size_t>(rowBytes),
                       stream,
                       796,
                       dsi,
                       sum,
                       P2,
                       paths,
                       rowBytes,
                       width,
                       height,
                       P1);
}

void cuda_aggregate_bn(const gpu::WorkSize& ws,
                       const unsigned int* dsi,
                       unsigned int* sum,
                       const unsigned int* P2,
                       const int* paths,
                       int rowBytes,
                       int width,
                       int height,
                       int P1,
                       int disp_num,
                       int nblocks,
                       CUstream_st* stream) {
    launchStereoKernel(device::aggregate_bn_1,
                       ws,
                       static_cast<size_t>(rowBytes),
                       stream,
                       803,
                       dsi,
                       sum,
                       P2,
                       paths,
                       rowBytes,
                       width,
                       height,
                       P1,
                       disp_num,
                       nblocks);
}

void cuda_aggregate_ranged(const gpu::WorkSize& ws,
                           const unsigned short* dsi,
                           unsigned short* sum,
                           const unsigned int* P2,
                           const int* paths,
                           const int* disps_offset,
                           const short* disps_min,
                           const unsigned short* disps_num,
                           int col0,
                           int row0,
                           int ncols,
                           int width,
                           unsigned short P1,
                           int npaths,
                           CUstream_st* stream) {
    launchStereoKernel(device::aggregate_ranged,
                       ws,
                       0,
                       stream,
                       821,
                       dsi,
                       sum,
                       P2,
                       paths,
                       disps_offset,
                       disps_min,
                       disps_num,
                       col0,
                       row0,
                       ncols,
                       width,
                       P1,
                       npaths);
}

void cuda_memzero(void* data, size_t bytes, CUstream_st* stream) {
    cudaMemsetAsync(data, 0, bytes, stream);
    checkKernel(stream, 763);
}

}  // namespace cuda
}  // namespace quarvel
