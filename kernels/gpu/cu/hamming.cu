// CUDA form of the Hamming matching costs.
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
#include "stereo/hamming.cl"
}  // namespace
}  // namespace device
}  // namespace cuda
}  // namespace quarvel

#include "gpu/cu/opencl_c_end.cuh"
// clang-format on

namespace quarvel {
namespace cuda {

void cuda_hamming(const gpu::WorkSize& ws,
                  const unsigned int* src_l,
                  const unsigned int* src_r,
                  unsigned short* dst,
                  int col0,
                  int row0,
                  int ncols,
                  int nrows,
                  int src_row0,
                  int src_nrows,
                  int width,
                  int height,
                  int nbuffs,
                  int disp_min,
                  int disp_num,
                  int match_max,
                  CUstream_st* stream) {
    launchStereoKernel(device::hamming,
                       ws,
                       0,
                       stream,
                       109,
                       src_l,
                       src_r,
                       dst,
                       col0,
                       row0,
                       ncols,
                       nrows,
                       src_row0,
                       src_nrows,
                       width,
                       height,
                       nbuffs,
                       disp_min,
                       disp_num,
                       match_max);
}

void cuda_hamming_ranged(const gpu::WorkSize& ws,
                         const unsigned int* src_l,
                         const unsigned int* src_r,
                         unsigned short* dst,
                         const int* disps_offset,
                         const short* disps_min,
                         const unsigned short* disps_num,
                         int col0,
                         int row0,
                         int is_disp_range_global,
                         int ncols,
                         int nrows,
                         int src_row0,
                         int src_nrows,
                         int width,
                         int height,
                         int nbuffs,
                         int match_max,
                         CUstream_st* stream) {
    launchStereoKernel(device::hamming_ranged,
                       ws,
                       0,
                       stream,
                       115,
                       src_l,
                       src_r,
                       dst,
                       disps_offset,
                       disps_min,
                       disps_num,
                       col0,
                       row0,
                       is_disp_range_global,
                       ncols,
                       nrows,
                       src_row0,
                       src_nrows,
                       width,
                       height,
                       nbuffs,
                       match_max);
}

}  // namespace cuda
}  // namespace quarvel
