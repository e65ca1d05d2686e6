// CUDA form of the image warp: the OpenCL C text of kernels/refine compiled as CUDA, one kernel per
// pixel type.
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
#define rounded_cast_pixel rounded_cast_uchar
#include "refine/warp_image.cl"
#include "refine/cu/warp_image_entry.cuh"
#undef rounded_cast_pixel
}  // namespace u8
namespace u16 {
typedef ushort pixel_t;
#define rounded_cast_pixel rounded_cast_ushort
#include "refine/warp_image.cl"
#include "refine/cu/warp_image_entry.cuh"
#undef rounded_cast_pixel
}  // namespace u16
namespace u32 {
typedef uint pixel_t;
#define rounded_cast_pixel rounded_cast_uint
#include "refine/warp_image.cl"
#include "refine/cu/warp_image_entry.cuh"
#undef rounded_cast_pixel
}  // namespace u32
namespace f32 {
typedef float pixel_t;
#define rounded_cast_pixel rounded_cast_float
#include "refine/warp_image.cl"
#include "refine/cu/warp_image_entry.cuh"
#undef rounded_cast_pixel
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
struct WarpKernel;
template <>
struct WarpKernel<unsigned char> {
    static constexpr auto kernel = refine_device::u8::warpImage;
};
template <>
struct WarpKernel<unsigned short> {
    static constexpr auto kernel = refine_device::u16::warpImage;
};
template <>
struct WarpKernel<unsigned int> {
    static constexpr auto kernel = refine_device::u32::warpImage;
};
template <>
struct WarpKernel<float> {
    static constexpr auto kernel = refine_device::f32::warpImage;
};

}  // namespace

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
                    CUstream_st* stream) {
    const gpu::DeviceCamera d0 = gpu::makeDeviceCamera(T0);
    const gpu::DeviceCamera d1 = gpu::makeDeviceCamera(T1);
    launchStereoKernel(WarpKernel<T>::kernel,
                       ws,
                       0,
                       stream,
                       209,
                       image10,
                       weight10,
                       mask10,
                       image1,
                       camera_depth0,
                       camera_depth1,
                       sum_depth0,
                       sum_depth1,
                       camera_normals0,
                       camera_normals1,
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
                       proc_area_x_begin0,
                       proc_area_y_begin0,
                       proc_area_x_end0,
                       proc_area_y_end0,
                       proc_area_x_begin1,
                       proc_area_y_begin1,
                       proc_area_x_end1,
                       proc_area_y_end1,
                       downscale,
                       cn,
                       offset);
}

template void cuda_warpImage<unsigned char>(const gpu::WorkSize&,
                                            unsigned char*,
                                            float*,
                                            unsigned char*,
                                            const unsigned char*,
                                            const float*,
                                            const float*,
                                            float*,
                                            float*,
                                            const float*,
                                            const float*,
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
                                            int,
                                            int,
                                            int,
                                            int,
                                            int,
                                            int,
                                            CUstream_st*);
template void cuda_warpImage<unsigned short>(const gpu::WorkSize&,
                                             unsigned short*,
                                             float*,
                                             unsigned char*,
                                             const unsigned short*,
                                             const float*,
                                             const float*,
                                             float*,
                                             float*,
                                             const float*,
                                             const float*,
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
                                             int,
                                             int,
                                             int,
                                             int,
                                             int,
                                             int,
                                             CUstream_st*);
template void cuda_warpImage<unsigned int>(const gpu::WorkSize&,
                                           unsigned int*,
                                           float*,
                                           unsigned char*,
                                           const unsigned int*,
                                           const float*,
                                           const float*,
                                           float*,
                                           float*,
                                           const float*,
                                           const float*,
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
                                           int,
                                           int,
                                           int,
                                           int,
                                           int,
                                           int,
                                           CUstream_st*);
template void cuda_warpImage<float>(const gpu::WorkSize&,
                                    float*,
                                    float*,
                                    unsigned char*,
                                    const float*,
                                    const float*,
                                    const float*,
                                    float*,
                                    float*,
                                    const float*,
                                    const float*,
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
                                    int,
                                    int,
                                    int,
                                    int,
                                    int,
                                    int,
                                    CUstream_st*);

}  // namespace cuda
}  // namespace quarvel
