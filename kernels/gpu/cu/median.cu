// CUDA form of the 3 x 3 median of disparity maps.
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
#include "stereo/filters.cl"
}  // namespace
}  // namespace device
}  // namespace cuda
}  // namespace quarvel

#include "gpu/cu/opencl_c_end.cuh"
// clang-format on

namespace quarvel {
namespace cuda {

void stereo_median_filter(const gpu::WorkSize& ws,
                          const float* src,
                          float* dst,
                          float dinv,
                          int width,
                          int height,
                          int row0,
                          CUstream_st* stream) {
    launchStereoKernel(
        device::stereo_median_filter, ws, 0, stream, 175, src, dst, dinv, width, height, row0);
}

}  // namespace cuda
}  // namespace quarvel
