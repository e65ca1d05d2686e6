// CUDA form of the difference-of-Gaussians filter.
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
#include "stereo/dog_filter.cl"
}  // namespace
}  // namespace device
}  // namespace cuda
}  // namespace quarvel

#include "gpu/cu/opencl_c_end.cuh"
// clang-format on

namespace quarvel {
namespace cuda {

void cuda_sum_dog(const gpu::WorkSize& ws,
                  const unsigned char* xs,
                  float* sum_result,
                  int offset,
                  int stride_step,
                  int width,
                  int height,
                  int n0,
                  int n,
                  int cn,
                  CUstream_st* stream) {
    launchStereoKernel(device::getDogSum_uchar,
                       ws,
                       0,
                       stream,
                       170,
                       xs,
                       sum_result,
                       offset,
                       stride_step,
                       width,
                       height,
                       n0,
                       n,
                       cn);
}

void cuda_dog_filter_process_c1(const gpu::WorkSize& ws,
                                const unsigned char* src,
                                float* disp,
                                int src_col0,
                                int src_row0,
                                int disp_col0,
                                int disp_row0,
                                int disp_ncols,
                                int disp_nrows,
                                int width,
                                int height,
                                float threshold,
                                CUstream_st* stream) {
    launchStereoKernel(device::dog_filter_c1_uchar,
                       ws,
                       0,
                       stream,
                       176,
                       src,
                       disp,
                       src_col0,
                       src_row0,
                       disp_col0,
                       disp_row0,
                       disp_ncols,
                       disp_nrows,
                       width,
                       height,
                       threshold);
}

void cuda_dog_filter_process_c3(const gpu::WorkSize& ws,
                                const unsigned char* src,
                                float* disp,
                                int src_col0,
                                int src_row0,
                                int disp_col0,
                                int disp_row0,
                                int disp_ncols,
                                int disp_nrows,
                                int width,
                                int height,
                                float threshold,
                                CUstream_st* stream) {
    launchStereoKernel(device::dog_filter_c3_uchar,
                       ws,
                       0,
                       stream,
                       182,
                       src,
                       disp,
                       src_col0,
                       src_row0,
                       disp_col0,
                       disp_row0,
                       disp_ncols,
                       disp_nrows,
                       width,
                       height,
                       threshold);
}

void cuda_sum_dog(const gpu::WorkSize& ws,
                  const unsigned short* xs,
                  float* sum_result,
                  int offset,
                  int stride_step,
                  int width,
                  int height,
                  int n0,
                  int n,
                  int cn,
                  CUstream_st* stream) {
    launchStereoKernel(device::getDogSum_ushort,
                       ws,
                       0,
                       stream,
                       170,
                       xs,
                       sum_result,
                       offset,
                       stride_step,
                       width,
                       height,
                       n0,
                       n,
                       cn);
}

void cuda_dog_filter_process_c1(const gpu::WorkSize& ws,
                                const unsigned short* src,
                                float* disp,
                                int src_col0,
                                int src_row0,
                                int disp_col0,
                                int disp_row0,
                                int disp_ncols,
                                int disp_nrows,
                                int width,
                                int height,
                                float threshold,
                                CUstream_st* stream) {
    launchStereoKernel(device::dog_filter_c1_ushort,
                       ws,
                       0,
                       stream,
                       176,
                       src,
                       disp,
                       src_col0,
                       src_row0,
                       disp_col0,
                       disp_row0,
                       disp_ncols,
                       disp_nrows,
                       width,
                       height,
                       threshold);
}

void cuda_dog_filter_process_c3(const gpu::WorkSize& ws,
                                const unsigned short* src,
                                float* disp,
                                int src_col0,
                                int src_row0,
                                int disp_col0,
                                int disp_row0,
                                int disp_ncols,
                                int disp_nrows,
                                int width,
                                int height,
                                float threshold,
                                CUstream_st* stream) {
    launchStereoKernel(device::dog_filter_c3_ushort,
                       ws,
                       0,
                       stream,
                       182,
                       src,
                       disp,
                       src_col0,
                       src_row0,
                       disp_col0,
                       disp_row0,
                       disp_ncols,
                       disp_nrows,
                       width,
                       height,
                       threshold);
}

void cuda_sum_dog(const gpu::WorkSize& ws,
                  const unsigned int* xs,
                  float* sum_result,
                  int offset,
                  int stride_step,
                  int width,
                  int height,
                  int n0,
                  int n,
                  int cn,
                  CUstream_st* stream) {
    launchStereoKernel(device::getDogSum_uint,
                       ws,
                       0,
                       stream,
                       170,
                       xs,
                       sum_result,
                       offset,
                       stride_step,
                       width,
                       height,
                       n0,
                       n,
                       cn);
}

void cuda_dog_filter_process_c1(const gpu::WorkSize& ws,
                                const unsigned int* src,
                                float* disp,
                                int src_col0,
                                int src_row0,
                                int disp_col0,
                                int disp_row0,
                                int disp_ncols,
                                int disp_nrows,
                                int width,
                                int height,
                                float threshold,
                                CUstream_st* stream) {
    launchStereoKernel(device::dog_filter_c1_uint,
                       ws,
                       0,
                       stream,
                       176,
                       src,
                       disp,
                       src_col0,
                       src_row0,
                       disp_col0,
                       disp_row0,
                       disp_ncols,
                       disp_nrows,
                       width,
                       height,
                       threshold);
}

void cuda_dog_filter_process_c3(const gpu::WorkSize& ws,
                                const unsigned int* src,
                                float* disp,
                                int src_col0,
                                int src_row0,
                                int disp_col0,
                                int disp_row0,
                                int disp_ncols,
                                int disp_nrows,
                                int width,
                                int height,
                                float threshold,
                                CUstream_st* stream) {
    launchStereoKernel(device::dog_filter_c3_uint,
                       ws,
                       0,
                       stream,
                       182,
                       src,
                       disp,
                       src_col0,
                       src_row0,
                       disp_col0,
                       disp_row0,
                       disp_ncols,
                       disp_nrows,
                       width,
                       height,
                       threshold);
}

void cuda_sum_dog(const gpu::WorkSize& ws,
                  const float* xs,
                  float* sum_result,
                  int offset,
                  int stride_step,
                  int width,
                  int height,
                  int n0,
                  int n,
                  int cn,
                  CUstream_st* stream) {
    launchStereoKernel(device::getDogSum_float,
                       ws,
                       0,
                       stream,
                       170,
                       xs,
                       sum_result,
                       offset,
                       stride_step,
                       width,
                       height,
                       n0,
                       n,
                       cn);
}

void cuda_dog_filter_process_c1(const gpu::WorkSize& ws,
                                const float* src,
                                float* disp,
                                int src_col0,
                                int src_row0,
                                int disp_col0,
                                int disp_row0,
                                int disp_ncols,
                                int disp_nrows,
                                int width,
                                int height,
                                float threshold,
                                CUstream_st* stream) {
    launchStereoKernel(device::dog_filter_c1_float,
                       ws,
                       0,
                       stream,
                       176,
                       src,
                       disp,
                       src_col0,
                       src_row0,
                       disp_col0,
                       disp_row0,
                       disp_ncols,
                       disp_nrows,
                       width,
                       height,
                       threshold);
}

void cuda_dog_filter_process_c3(const gpu::WorkSize& ws,
                                const float* src,
                                float* disp,
                                int src_col0,
                                int src_row0,
                                int disp_col0,
                                int disp_row0,
                                int disp_ncols,
                                int disp_nrows,
                                int width,
                                int height,
                                float threshold,
                                CUstream_st* stream) {
    launchStereoKernel(device::dog_filter_c3_float,
                       ws,
                       0,
                       stream,
                       182,
                       src,
                       disp,
                       src_col0,
                       src_row0,
                       disp_col0,
                       disp_row0,
                       disp_ncols,
                       disp_nrows,
                       width,
                       height,
                       threshold);
}

}  // namespace cuda
}  // namespace quarvel
