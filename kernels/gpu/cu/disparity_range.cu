// CUDA form of the disparity range estimation.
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
#include "stereo/disparity_range.cl"
}  // namespace
}  // namespace device
}  // namespace cuda
}  // namespace quarvel

#include "gpu/cu/opencl_c_end.cuh"
// clang-format on

namespace quarvel {
namespace cuda {

void cuda_estimate_disparity_range(const gpu::WorkSize& ws,
                                   const float* disp,
                                   short* disp_min,
                                   unsigned short* disp_num,
                                   int src_width,
                                   int src_height,
                                   int width,
                                   int height,
                                   int col0,
                                   CUstream_st* stream) {
    launchStereoKernel(device::estimate_disparity_range,
                       ws,
                       0,
                       stream,
                       184,
                       disp,
                       disp_min,
                       disp_num,
                       src_width,
                       src_height,
                       width,
                       height,
                       col0);
}

void cuda_prefix_sum_exclusive(const gpu::WorkSize& ws,
                               const unsigned short* values_global,
                               int* prefix_sum_tile,
                               int offset,
                               int stride,
                               int ncols,
                               int nrows,
                               int sum_n,
                               CUstream_st* stream) {
    launchStereoKernel(device::prefix_sum_exclusive,
                       ws,
                       0,
                       stream,
                       199,
                       values_global,
                       prefix_sum_tile,
                       offset,
                       stride,
                       ncols,
                       nrows,
                       sum_n);
}

}  // namespace cuda
}  // namespace quarvel
