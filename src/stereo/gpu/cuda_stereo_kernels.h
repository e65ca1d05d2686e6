#pragma once

#include "camera/camera_transform.h"
#include "camera/gpu_calibration.h"
#include "core/matrix.h"
#include "core/vector.h"
#include "gpu/work_size.h"

#include <cstddef>

struct CUstream_st;

namespace quarvel {
namespace cuda {

// Host wrappers of the CUDA forms of the stereo kernels. The device code is the OpenCL C text of
// kernels/stereo compiled as CUDA (kernels/gpu/cu), so each wrapper runs the same algorithm as
// the OpenCL kernel of the same name, with the same launch size and the arguments in the
// kernel's order; buffers are device pointers. Every wrapper launches on `stream`, waits for
// it and throws through checkKernel: cuda_bad_alloc on out of memory, otherwise cuda_exception
// "Kernel failed: " + error text + " at line " + the wrapper's fixed line number. Builds
// without the CUDA toolkit throw cuda_exception "CUDA kernels are not part of this build".
// Arguments named *Bytes size the work-group memory of the launch.

// Transpose of 16-bit matrices packed two to a word; pitches in words.
void cuda_transpose(const gpu::WorkSize& ws,
                    const unsigned int* src,
                    int srcStep,
                    unsigned int* dst,
                    int dstStep,
                    int width,
                    int height,
                    int slices,
                    CUstream_st* stream);

// Census signatures of 1 and 3 channel images.
#define QUARVEL_CUDA_CENSUS(T)              \
    void census_c1(const gpu::WorkSize& ws, \
                   const T* src,            \
                   unsigned int* dst,       \
                   int src_step,            \
                   int width,               \
                   int height,              \
                   int radius,              \
                   int lstep,               \
                   int lheight,             \
                   int col0,                \
                   int crow0,               \
                   int nrows,               \
                   int wsize,               \
                   int globalWorkOffsetY,   \
                   int localBytes,          \
                   CUstream_st* stream);    \
    void census_c3(const gpu::WorkSize& ws, \
                   const T* src,            \
                   unsigned int* dst,       \
                   int src_step,            \
                   int width,               \
                   int height,              \
                   int radius,              \
                   int lstep,               \
                   int lheight,             \
                   int col0,                \
                   int crow0,               \
                   int nrows,               \
                   int wsize,               \
                   int globalWorkOffsetY,   \
                   int localBytes,          \
                   CUstream_st* stream);
QUARVEL_CUDA_CENSUS(unsigned char)
QUARVEL_CUDA_CENSUS(unsigned short)
QUARVEL_CUDA_CENSUS(unsigned int)
QUARVEL_CUDA_CENSUS(float)
#undef QUARVEL_CUDA_CENSUS

// Hamming costs of full and ranged volumes.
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
                  CUstream_st* stream);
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
                         CUstream_st* stream);

// Semi-global aggregation: the P2 maps, the four full-volume widths, any multiple of 32 in one
// or several blocks, the ranged volumes, and the clearing of the sums.
#define QUARVEL_CUDA_SMOOTH(T)                \
    void cuda_smooth(const gpu::WorkSize& ws, \
                     const T* im,             \
                     unsigned int* costs,     \
                     int width,               \
                     int height,              \
                     int P1,                  \
                     int P2,                  \
                     int di0,                 \
                     int di1,                 \
                     int dj0,                 \
                     int dj1,                 \
                     int bi,                  \
                     int bj,                  \
                     int im_offs,             \
                     int im_step,             \
                     int costs_offs,          \
                     int cn,                  \
                     CUstream_st* stream);
QUARVEL_CUDA_SMOOTH(unsigned char)
QUARVEL_CUDA_SMOOTH(unsigned short)
QUARVEL_CUDA_SMOOTH(unsigned int)
QUARVEL_CUDA_SMOOTH(float)
#undef QUARVEL_CUDA_SMOOTH
#define QUARVEL_CUDA_AGGREGATE_N(N)                 \
    void cuda_aggregate##N(const gpu::WorkSize& ws, \
                           const unsigned int* dsi, \
                           unsigned int* sum,       \
                           const unsigned int* P2,  \
                           const int* paths,        \
                           int P1,                  \
                           CUstream_st* stream);
