// CUDA form of the triangle rasterization: the OpenCL C text of kernels/refine compiled as CUDA.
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
#include "refine/rasterization.cl"
}  // namespace
}  // namespace refine_device
}  // namespace cuda
}  // namespace quarvel

#include "gpu/cu/opencl_c_end.cuh"
#include "refine/cu/refine_c_end.cuh"
// clang-format on

namespace quarvel {
namespace cuda {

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
                             CUstream_st* stream) {
    const gpu::DeviceCamera d = gpu::makeDeviceCamera(camera);
    launchStereoKernel(refine_device::rasterizeTriangles,
                       ws,
                       0,
                       stream,
                       151,
                       faces,
                       vertices,
                       vertices_normals,
                       camera_depth,
                       camera_face_id,
                       camera_normals,
                       camera_barycentric,
                       offset,
                       nfaces,
                       nvertices,
                       bitCopy<refine_device::CalibrationCl>(d.c),
                       bitCopy<refine_device::RollingShutterCl>(d.s),
                       bitCopy<refine_device::Matrix3x3f>(d.f),
                       bitCopy<refine_device::Matrix3x3f>(d.finv),
                       bitCopy<refine_device::Matrix4x4f>(d.t),
                       bitCopy<refine_device::Matrix4x4f>(d.tinv),
                       downscale,
                       width,
                       height,
                       x_offset,
                       y_offset,
                       face_offset,
                       proc_area_off_x,
                       proc_area_off_y,
                       proc_area_width,
                       proc_area_height,
                       only_depth ? 1 : 0);
}

}  // namespace cuda
}  // namespace quarvel
