// CUDA form of the conversion of disparities to depths.
// The device code is the OpenCL C text of the depth-map builder's kernels, compiled as CUDA
// (opencl_c.cuh), so both backends run one algorithm; the wrappers convert the host's cameras
// and give each launch its fixed check line.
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
#include "stereo/camera.cl"
#define DEPTH_BUILDER_KERNELS DEPTH_BUILDER_DISP2DEPTH
#include "stereo/depth_builder.cl"
}  // namespace
}  // namespace device
}  // namespace cuda
}  // namespace quarvel

#include "gpu/cu/opencl_c_end.cuh"
#include "gpu/cu/depth_builder/records.cuh"
// clang-format on

namespace quarvel {
namespace cuda {

void disp2depth(const gpu::WorkSize& ws,
                float* depth,
                int width,
                int height,
                const vector3<double>& xf0,
                const vector3<double>& xf1,
                double base,
                int row0,
                CUstream_st* stream) {
    launchStereoKernel(device::disp2depth,
                       ws,
                       0,
                       stream,
                       43,
                       depth,
                       width,
                       height,
                       make_float3_from_vector(xf0),
                       make_float3_from_vector(xf1),
                       static_cast<float>(base),
                       row0);
}

}  // namespace cuda
}  // namespace quarvel
