// CUDA form of the depth-map border and mask filters.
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
#define DEPTH_BUILDER_KERNELS DEPTH_BUILDER_FILTERS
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

void filterBordersFrame(const gpu::WorkSize& ws,
                        float* depth,
                        const unsigned char* mask_data,
                        int width,
                        int height,
                        int im_width,
                        int im_height,
                        int mask_step,
                        int border,
                        int border_x1,
                        int border_y1,
                        float nan,
                        const Calibration& calib,
                        const matrix3x3<double>& film,
                        const matrix4x4<double>& T,
                        bool with_mask_data,
                        int row0,
                        CUstream_st* stream) {
    launchStereoKernel(device::filterBordersFrame,
                       ws,
                       0,
                       stream,
                       104,
                       depth,
                       mask_data,
                       width,
                       height,
                       im_width,
                       im_height,
                       mask_step,
                       border,
                       border_x1,
                       border_y1,
                       nan,
                       toDevice(calib),
                       make_matrix_f3x3(film),
                       make_matrix_f4x4(T),
                       with_mask_data,
                       row0);
}

void filterBorders(const gpu::WorkSize& ws,
                   float* depth,
                   const unsigned char* mask_data,
                   int width,
                   int height,
                   int im_width,
                   int im_height,
                   int mask_step,
                   int border,
                   int border_x1,
                   int border_y1,
                   float nan,
                   const WarpCalib& calibd,
                   const Calibration& calibc,
                   const matrix3x3<double>& film,
                   const matrix4x4<double>& T,
                   bool with_mask_data,
                   int row0,
                   CUstream_st* stream) {
    launchStereoKernel(device::filterBorders,
                       ws,
                       0,
                       stream,
                       122,
                       depth,
                       mask_data,
                       width,
                       height,
                       im_width,
                       im_height,
                       mask_step,
                       border,
                       border_x1,
                       border_y1,
                       nan,
                       toDevice(calibd),
                       toDevice(calibc),
                       make_matrix_f3x3(film),
                       make_matrix_f4x4(T),
                       with_mask_data,
                       row0);
}

}  // namespace cuda
}  // namespace quarvel
