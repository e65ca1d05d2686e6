// CUDA form of the winner-takes-all selection.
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
#include "stereo/wta.cl"
}  // namespace
}  // namespace device
}  // namespace cuda
}  // namespace quarvel

#include "gpu/cu/opencl_c_end.cuh"
// clang-format on

namespace quarvel {
namespace cuda {

void cuda_fill_memory(const gpu::WorkSize& ws,
                      float* data,
                      int offset,
                      int row_stride,
                      int ncols,
                      int nrows,
                      float value,
                      CUstream_st* stream) {
    launchStereoKernel(
        device::fill_mem, ws, 0, stream, 178, data, offset, row_stride, ncols, nrows, value);
}

void cuda_wta(const gpu::WorkSize& ws,
              const unsigned short* dsi,
              int dsi_step,
              float* disp,
              float* conf,
              int col0,
              int row0,
              int workOffsetX,
              int workOffsetY,
              int ncols,
              int nrows,
              int width,
              int disp_min,
              int disp_num,
              int lr_check,
              int is_global,
              int is_conf_null,
              CUstream_st* stream) {
    launchStereoKernel(device::wta,
                       ws,
                       0,
                       stream,
                       184,
                       dsi,
                       dsi_step,
                       disp,
                       conf,
                       col0,
                       row0,
                       workOffsetX,
                       workOffsetY,
                       ncols,
                       nrows,
                       width,
                       disp_min,
                       disp_num,
                       lr_check,
                       is_global,
                       is_conf_null);
}

void cuda_wta_ranged(const gpu::WorkSize& ws,
                     const unsigned short* dsi,
                     float* disp,
                     float* conf,
                     const int* disps_offset,
                     const short* disps_min,
                     const unsigned short* disps_num,
                     int col0,
                     int row0,
                     int workOffsetX,
                     int workOffsetY,
                     int ncols,
                     int nrows,
                     int offset_ncols,
                     int width,
                     int is_global,
                     int is_conf_null,
                     CUstream_st* stream) {
    launchStereoKernel(device::wta_ranged,
                       ws,
                       0,
                       stream,
                       191,
                       dsi,
                       disp,
                       conf,
                       disps_offset,
                       disps_min,
                       disps_num,
                       col0,
                       row0,
                       workOffsetX,
                       workOffsetY,
                       ncols,
                       nrows,
                       offset_ncols,
                       width,
                       is_global,
                       is_conf_null);
}

}  // namespace cuda
}  // namespace quarvel
