// CUDA form of the photometric gradient: the OpenCL C text of kernels/refine compiled as CUDA, one
// kernel per pixel type and channel count.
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
#include "refine/camera.cl"
namespace u8 {
typedef uchar pixel_t;
#define adopt_color_pixel adopt_color_uchar
#include "refine/photometric_gradient.cl"
#include "refine/cu/photometric_gradient_entry.cuh"
#undef adopt_color_pixel
}  // namespace u8
namespace u16 {
typedef ushort pixel_t;
#define adopt_color_pixel adopt_color_ushort
#include "refine/photometric_gradient.cl"
#include "refine/cu/photometric_gradient_entry.cuh"
#undef adopt_color_pixel
}  // namespace u16
namespace u32 {
typedef uint pixel_t;
#define adopt_color_pixel adopt_color_uint
#include "refine/photometric_gradient.cl"
#include "refine/cu/photometric_gradient_entry.cuh"
#undef adopt_color_pixel
}  // namespace u32
namespace f32 {
typedef float pixel_t;
#define adopt_color_pixel adopt_color_float
#include "refine/photometric_gradient.cl"
#include "refine/cu/photometric_gradient_entry.cuh"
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
struct GradientKernels;
template <>
struct GradientKernels<unsigned char> {
    template <int CN>
    static constexpr auto kernel = refine_device::u8::photometricGradient<CN>;
};
template <>
struct GradientKernels<unsigned short> {
    template <int CN>
    static constexpr auto kernel = refine_device::u16::photometricGradient<CN>;
};
template <>
struct GradientKernels<unsigned int> {
    template <int CN>
    static constexpr auto kernel = refine_device::u32::photometricGradient<CN>;
};
template <>
struct GradientKernels<float> {
    template <int CN>
    static constexpr auto kernel = refine_device::f32::photometricGradient<CN>;
};

}  // namespace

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
                              CUstream_st* stream) {
    const gpu::DeviceCamera d1 = gpu::makeDeviceCamera(T1);
    const gpu::DeviceCamera d0 = gpu::makeDeviceCamera(T0);
    launchStereoKernel(GradientKernels<T>::template kernel<CN>,
                       ws,
                       0,
                       stream,
                       201,
                       camera0_depth,
                       camera0_normals,
                       image1,
                       dzncc10,
                       dzncc10_weight,
                       camera_gradients10,
                       camera_gradients10_weight,
                       bitCopy<refine_device::CalibrationCl>(d0.c),
                       bitCopy<refine_device::RollingShutterCl>(d0.s),
                       bitCopy<refine_device::Matrix3x3f>(d0.f),
                       bitCopy<refine_device::Matrix3x3f>(d0.finv),
                       bitCopy<refine_device::Matrix4x4f>(d0.t),
                       bitCopy<refine_device::Matrix4x4f>(d0.tinv),
                       width0,
                       height0,
                       x_offset0,
                       y_offset0,
                       bitCopy<refine_device::CalibrationCl>(d1.c),
                       bitCopy<refine_device::RollingShutterCl>(d1.s),
                       bitCopy<refine_device::Matrix3x3f>(d1.f),
                       bitCopy<refine_device::Matrix3x3f>(d1.finv),
                       bitCopy<refine_device::Matrix4x4f>(d1.t),
                       bitCopy<refine_device::Matrix4x4f>(d1.tinv),
                       width1,
                       height1,
                       x_offset1,
                       y_offset1,
                       proc_area_x_begin1,
                       proc_area_y_begin1,
                       proc_area_x_end1,
                       proc_area_y_end1,
                       downscale,
                       regularizationScale,
                       offset);
}

template void cuda_photometricGradient<1, unsigned char>(const gpu::WorkSize&,
                                                         const float*,
                                                         const float*,
                                                         const unsigned char*,
                                                         const float*,
                                                         const float*,
                                                         float*,
                                                         float*,
                                                         const CameraTransform&,
                                                         int,
                                                         int,
                                                         int,
                                                         int,
                                                         const CameraTransform&,
                                                         int,
                                                         int,
                                                         int,
                                                         int,
                                                         int,
                                                         int,
                                                         int,
                                                         int,
                                                         int,
                                                         float,
                                                         int,
                                                         CUstream_st*);
