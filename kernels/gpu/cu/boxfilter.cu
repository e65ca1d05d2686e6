// CUDA form of the running box sums.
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

void cuda_boxFilter(const gpu::WorkSize& ws,
                    const unsigned int* usSource,
                    unsigned int* usDest,
                    int pitch_x,
                    int pitch_y,
                    int size_x,
                    int size_y,
                    int d,
                    int r,
                    CUstream_st* stream) {
    launchStereoKernel(device::boxFilter,
                       ws,
                       0,
                       stream,
                       48,
                       usSource,
                       usDest,
                       pitch_x,
                       pitch_y,
                       size_x,
                       size_y,
                       d,
                       r);
}

}  // namespace cuda
}  // namespace quarvel
