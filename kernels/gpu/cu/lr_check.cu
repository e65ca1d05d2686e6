// CUDA form of the left-right consistency checks.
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
#include "stereo/lr_check.cl"
}  // namespace
}  // namespace device
}  // namespace cuda
}  // namespace quarvel

#include "gpu/cu/opencl_c_end.cuh"
// clang-format on

namespace quarvel {
namespace cuda {

void lr_check(const gpu::WorkSize& ws,
              float* disp_l,
              const float* disp_r,
              int width,
              int height,
              int row0,
              CUstream_st* stream) {
    launchStereoKernel(device::lr_check, ws, 0, stream, 78, disp_l, disp_r, width, height, row0);
}

void coarse_lr_check(const gpu::WorkSize& ws,
                     float* disp_l,
                     const float* disp_r,
                     int width_l,
                     int height_l,
                     int width_r,
                     int height_r,
                     int row0,
                     CUstream_st* stream) {
    launchStereoKernel(device::coarse_lr_check,
                       ws,
                       0,
                       stream,
                       83,
                       disp_l,
                       disp_r,
                       width_l,
                       height_l,
                       width_r,
                       height_r,
                       row0);
}

}  // namespace cuda
}  // namespace quarvel