QUARVEL_CUDA_AGGREGATE_N(64)
QUARVEL_CUDA_AGGREGATE_N(128)
QUARVEL_CUDA_AGGREGATE_N(192)
QUARVEL_CUDA_AGGREGATE_N(256)
#undef QUARVEL_CUDA_AGGREGATE_N
void cuda_aggregate_b1(const gpu::WorkSize& ws,
                       const unsigned int* dsi,
                       unsigned int* sum,
                       const unsigned int* P2,
                       const int* paths,
                       int rowBytes,
                       int width,
                       int height,
                       int P1,
                       CUstream_st* stream);
void cuda_aggregate_bn(const gpu::WorkSize& ws,
                       const unsigned int* dsi,
                       unsigned int* sum,
                       const unsigned int* P2,
                       const int* paths,
                       int rowBytes,
                       int width,
                       int height,
                       int P1,
                       int disp_num,
                       int nblocks,
                       CUstream_st* stream);
void cuda_aggregate_ranged(const gpu::WorkSize& ws,
                           const unsigned short* dsi,
                           unsigned short* sum,
                           const unsigned int* P2,
                           const int* paths,
                           const int* disps_offset,
                           const short* disps_min,
                           const unsigned short* disps_num,
                           int col0,
                           int row0,
                           int ncols,
                           int width,
                           unsigned short P1,
                           int npaths,
                           CUstream_st* stream);
// Clears `bytes` bytes with the runtime's device memset (there is no kernel for it).
void cuda_memzero(void* data, size_t bytes, CUstream_st* stream);

// Winner-takes-all selection and the fill of disparity regions.
void cuda_fill_memory(const gpu::WorkSize& ws,
                      float* data,
                      int offset,
                      int row_stride,
                      int ncols,
                      int nrows,
                      float value,
                      CUstream_st* stream);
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
              CUstream_st* stream);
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
                     CUstream_st* stream);

// Per-pixel disparity bands and the prefix sums of their lengths.
void cuda_estimate_disparity_range(const gpu::WorkSize& ws,
                                   const float* disp,
                                   short* disp_min,
                                   unsigned short* disp_num,
                                   int src_width,
                                   int src_height,
                                   int width,
                                   int height,
                                   int col0,
                                   CUstream_st* stream);
void cuda_prefix_sum_exclusive(const gpu::WorkSize& ws,
                               const unsigned short* values_global,
                               int* prefix_sum_tile,
                               int offset,
                               int stride,
                               int ncols,
                               int nrows,
                               int sum_n,
                               CUstream_st* stream);

// Left-right consistency checks.
void lr_check(const gpu::WorkSize& ws,
              float* disp_l,
              const float* disp_r,
              int width,
              int height,
              int row0,
              CUstream_st* stream);
void coarse_lr_check(const gpu::WorkSize& ws,
                     float* disp_l,
                     const float* disp_r,
                     int width_l,
                     int height_l,
                     int width_r,
                     int height_r,
                     int row0,
                     CUstream_st* stream);

// Difference-of-Gaussians filter and its sum, and the pyramid downscale.
#define QUARVEL_CUDA_TYPED(T)                                \
    void cuda_sum_dog(const gpu::WorkSize& ws,               \
                      const T* xs,                           \
                      float* sum_result,                     \
                      int offset,                            \
                      int stride_step,                       \
                      int width,                             \
                      int height,                            \
                      int n0,                                \
                      int n,                                 \
                      int cn,                                \
                      CUstream_st* stream);                  \
    void cuda_dog_filter_process_c1(const gpu::WorkSize& ws, \
                                    const T* src,            \
                                    float* disp,             \
                                    int src_col0,            \
                                    int src_row0,            \
                                    int disp_col0,           \
                                    int disp_row0,           \
                                    int disp_ncols,          \
                                    int disp_nrows,          \
                                    int width,               \
                                    int height,              \
                                    float threshold,         \
                                    CUstream_st* stream);    \
    void cuda_dog_filter_process_c3(const gpu::WorkSize& ws, \
                                    const T* src,            \
                                    float* disp,             \
                                    int src_col0,            \
                                    int src_row0,            \
                                    int disp_col0,           \
                                    int disp_row0,           \
                                    int disp_ncols,          \
                                    int disp_nrows,          \
                                    int width,               \
                                    int height,              \
                                    float threshold,         \
                                    CUstream_st* stream);    \
    void cuda_downscale_c1(const gpu::WorkSize& ws,          \
                           const T* src,                     \
                           T* dst,                           \
                           int src_width,                    \
                           int src_height,                   \
                           int width,                        \
                           int height,                       \
                           int col0,                         \
                           CUstream_st* stream);             \
    void cuda_downscale_c3(const gpu::WorkSize& ws,          \
                           const T* src,                     \
                           T* dst,                           \
                           int src_width,                    \
                           int src_height,                   \
                           int width,                        \
                           int height,                       \
                           int col0,                         \
                           CUstream_st* stream);