template void cuda_photometricGradient<1, unsigned short>(const gpu::WorkSize&,
                                                          const float*,
                                                          const float*,
                                                          const unsigned short*,
                                                          const float*,
                                                          const float*,
                                                          float*,
                                                          float*,
                                                          const CameraTransform&,
                                                          int,
                                                          int,
                                                          int,
                                                          int,
                                                          const CameraTransform&,
                                                          int,
                                                          int,
                                                          int,
                                                          int,
                                                          int,
                                                          int,
                                                          int,
                                                          int,
                                                          int,
                                                          float,
                                                          int,
                                                          CUstream_st*);
template void cuda_photometricGradient<1, unsigned int>(const gpu::WorkSize&,
                                                        const float*,
                                                        const float*,
                                                        const unsigned int*,
                                                        const float*,
                                                        const float*,
                                                        float*,
                                                        float*,
                                                        const CameraTransform&,
                                                        int,
                                                        int,
                                                        int,
                                                        int,
                                                        const CameraTransform&,
                                                        int,
                                                        int,
                                                        int,
                                                        int,
                                                        int,
                                                        int,
                                                        int,
                                                        int,
                                                        int,
                                                        float,
                                                        int,
                                                        CUstream_st*);
template void cuda_photometricGradient<1, float>(const gpu::WorkSize&,
                                                 const float*,
                                                 const float*,
                                                 const float*,
                                                 const float*,
                                                 const float*,
                                                 float*,
                                                 float*,
                                                 const CameraTransform&,
                                                 int,
                                                 int,
                                                 int,
                                                 int,
                                                 const CameraTransform&,
                                                 int,
                                                 int,
                                                 int,
                                                 int,
                                                 int,
                                                 int,
                                                 int,
                                                 int,
                                                 int,
                                                 float,
                                                 int,
                                                 CUstream_st*);
template void cuda_photometricGradient<3, unsigned char>(const gpu::WorkSize&,
                                                         const float*,
                                                         const float*,
                                                         const unsigned char*,
                                                         const float*,
                                                         const float*,
                                                         float*,
                                                         float*,
                                                         const CameraTransform&,
                                                         int,
                                                         int,
                                                         int,
                                                         int,
                                                         const CameraTransform&,
                                                         int,
                                                         int,
                                                         int,
                                                         int,
                                                         int,
                                                         int,
                                                         int,
                                                         int,
                                                         int,
                                                         float,
                                                         int,
                                                         CUstream_st*);
template void cuda_photometricGradient<3, unsigned short>(const gpu::WorkSize&,
                                                          const float*,
                                                          const float*,
                                                          const unsigned short*,
                                                          const float*,
                                                          const float*,
                                                          float*,
                                                          float*,
                                                          const CameraTransform&,
                                                          int,
                                                          int,
                                                          int,
                                                          int,
                                                          const CameraTransform&,
                                                          int,
                                                          int,
                                                          int,
                                                          int,
                                                          int,
                                                          int,
                                                          int,
                                                          int,
                                                          int,
                                                          float,
                                                          int,
                                                          CUstream_st*);
template void cuda_photometricGradient<3, unsigned int>(const gpu::WorkSize&,
                                                        const float*,
                                                        const float*,
                                                        const unsigned int*,
                                                        const float*,
                                                        const float*,
                                                        float*,
                                                        float*,
                                                        const CameraTransform&,
                                                        int,
                                                        int,
                                                        int,
                                                        int,
                                                        const CameraTransform&,
                                                        int,
                                                        int,
                                                        int,
                                                        int,
                                                        int,
                                                        int,
                                                        int,
                                                        int,
                                                        int,
                                                        float,
                                                        int,
                                                        CUstream_st*);
template void cuda_photometricGradient<3, float>(const gpu::WorkSize&,
                                                 const float*,
                                                 const float*,
                                                 const float*,
                                                 const float*,
                                                 const float*,
                                                 float*,
                                                 float*,
                                                 const CameraTransform&,
                                                 int,
                                                 int,
                                                 int,
                                                 int,
                                                 const CameraTransform&,
                                                 int,
                                                 int,
                                                 int,
                                                 int,
                                                 int,
                                                 int,
                                                 int,
                                                 int,
                                                 int,
                                                 float,
                                                 int,
                                                 CUstream_st*);

}  // namespace cuda
}  // namespace quarvel
