// CUDA form of the photo rectification, plain and with rolling-shutter motion.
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
#define DEPTH_BUILDER_KERNELS DEPTH_BUILDER_RECTIFY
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

// The kernel instances of each sample type.
#define QUARVEL_RECTIFY_WRAPPERS(T, SUFFIX)                                                        \
    void imageRectify(const gpu::WorkSize& ws,                                                     \
                      const T* src,                                                                \
                      T* dst,                                                                      \
                      int width,                                                                   \
                      int height,                                                                  \
                      int cn,                                                                      \
                      int rwidth,                                                                  \
                      int rheight,                                                                 \
                      const WarpCalib& calib1,                                                     \
                      const matrix3x3<double>& R,                                                  \
                      const Calibration& T0_c,                                                     \
                      const matrix3x3<double>& T0_f,                                               \
                      const matrix4x4<double>& T0_tinv,                                            \
                      int row0,                                                                    \
                      CUstream_st* stream) {                                                       \
        launchStereoKernel(device::imageRectify_##SUFFIX,                                          \
                           ws,                                                                     \
                           0,                                                                      \
                           stream,                                                                 \
                           166,                                                                    \
                           src,                                                                    \
                           dst,                                                                    \
                           width,                                                                  \
                           height,                                                                 \
                           cn,                                                                     \
                           rwidth,                                                                 \
                           rheight,                                                                \
                           toDevice(calib1),                                                       \
                           make_matrix_f3x3(R),                                                    \
                           toDevice(T0_c),                                                         \
                           make_matrix_f3x3(T0_f),                                                 \
                           make_matrix_f4x4(T0_tinv),                                              \
                           row0);                                                                  \
    }                                                                                              \
    void imageRectifyRollingShutter(const gpu::WorkSize& ws,                                       \
                                    const T* src,                                                  \
                                    T* dst,                                                        \
                                    const float* depth_map,                                        \
                                    int dwidth,                                                    \
                                    int dheight,                                                   \
                                    int width,                                                     \
                                    int height,                                                    \
                                    int cn,                                                        \
                                    int rwidth,                                                    \
                                    int rheight,                                                   \
                                    const WarpCalib& calib1,                                       \
                                    vector3<double> O,                                             \
                                    const matrix3x3<double>& R,                                    \
                                    const Calibration& T0_c,                                       \
                                    const RollingShutter& T0_s,                                    \
                                    const matrix3x3<double>& T0_f,                                 \
                                    const matrix4x4<double>& T0_tinv,                              \
                                    bool depth_map_result_viewport,                                \
                                    int row0,                                                      \
                                    CUstream_st* stream) {                                         \
        launchStereoKernel(device::imageRectifyRollingShutter_##SUFFIX,                            \
                           ws,                                                                     \
                           0,                                                                      \
                           stream,                                                                 \
                           187,                                                                    \
                           src,                                                                    \
                           dst,                                                                    \
                           depth_map,                                                              \
                           dwidth,                                                                 \
                           dheight,                                                                \
                           width,                                                                  \
                           height,                                                                 \
                           cn,                                                                     \
                           rwidth,                                                                 \
                           rheight,                                                                \
                           toDevice(calib1),                                                       \
                           make_float3_from_vector(O),                                             \
                           make_matrix_f3x3(R),                                                    \
                           toDevice(T0_c),                                                         \
                           toDevice(T0_s),                                                         \
                           make_matrix_f3x3(T0_f),                                                 \
                           make_matrix_f4x4(T0_tinv),                                              \
                           depth_map_result_viewport,                                              \
                           row0);                                                                  \
    }
QUARVEL_RECTIFY_WRAPPERS(unsigned char, uchar)
QUARVEL_RECTIFY_WRAPPERS(unsigned short, ushort)
QUARVEL_RECTIFY_WRAPPERS(unsigned int, uint)
QUARVEL_RECTIFY_WRAPPERS(float, float)
#undef QUARVEL_RECTIFY_WRAPPERS

}  // namespace cuda
}  // namespace quarvel
