// CUDA form of the mesh update kernels: the OpenCL C text of kernels/refine compiled as CUDA.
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
#include "refine/update_mesh.cl"
}  // namespace
}  // namespace refine_device
}  // namespace cuda
}  // namespace quarvel

#include "gpu/cu/opencl_c_end.cuh"
#include "refine/cu/refine_c_end.cuh"
// clang-format on

namespace quarvel {
namespace cuda {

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
                     CUstream_st* stream) {
    launchStereoKernel(refine_device::updateMesh,
                       ws,
                       0,
                       stream,
                       121,
                       camera_face_id,
                       camera_barycentric,
                       camera_normals,
                       camera_gradients,
                       camera_gradients_weights,
                       faces,
                       vertices_update,
                       width,
                       height,
                       x_offset,
                       y_offset,
                       face_offset_from,
                       face_offset_to,
                       offset);
}

void cuda_addPairVerticesUpdates(const gpu::WorkSize& ws,
                                 const float* pair_vertices_update,
                                 float* total_vertices_update,
                                 int offset,
                                 int n,
                                 CUstream_st* stream) {
    launchStereoKernel(refine_device::add_pair_vertices_update,
                       ws,
                       0,
                       stream,
                       131,
                       pair_vertices_update,
                       total_vertices_update,
                       offset,
                       n);
}

void cuda_subtract(const gpu::WorkSize& ws,
                   const float* a,
                   const float* b,
                   float* c,
                   int offset,
                   int n,
                   CUstream_st* stream) {
    launchStereoKernel(refine_device::subtract, ws, 0, stream, 142, a, b, c, offset, n);
}

}  // namespace cuda
}  // namespace quarvel
