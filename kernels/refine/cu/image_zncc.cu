// CUDA form of the correlation kernels: the OpenCL C text of kernels/refine compiled as CUDA, one
// set per pixel type; the type-independent kernels come from the float set.
#include "gpu/cu/launch.cuh"
#include "mesh/gpu/cuda_refine_kernels.h"
#include "refine/cu/device_records.cuh"

// clang-format off
// The OpenCL part keeps its order: the bridge, the shared helpers, then the kernel text.
#include "refine/cu/refine_c.cuh"

namespace quarvel {
namespace cuda {
namespace refine_device {
namespace {
using namespace ::quarvel::opencl_c;
#include "refine/common.cl"
namespace u8 {
typedef uchar pixel_t;
#define adopt_color_pixel adopt_color_uchar
#include "refine/image_zncc.cl"
#include "refine/cu/image_zncc_entry.cuh"
#undef adopt_color_pixel
}  // namespace u8
namespace u16 {
typedef ushort pixel_t;
#define adopt_color_pixel adopt_color_ushort
#include "refine/image_zncc.cl"
#include "refine/cu/image_zncc_entry.cuh"
#undef adopt_color_pixel
}  // namespace u16
namespace u32 {
typedef uint pixel_t;
#define adopt_color_pixel adopt_color_uint
#include "refine/image_zncc.cl"
#include "refine/cu/image_zncc_entry.cuh"
#undef adopt_color_pixel
}  // namespace u32
namespace f32 {
typedef float pixel_t;
#define adopt_color_pixel adopt_color_float
#include "refine/image_zncc.cl"
#include "refine/cu/image_zncc_entry.cuh"
#undef adopt_color_pixel
}  // namespace f32
}  // namespace
}  // namespace refine_device
}  // namespace cuda
}  // namespace quarvel

#include "gpu/cu/opencl_c_end.cuh"
#include "refine/cu/refine_c_end.cuh"
// clang-format on

namespace quarvel {
namespace cuda {
namespace {

template <class T>
struct ZnccKernels;
template <>
struct ZnccKernels<unsigned char> {
    template <int CN>
    static constexpr auto zncc = refine_device::u8::calcZNCC<CN>;
    template <int CN>
    static constexpr auto dzncc = refine_device::u8::calcDZNCC<CN>;
};
template <>
struct ZnccKernels<unsigned short> {
    template <int CN>
    static constexpr auto zncc = refine_device::u16::calcZNCC<CN>;
    template <int CN>
    static constexpr auto dzncc = refine_device::u16::calcDZNCC<CN>;
};
template <>
struct ZnccKernels<unsigned int> {
    template <int CN>
    static constexpr auto zncc = refine_device::u32::calcZNCC<CN>;
    template <int CN>
    static constexpr auto dzncc = refine_device::u32::calcDZNCC<CN>;
};
template <>
struct ZnccKernels<float> {
    template <int CN>
    static constexpr auto zncc = refine_device::f32::calcZNCC<CN>;
    template <int CN>
    static constexpr auto dzncc = refine_device::f32::calcDZNCC<CN>;
};

}  // namespace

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
                   CUstream_st* stream) {
    launchStereoKernel(ZnccKernels<T>::template zncc<CN>,
                       ws,
                       0,
                       stream,
                       432,
                       image0,
                       image10,
                       mask10,
                       zncc10,
                       alpha_,
                       beta_,
                       gamma_,
                       width,
                       height,
                       offset);
}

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
                    CUstream_st* stream) {
    launchStereoKernel(ZnccKernels<T>::template dzncc<CN>,
                       ws,
                       0,
                       stream,
                       449,
                       image0,
                       image10,
                       mask10,
                       zncc10,
                       alpha_,
                       beta_,
                       gamma_,
                       dzncc10,
                       dzncc10_weight,
                       width,
                       height,
                       offset);
}

void cuda_nomalizeDZNCCWeight(const gpu::WorkSize& ws,
                              const float* weight10,
                              const unsigned char* mask10,
                              float* dzncc10_weight,
                              float dzncc_max,
                              int width,
                              int height,
                              int cn,
                              int offset,
                              CUstream_st* stream) {
    launchStereoKernel(refine_device::f32::normalizeDZNCCWeight,
                       ws,
                       0,
                       stream,
                       460,
                       weight10,
                       mask10,
                       dzncc10_weight,
                       dzncc_max,
                       width,
                       height,
                       cn,
                       offset);
}

void cuda_getVarianceMax(const gpu::WorkSize& ws,
                         const unsigned char* mask10,
                         const float* dzncc10_weight,
                         float* dzncc10_weight_max,
                         int cn,
                         int n,
                         int offset,
                         CUstream_st* stream) {
    launchStereoKernel(refine_device::f32::getVarianceMax,
                       ws,
                       0,
                       stream,
                       471,
                       mask10,
                       dzncc10_weight,
                       dzncc10_weight_max,
                       cn,
                       n,
                       offset);
}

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
                  CUstream_st* stream) {
    // No launch check: the sums are read back by blocking copies right after, which wait for
    // the launch and report its failure.
    const gpu::dim3& b = ws.cuBlockSize();
    const gpu::dim3& g = ws.cuGridSize();
    refine_device::f32::sumZNCC<<<::dim3(g.x, g.y, g.z), ::dim3(b.x, b.y, b.z), 0, stream>>>(
        zncc10, dzncc10, mask10, gpu_sum_zncc, gpu_sum_dzncc, gpu_npixels, n, cn, offset);
}