QUARVEL_CUDA_TYPED(unsigned char)
QUARVEL_CUDA_TYPED(unsigned short)
QUARVEL_CUDA_TYPED(unsigned int)
QUARVEL_CUDA_TYPED(float)
#undef QUARVEL_CUDA_TYPED

// The 3 x 3 median of disparity maps and running box sums along lines.
void stereo_median_filter(const gpu::WorkSize& ws,
                          const float* src,
                          float* dst,
                          float dinv,
                          int width,
                          int height,
                          int row0,
                          CUstream_st* stream);
void cuda_boxFilter(const gpu::WorkSize& ws,
                    const unsigned int* usSource,
                    unsigned int* usDest,
                    int pitch_x,
                    int pitch_y,
                    int size_x,
                    int size_y,
                    int d,
                    int r,
                    CUstream_st* stream);

// The depth-map builder's kernels. These wrappers take the host's double-precision cameras and
// matrices and convert them to the single-precision device records (cuda::CalibrationCu,
// cuda::RollingShutterCu, rows of floats) for every launch.

// Photo rectification into the rectified camera calib1 with rotation R; T0_tinv is the inverse
// of the photo camera's pose, T0_f its pixel transform.
#define QUARVEL_CUDA_RECTIFY(T)                                       \
    void imageRectify(const gpu::WorkSize& ws,                        \
                      const T* src,                                   \
                      T* dst,                                         \
                      int width,                                      \
                      int height,                                     \
                      int cn,                                         \
                      int rwidth,                                     \
                      int rheight,                                    \
                      const WarpCalib& calib1,                        \
                      const matrix3x3<double>& R,                     \
                      const Calibration& T0_c,                        \
                      const matrix3x3<double>& T0_f,                  \
                      const matrix4x4<double>& T0_tinv,               \
                      int row0,                                       \
                      CUstream_st* stream);                           \
    void imageRectifyRollingShutter(const gpu::WorkSize& ws,          \
                                    const T* src,                     \
                                    T* dst,                           \
                                    const float* depth_map,           \
                                    int dwidth,                       \
                                    int dheight,                      \
                                    int width,                        \
                                    int height,                       \
                                    int cn,                           \
                                    int rwidth,                       \
                                    int rheight,                      \
                                    const WarpCalib& calib1,          \
                                    vector3<double> O,                \
                                    const matrix3x3<double>& R,       \
                                    const Calibration& T0_c,          \
                                    const RollingShutter& T0_s,       \
                                    const matrix3x3<double>& T0_f,    \
                                    const matrix4x4<double>& T0_tinv, \
                                    bool depth_map_result_viewport,   \
                                    int row0,                         \
                                    CUstream_st* stream);
QUARVEL_CUDA_RECTIFY(unsigned char)
QUARVEL_CUDA_RECTIFY(unsigned short)
QUARVEL_CUDA_RECTIFY(unsigned int)
QUARVEL_CUDA_RECTIFY(float)
#undef QUARVEL_CUDA_RECTIFY

// Disparities to depths along the axis and to distances along the first camera's rays.
void disp2depth(const gpu::WorkSize& ws,
                float* depth,
                int width,
                int height,
                const vector3<double>& xf0,
                const vector3<double>& xf1,
                double base,
                int row0,
                CUstream_st* stream);
void disp2distance(const gpu::WorkSize& ws,
                   float* depth,
                   int width,
                   int height,
                   const WarpCalib& calib_l,
                   const WarpCalib& calib_r,
                   const matrix4x4<double>& T0,
                   const matrix4x4<double>& T1,
                   vector3<double> base,
                   int row0,
                   CUstream_st* stream);

// Depth-map border and mask filters; `mask_data` may be null when with_mask_data is false.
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
                        CUstream_st* stream);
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
                   CUstream_st* stream);

// Depth-map warps between cameras sharing their centre.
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
                              CUstream_st* stream);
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
                          CUstream_st* stream);

}  // namespace cuda
}  // namespace quarvel
