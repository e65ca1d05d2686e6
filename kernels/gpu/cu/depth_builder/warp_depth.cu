// CUDA form of the depth-map warps.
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
#define DEPTH_BUILDER_KERNELS DEPTH_BUILDER_WARPS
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

void warpDepthMapFrameToFrame(const gpu::WorkSize& ws,
                              const float* depth0,
                              float* depth1,
                              int width0,
                              int height0,
                              const matrix3x3<double>& T0,
                              int width1,
                              int height1,
                              const matrix3x3<double>& T1,
                              const matrix3x3<double>& A0_inv,
                              float angle_thresh2,
                              int row0,
                              CUstream_st* stream) {
    launchStereoKernel(device::warpDepthMapFrameToFrame,
                       ws,
                       0,
                       stream,
                       183,
                       depth0,
                       depth1,
                       width0,
                       height0,
                       make_matrix_f3x3(T0),
                       width1,
                       height1,
                       make_matrix_f3x3(T1),
                       make_matrix_f3x3(A0_inv),
                       angle_thresh2,
                       row0);
}

void warpDepthMapAnyToAny(const gpu::WorkSize& ws,
                          const float* depth0,
                          float* depth1,
                          int width0,
                          int height0,
                          const WarpCalib& calib0,
                          int width1,
                          int height1,
                          const WarpCalib& calib1,
                          const matrix4x4<double>& T,
                          float angle_thresh2,
                          int row0,
                          CUstream_st* stream) {
    launchStereoKernel(device::warpDepthMapAnyToAny,
                       ws,
                       0,
                       stream,
                       198,
                       depth0,
                       depth1,
                       width0,
                       height0,
                       toDevice(calib0),
                       width1,
                       height1,
                       toDevice(calib1),
                       make_matrix_f4x4(T),
                       angle_thresh2,
                       row0);
}

}  // namespace cuda
}  // namespace quarvel
