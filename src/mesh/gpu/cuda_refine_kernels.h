#pragma once

#include "camera/camera_transform.h"
#include "gpu/work_size.h"

struct CUstream_st;

namespace quarvel {
namespace cuda {

// CUDA host wrappers of the refinement kernels. Each launches one strip on the given stream
// with the work size's grid and block, then runs the launch check (cuda::checkKernel) with its
// kernel's line, so it returns when the kernel has finished or throws cuda_bad_alloc or
// cuda_exception "Kernel failed: ...". The wrappers that take cameras build the device camera
// records themselves. Without the CUDA toolkit the build has no CUDA context, and the wrappers
// throw cuda_exception if they are ever reached.

template <class T>
void cuda_fill_memory(
    const gpu::WorkSize& ws, T* data, T value, int offset, int n, CUstream_st* stream);

void cuda_rasterizeTriangles(const gpu::WorkSize& ws,
                             const unsigned int* faces,
                             const float* vertices,
                             const float* vertices_normals,
                             float* camera_depth,
                             unsigned int* camera_face_id,
                             float* camera_normals,
                             float* camera_barycentric,
                             int offset,
                             int nfaces,
                             int nvertices,
                             const CameraTransform& camera,
                             int downscale,
                             int width,
                             int height,
                             int x_offset,
                             int y_offset,
                             int face_offset,
                             int proc_area_off_x,
                             int proc_area_off_y,
                             int proc_area_width,
                             int proc_area_height,
                             bool only_depth,
                             CUstream_st* stream);

template <class T>
void cuda_warpImage(const gpu::WorkSize& ws,
                    T* image10,
                    float* weight10,
                    unsigned char* mask10,
                    const T* image1,
                    const float* camera_depth0,
                    const float* camera_depth1,
                    float* sum_depth0,
                    float* sum_depth1,
                    const float* camera_normals0,
                    const float* camera_normals1,
                    const CameraTransform& T0,
                    int width0,
                    int height0,
                    int x_offset0,
                    int y_offset0,
                    const CameraTransform& T1,
                    int width1,
                    int height1,
                    int x_offset1,
                    int y_offset1,
                    int proc_area_x_begin0,
                    int proc_area_y_begin0,
                    int proc_area_x_end0,
                    int proc_area_y_end0,
                    int proc_area_x_begin1,
                    int proc_area_y_begin1,
                    int proc_area_x_end1,
                    int proc_area_y_end1,
                    int downscale,
                    int cn,
                    int offset,
                    CUstream_st* stream);

template <int CN, class T>
void cuda_calcZNCC(const gpu::WorkSize& ws,
                   const T* image0,
                   const T* image10,
                   const unsigned char* mask10,
                   float* zncc10,
                   float* alpha_,
                   float* beta_,
                   float* gamma_,
                   int width,
                   int height,
                   int offset,
                   CUstream_st* stream);

template <int CN, class T>
void cuda_calcDZNCC(const gpu::WorkSize& ws,
                    const T* image0,
                    const T* image10,
                    const unsigned char* mask10,
                    const float* zncc10,
                    const float* alpha_,
                    const float* beta_,
                    const float* gamma_,
                    float* dzncc10,
                    float* dzncc10_weight,
                    int width,
                    int height,
                    int offset,
                    CUstream_st* stream);

void cuda_nomalizeDZNCCWeight(const gpu::WorkSize& ws,
                              const float* weight10,
                              const unsigned char* mask10,
                              float* dzncc10_weight,
                              float dzncc_max,
                              int width,
                              int height,
                              int cn,
                              int offset,
                              CUstream_st* stream);

void cuda_getVarianceMax(const gpu::WorkSize& ws,
                         const unsigned char* mask10,
                         const float* dzncc10_weight,
                         float* dzncc10_weight_max,
                         int cn,
                         int n,
                         int offset,
                         CUstream_st* stream);

// Launches without the check; the caller's download waits for the stream.
void cuda_sumZNCC(const gpu::WorkSize& ws,
                  const float* zncc10,
                  const float* dzncc10,
                  const unsigned char* mask10,
                  float* gpu_sum_zncc,
                  float* gpu_sum_dzncc,
                  unsigned int* gpu_npixels,
                  int n,
                  int cn,
                  int offset,
                  CUstream_st* stream);

template <int CN, class T>
void cuda_photometricGradient(const gpu::WorkSize& ws,
                              const float* camera0_depth,
                              const float* camera0_normals,
                              const T* image1,
                              const float* dzncc10,
                              const float* dzncc10_weight,
                              float* camera_gradients10,
                              float* camera_gradients10_weight,
                              const CameraTransform& T0,
                              int width0,
                              int height0,
                              int x_offset0,
                              int y_offset0,
                              const CameraTransform& T1,
                              int width1,
                              int height1,
                              int x_offset1,
                              int y_offset1,
                              int proc_area_x_begin1,
                              int proc_area_y_begin1,
                              int proc_area_x_end1,
                              int proc_area_y_end1,
                              int downscale,
                              float regularizationScale,
                              int offset,
                              CUstream_st* stream);

void cuda_updateMesh(const gpu::WorkSize& ws,
                     const unsigned int* camera_face_id,
                     const float* camera_barycentric,
                     const float* camera_normals,
                     const float* camera_gradients,
                     const float* camera_gradients_weights,
                     const unsigned int* faces,
                     float* vertices_update,
                     int width,
                     int height,
                     int x_offset,
                     int y_offset,
                     int face_offset_from,
                     int face_offset_to,
                     int offset,
                     CUstream_st* stream);

void cuda_addPairVerticesUpdates(const gpu::WorkSize& ws,
                                 const float* pair_vertices_update,
                                 float* total_vertices_update,
                                 int offset,
                                 int n,
                                 CUstream_st* stream);

void cuda_subtract(const gpu::WorkSize& ws,
                   const float* a,
                   const float* b,
                   float* c,
                   int offset,
                   int n,
                   CUstream_st* stream);

}  // namespace cuda
}  // namespace quarvel