template void cuda_calcZNCC<1, unsigned char>(const gpu::WorkSize&,
                                              const unsigned char*,
                                              const unsigned char*,
                                              const unsigned char*,
                                              float*,
                                              float*,
                                              float*,
                                              float*,
                                              int,
                                              int,
                                              int,
                                              CUstream_st*);
template void cuda_calcDZNCC<1, unsigned char>(const gpu::WorkSize&,
                                               const unsigned char*,
                                               const unsigned char*,
                                               const unsigned char*,
                                               const float*,
                                               const float*,
                                               const float*,
                                               const float*,
                                               float*,
                                               float*,
                                               int,
                                               int,
                                               int,
                                               CUstream_st*);
template void cuda_calcZNCC<1, unsigned short>(const gpu::WorkSize&,
                                               const unsigned short*,
                                               const unsigned short*,
                                               const unsigned char*,
                                               float*,
                                               float*,
                                               float*,
                                               float*,
                                               int,
                                               int,
                                               int,
                                               CUstream_st*);
template void cuda_calcDZNCC<1, unsigned short>(const gpu::WorkSize&,
                                                const unsigned short*,
                                                const unsigned short*,
                                                const unsigned char*,
                                                const float*,
                                                const float*,
                                                const float*,
                                                const float*,
                                                float*,
                                                float*,
                                                int,
                                                int,
                                                int,
                                                CUstream_st*);
template void cuda_calcZNCC<1, unsigned int>(const gpu::WorkSize&,
                                             const unsigned int*,
                                             const unsigned int*,
                                             const unsigned char*,
                                             float*,
                                             float*,
                                             float*,
                                             float*,
                                             int,
                                             int,
                                             int,
                                             CUstream_st*);
template void cuda_calcDZNCC<1, unsigned int>(const gpu::WorkSize&,
                                              const unsigned int*,
                                              const unsigned int*,
                                              const unsigned char*,
                                              const float*,
                                              const float*,
                                              const float*,
                                              const float*,
                                              float*,
                                              float*,
                                              int,
                                              int,
                                              int,
                                              CUstream_st*);
template void cuda_calcZNCC<1, float>(const gpu::WorkSize&,
                                      const float*,
                                      const float*,
                                      const unsigned char*,
                                      float*,
                                      float*,
                                      float*,
                                      float*,
                                      int,
                                      int,
                                      int,
                                      CUstream_st*);
template void cuda_calcDZNCC<1, float>(const gpu::WorkSize&,
                                       const float*,
                                       const float*,
                                       const unsigned char*,
                                       const float*,
                                       const float*,
                                       const float*,
                                       const float*,
                                       float*,
                                       float*,
                                       int,
                                       int,
                                       int,
                                       CUstream_st*);
template void cuda_calcZNCC<3, unsigned char>(const gpu::WorkSize&,
                                              const unsigned char*,
                                              const unsigned char*,
                                              const unsigned char*,
                                              float*,
                                              float*,
                                              float*,
                                              float*,
                                              int,
                                              int,
                                              int,
                                              CUstream_st*);
template void cuda_calcDZNCC<3, unsigned char>(const gpu::WorkSize&,
                                               const unsigned char*,
                                               const unsigned char*,
                                               const unsigned char*,
                                               const float*,
                                               const float*,
                                               const float*,
                                               const float*,
                                               float*,
                                               float*,
                                               int,
                                               int,
                                               int,
                                               CUstream_st*);
template void cuda_calcZNCC<3, unsigned short>(const gpu::WorkSize&,
                                               const unsigned short*,
                                               const unsigned short*,
                                               const unsigned char*,
                                               float*,
                                               float*,
                                               float*,
                                               float*,
                                               int,
                                               int,
                                               int,
                                               CUstream_st*);
template void cuda_calcDZNCC<3, unsigned short>(const gpu::WorkSize&,
                                                const unsigned short*,
                                                const unsigned short*,
                                                const unsigned char*,
                                                const float*,
                                                const float*,
                                                const float*,
                                                const float*,
                                                float*,
                                                float*,
                                                int,
                                                int,
                                                int,
                                                CUstream_st*);
template void cuda_calcZNCC<3, unsigned int>(const gpu::WorkSize&,
                                             const unsigned int*,
                                             const unsigned int*,
                                             const unsigned char*,
                                             float*,
                                             float*,
                                             float*,
                                             float*,
                                             int,
                                             int,
                                             int,
                                             CUstream_st*);
template void cuda_calcDZNCC<3, unsigned int>(const gpu::WorkSize&,
                                              const unsigned int*,
                                              const unsigned int*,
                                              const unsigned char*,
                                              const float*,
                                              const float*,
                                              const float*,
                                              const float*,
                                              float*,
                                              float*,
                                              int,
                                              int,
                                              int,
                                              CUstream_st*);
template void cuda_calcZNCC<3, float>(const gpu::WorkSize&,
                                      const float*,
                                      const float*,
                                      const unsigned char*,
                                      float*,
                                      float*,
                                      float*,
                                      float*,
                                      int,
                                      int,
                                      int,
                                      CUstream_st*);
template void cuda_calcDZNCC<3, float>(const gpu::WorkSize&,
                                       const float*,
                                       const float*,
                                       const unsigned char*,
                                       const float*,
                                       const float*,
                                       const float*,
                                       const float*,
                                       float*,
                                       float*,
                                       int,
                                       int,
                                       int,
                                       CUstream_st*);

}  // namespace cuda
}  // namespace quarvel
