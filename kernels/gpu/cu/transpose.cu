// CUDA form of the 16-bit transpose.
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
#include "stereo/transpose.cl"
}  // namespace
}  // namespace device
}  // namespace cuda
}  // namespace quarvel

#include "gpu/cu/opencl_c_end.cuh"
// clang-format on

namespace quarvel {
namespace cuda {

void cuda_transpose(const gpu::WorkSize& ws,
                    const unsigned int* src,
                    int srcStep,
                    unsigned int* dst,
                    int dstStep,
                    int width,
                    int height,
                    int slices,
                    CUstream_st* stream) {
    launchStereoKernel(
        device::transpose, ws, 0, stream, 46, src, srcStep, dst, dstStep, width, height, slices);
}

}  // namespace cuda
}  // namespace quarvel
