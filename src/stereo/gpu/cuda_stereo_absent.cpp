#include "gpu/gpu_exception.h"
#include "stereo/gpu/cuda_stereo_kernels.h"

namespace quarvel {
namespace cuda {
namespace {

// Without the CUDA toolkit no CUDA context can become active, so the dispatch never gets here;
// the wrappers fail loudly if that ever changes.
[[noreturn]] void absent() {
    throw cuda_exception("CUDA kernels are not part of this build");
}

}  // namespace

void cuda_transpose(const gpu::WorkSize&,
                    const unsigned int*,
                    int,
                    unsigned int*,
                    int,
                    int,
                    int,
                    int,
                    CUstream_st*) {
    absent();
}
void census_c1(const gpu::WorkSize&,
               const unsigned char*,
               unsigned int*,
               int,
               int,
               int,
               int,
               int,
               int,
               int,
               int,
               int,
               int,
               int,
               int,
               CUstream_st*) {
    absent();
}
void census_c3(const gpu::WorkSize&,
               const unsigned char*,
               unsigned int*,
               int,
               int,
               int,
               int,
               int,
               int,
               int,
               int,
               int,
               int,
               int,
               int,
               CUstream_st*) {
    absent();
}
void census_c1(const gpu::WorkSize&,
               const unsigned short*,
               unsigned int*,
               int,
               int,
               int,
               int,
               int,
               int,
               int,
               int,
               int,
               int,
               int,
               int,
               CUstream_st*) {
    absent();
}
void census_c3(const gpu::WorkSize&,
               const unsigned short*,
               unsigned int*,
               int,
               int,
               int,
               int,
               int,
               int,
               int,
               int,
               int,
               int,
               int,
               int,
               CUstream_st*) {
    absent();
}
void census_c1(const gpu::WorkSize&,
               const unsigned int*,
               unsigned int*,
               int,
               int,
               int,
               int,
               int,
               int,
               int,
               int,
               int,
               int,
               int,
               int,
               CUstream_st*) {
    absent();
}
void census_c3(const gpu::WorkSize&,
               const unsigned int*,
               unsigned int*,
               int,
               int,
               int,
               int,
               int,
               int,
               int,
               int,
               int,
               int,
               int,
               int,
               CUstream_st*) {
    absent();
}
void census_c1(const gpu::WorkSize&,
               const float*,
               unsigned int*,
               int,
               int,
               int,
               int,
               int,
               int,
               int,
               int,
               int,
               int,
               int,
               int,
               CUstream_st*) {
    absent();
}
void census_c3(const gpu::WorkSize&,
               const float*,
               unsigned int*,
               int,
               int,
               int,
               int,
               int,
               int,
               int,
               int,
               int,
               int,
               int,
               int,
               CUstream_st*) {
    absent();
}
void cuda_hamming(const gpu::WorkSize&,
                  const unsigned int*,
                  const unsigned int*,
                  unsigned short*,
                  int,
                  int,
                  int,
                  int,
                  int,
                  int,
                  int,
                  int,
                  int,
                  int,
                  int,
                  int,
                  CUstream_st*) {
    absent();
}
void cuda_hamming_ranged(const gpu::WorkSize&,
                         const unsigned int*,
                         const unsigned int*,
                         unsigned short*,
                         const int*,
                         const short*,
                         const unsigned short*,
                         int,
                         int,
                         int,
                         int,
                         int,
                         int,
                         int,
                         int,
                         int,
                         int,
                         int,
                         CUstream_st*) {
    absent();
}
void cuda_smooth(const gpu::WorkSize&,
                 const unsigned char*,
                 unsigned int*,
                 int,
                 int,
                 int,
                 int,
                 int,
                 int,
                 int,
                 int,
                 int,
                 int,
                 int,
                 int,
                 int,
                 int,
                 CUstream_st*) {
    absent();
}
void cuda_smooth(const gpu::WorkSize&,
                 const unsigned short*,
                 unsigned int*,
                 int,
                 int,
                 int,
                 int,
                 int,
                 int,
                 int,
                 int,
                 int,
                 int,
                 int,
                 int,
                 int,
                 int,
                 CUstream_st*) {
    absent();
}
void cuda_smooth(const gpu::WorkSize&,
                 const unsigned int*,
                 unsigned int*,
                 int,
                 int,
                 int,
                 int,
                 int,
                 int,
                 int,
                 int,
                 int,
                 int,
                 int,
                 int,
                 int,
                 int,
                 CUstream_st*) {
    absent();
}
void cuda_smooth(const gpu::WorkSize&,
                 const float*,
                 unsigned int*,
                 int,
                 int,
                 int,
                 int,
                 int,
                 int,
                 int,
                 int,
                 int,
                 int,
                 int,
                 int,
                 int,
                 int,
                 CUstream_st*) {
    absent();
}
void cuda_aggregate64(const gpu::WorkSize&,
                      const unsigned int*,
                      unsigned int*,
                      const unsigned int*,
                      const int*,
                      int,
                      CUstream_st*) {
    absent();
}
void cuda_aggregate128(const gpu::WorkSize&,
                       const unsigned int*,
                       unsigned int*,
                       const unsigned int*,
                       const int*,
                       int,
                       CUstream_st*) {
    absent();
}
void cuda_aggregate192(const gpu::WorkSize&,
                       const unsigned int*,
                       unsigned int*,
                       const unsigned int*,
                       const int*,
                       int,
                       CUstream_st*) {
    absent();
}
void cuda_aggregate256(const gpu::WorkSize&,
                       const unsigned int*,
                       unsigned int*,
                       const unsigned int*,
                       const int*,
                       int,
                       CUstream_st*) {
    absent();
}
void cuda_aggregate_b1(const gpu::WorkSize&,
                       const unsigned int*,
                       unsigned int*,
                       const unsigned int*,
                       const int*,
                       int,
                       int,
                       int,
                       int,
                       CUstream_st*) {
    absent();
}
void cuda_aggregate_bn(const gpu::WorkSize&,
                       const unsigned int*,
                       unsigned int*,
                       const unsigned int*,
                       const int*,
                       int,
                       int,
                       int,
                       int,
                       int,
                       int,
                       CUstream_st*) {
    absent();
}
void cuda_aggregate_ranged(const gpu::WorkSize&,
                           const unsigned short*,
                           unsigned short*,
                           const unsigned int*,
                           const int*,
                           const int*,
                           const short*,
                           const unsigned short*,
                           int,
                           int,
                           int,
                           int,
                           unsigned short,
                           int,
                           CUstream_st*) {
    absent();
}
void cuda_fill_memory(const gpu::WorkSize&, float*, int, int, int, int, float, CUstream_st*) {
    absent();
}
void cuda_wta(const gpu::WorkSize&,
              const unsigned short*,
              int,
              float*,
              float*,
              int,
              int,
              int,
              int,
              int,
              int,
              int,
              int,
              int,
              int,
              int,
              int,
              CUstream_st*) {
    absent();
}
void cuda_wta_ranged(const gpu::WorkSize&,
                     const unsigned short*,
                     float*,
                     float*,
                     const int*,
                     const short*,
                     const unsigned short*,
                     int,
                     int,
                     int,
                     int,
                     int,
                     int,
                     int,
                     int,
                     int,
                     int,
                     CUstream_st*) {
    absent();
}
void cuda_estimate_disparity_range(const gpu::WorkSize&,
                                   const float*,
                                   short*,
                                   unsigned short*,
                                   int,
                                   int,
                                   int,
                                   int,
                                   int,
                                   CUstream_st*) {
    absent();
}
void cuda_prefix_sum_exclusive(
    const gpu::WorkSize&, const unsigned short*, int*, int, int, int, int, int, CUstream_st*) {
    absent();
}
void lr_check(const gpu::WorkSize&, float*, const float*, int, int, int, CUstream_st*) {
    absent();
}
void coarse_lr_check(
    const gpu::WorkSize&, float*, const float*, int, int, int, int, int, CUstream_st*) {
    absent();
}
void cuda_sum_dog(const gpu::WorkSize&,
                  const unsigned char*,
                  float*,
                  int,
                  int,
                  int,
                  int,
                  int,
                  int,
                  int,
                  CUstream_st*) {
    absent();
}
void cuda_dog_filter_process_c1(const gpu::WorkSize&,
                                const unsigned char*,
                                float*,
                                int,
                                int,
                                int,
                                int,
                                int,
                                int,
                                int,
                                int,
                                float,
                                CUstream_st*) {
    absent();
}
void cuda_dog_filter_process_c3(const gpu::WorkSize&,
                                const unsigned char*,
                                float*,
                                int,
                                int,
                                int,
                                int,
                                int,
                                int,
                                int,
                                int,
                                float,
                                CUstream_st*) {
    absent();
}
void cuda_sum_dog(const gpu::WorkSize&,
                  const unsigned short*,
                  float*,
                  int,
                  int,
                  int,
                  int,
                  int,
                  int,
                  int,
                  CUstream_st*) {
    absent();
}
void cuda_dog_filter_process_c1(const gpu::WorkSize&,
                                const unsigned short*,
                                float*,
                                int,
                                int,
                                int,
                                int,
                                int,
                                int,
                                int,
                                int,
                                float,
                                CUstream_st*) {
    absent();
}
void cuda_dog_filter_process_c3(const gpu::WorkSize&,
                                const unsigned short*,
                                float*,
                                int,
                                int,
                                int,
                                int,
                                int,
                                int,
                                int,
                                int,
                                float,
                                CUstream_st*) {
    absent();
}
void cuda_sum_dog(const gpu::WorkSize&,
                  const unsigned int*,
                  float*,
                  int,
                  int,
                  int,
                  int,
                  int,
                  int,
                  int,
                  CUstream_st*) {
    absent();
}
void cuda_dog_filter_process_c1(const gpu::WorkSize&,
                                const unsigned int*,
                                float*,
                                int,
                                int,
                                int,
                                int,
                                int,
                                int,
                                int,
                                int,
                                float,
                                CUstream_st*) {
    absent();
}
void cuda_dog_filter_process_c3(const gpu::WorkSize&,
                                const unsigned int*,
                                float*,
                                int,
                                int,
                                int,
                                int,
                                int,
                                int,
                                int,
                                int,
                                float,
                                CUstream_st*) {
    absent();
}
void cuda_sum_dog(
    const gpu::WorkSize&, const float*, float*, int, int, int, int, int, int, int, CUstream_st*) {
    absent();
}
void cuda_dog_filter_process_c1(const gpu::WorkSize&,
                                const float*,
                                float*,
                                int,
                                int,
                                int,
                                int,
                                int,
                                int,
                                int,
                                int,
                                float,
                                CUstream_st*) {
    absent();
}
void cuda_dog_filter_process_c3(const gpu::WorkSize&,
                                const float*,
                                float*,
                                int,
                                int,
                                int,
                                int,
                                int,
                                int,
                                int,
                                int,
                                float,
                                CUstream_st*) {
    absent();
}
void cuda_downscale_c1(const gpu::WorkSize&,
                       const unsigned char*,
                       unsigned char*,
                       int,
                       int,
                       int,
                       int,
                       int,
                       CUstream_st*) {
    absent();
}
void cuda_downscale_c3(const gpu::WorkSize&,
                       const unsigned char*,
                       unsigned char*,
                       int,
                       int,
                       int,
                       int,
                       int,
                       CUstream_st*) {
    absent();
}
void cuda_downscale_c1(const gpu::WorkSize&,
                       const unsigned short*,
                       unsigned short*,
                       int,
                       int,
                       int,
                       int,
                       int,
                       CUstream_st*) {
    absent();
}
void cuda_downscale_c3(const gpu::WorkSize&,
                       const unsigned short*,
                       unsigned short*,
                       int,
                       int,
                       int,
                       int,
                       int,
                       CUstream_st*) {
    absent();
}
void cuda_downscale_c1(const gpu::WorkSize&,
                       const unsigned int*,
                       unsigned int*,
                       int,
                       int,
                       int,
                       int,
                       int,
                       CUstream_st*) {
    absent();
}
void cuda_downscale_c3(const gpu::WorkSize&,
                       const unsigned int*,
                       unsigned int*,
                       int,
                       int,
                       int,
                       int,
                       int,
                       CUstream_st*) {
    absent();
}
void cuda_downscale_c1(
    const gpu::WorkSize&, const float*, float*, int, int, int, int, int, CUstream_st*) {
    absent();
}
void cuda_downscale_c3(
    const gpu::WorkSize&, const float*, float*, int, int, int, int, int, CUstream_st*) {
    absent();
}
void stereo_median_filter(
    const gpu::WorkSize&, const float*, float*, float, int, int, int, CUstream_st*) {
    absent();
}
void cuda_boxFilter(const gpu::WorkSize&,
                    const unsigned int*,
                    unsigned int*,
                    int,
                    int,
                    int,
                    int,
                    int,
                    int,
                    CUstream_st*) {
    absent();
}
void cuda_memzero(void*, size_t, CUstream_st*) {
    absent();
}

#define QUARVEL_ABSENT_RECTIFY(T)                             \
    void imageRectify(const gpu::WorkSize&,                   \
                      const T*,                               \
                      T*,                                     \
                      int,                                    \
                      int,                                    \
                      int,                                    \
                      int,                                    \
                      int,                                    \
                      const WarpCalib&,                       \
                      const matrix3x3<double>&,               \
                      const Calibration&,                     \
                      const matrix3x3<double>&,               \
                      const matrix4x4<double>&,               \
                      int,                                    \
                      CUstream_st*) {                         \
        absent();                                             \
    }                                                         \
    void imageRectifyRollingShutter(const gpu::WorkSize&,     \
                                    const T*,                 \
                                    T*,                       \
                                    const float*,             \
                                    int,                      \
                                    int,                      \
                                    int,                      \
                                    int,                      \
                                    int,                      \
                                    int,                      \
                                    int,                      \
                                    const WarpCalib&,         \
                                    vector3<double>,          \
                                    const matrix3x3<double>&, \
                                    const Calibration&,       \
                                    const RollingShutter&,    \
                                    const matrix3x3<double>&, \
                                    const matrix4x4<double>&, \
                                    bool,                     \
                                    int,                      \
                                    CUstream_st*) {           \
        absent();                                             \
    }
QUARVEL_ABSENT_RECTIFY(unsigned char)
QUARVEL_ABSENT_RECTIFY(unsigned short)
QUARVEL_ABSENT_RECTIFY(unsigned int)
QUARVEL_ABSENT_RECTIFY(float)
#undef QUARVEL_ABSENT_RECTIFY
void disp2depth(const gpu::WorkSize&,
                float*,
                int,
                int,
                const vector3<double>&,
                const vector3<double>&,
                double,
                int,
                CUstream_st*) {
    absent();
}
void disp2distance(const gpu::WorkSize&,
                   float*,
                   int,
                   int,
                   const WarpCalib&,
                   const WarpCalib&,
                   const matrix4x4<double>&,
                   const matrix4x4<double>&,
                   vector3<double>,
                   int,
                   CUstream_st*) {
    absent();
}
void filterBordersFrame(const gpu::WorkSize&,
                        float*,
                        const unsigned char*,
                        int,
                        int,
                        int,
                        int,
                        int,
                        int,
                        int,
                        int,
                        float,
                        const Calibration&,
                        const matrix3x3<double>&,
                        const matrix4x4<double>&,
                        bool,
                        int,
                        CUstream_st*) {
    absent();
}
void filterBorders(const gpu::WorkSize&,
                   float*,
                   const unsigned char*,
                   int,
                   int,
                   int,
                   int,
                   int,
                   int,
                   int,
                   int,
                   float,
                   const WarpCalib&,
                   const Calibration&,
                   const matrix3x3<double>&,
                   const matrix4x4<double>&,
                   bool,
                   int,
                   CUstream_st*) {
    absent();
}
void warpDepthMapFrameToFrame(const gpu::WorkSize&,
                              const float*,
                              float*,
                              int,
                              int,
                              const matrix3x3<double>&,
                              int,
                              int,
                              const matrix3x3<double>&,
                              const matrix3x3<double>&,
                              float,
                              int,
                              CUstream_st*) {
    absent();
}
void warpDepthMapAnyToAny(const gpu::WorkSize&,
                          const float*,
                          float*,
                          int,
                          int,
                          const WarpCalib&,
                          int,
                          int,
                          const WarpCalib&,
                          const matrix4x4<double>&,
                          float,
                          int,
                          CUstream_st*) {
    absent();
}

}  // namespace cuda
}  // namespace quarvel
