#include "mesh/gpu/update_mesh.h"

#include "gpu/context.h"
#include "gpu/gpu_exception.h"
#include "gpu/opencl/program_info.h"
#include "mesh/gpu/cuda_refine_kernels.h"
#include "mesh/gpu/launch_shapes.h"
#include "mesh/gpu/refinement_programs.h"

#include <string>

namespace quarvel {
namespace gpu {

void updateMesh(const shared_device_buffer_typed<unsigned int>& camera_face_id,
                const shared_device_buffer_typed<float>& camera_barycentric,
                const shared_device_buffer_typed<float>& camera_normals,
                const shared_device_buffer_typed<float>& camera_gradients,
                const shared_device_buffer_typed<float>& camera_gradients_weights,
                const shared_device_buffer_typed<unsigned int>& faces,
                shared_device_buffer_typed<float>& vertices_update,
                int width,
                int height,
                int x_offset,
                int y_offset,
                int face_offset_from,
                int face_offset_to) {
    if (width <= 0 || height <= 0 || refinementBackend() == kBackendNone) return;
    if (face_offset_from < 0 || face_offset_to < face_offset_from) {
        throw gpu_exception("Face batch [" + std::to_string(face_offset_from) + ", " +
                            std::to_string(face_offset_to) + ") is not a range of faces");
    }
    const long long pixels = static_cast<long long>(width) * height;
    refinementInt(3 * pixels, "Region samples");
    requireElements(camera_face_id, pixels, "camera_face_id");
    requireElements(camera_barycentric, 3 * pixels, "camera_barycentric");
    requireElements(camera_normals, 3 * pixels, "camera_normals");
    requireElements(camera_gradients, pixels, "camera_gradients");
    requireElements(camera_gradients_weights, pixels, "camera_gradients_weights");
    requireElements(
        faces, 4LL * (static_cast<long long>(face_offset_to) - face_offset_from), "faces");
    for (const LaunchStrip& strip : strips2D(width, height)) {
        Context context;
        if (context.type() == kBackendCuda) {
            cuda::cuda_updateMesh(strip.ws,
                                  camera_face_id.ptr(),
                                  camera_barycentric.ptr(),
                                  camera_normals.ptr(),
                                  camera_gradients.ptr(),
                                  camera_gradients_weights.ptr(),
                                  faces.ptr(),
                                  vertices_update.ptr(),
                                  width,
                                  height,
                                  x_offset,
                                  y_offset,
                                  face_offset_from,
                                  face_offset_to,
                                  strip.first,
                                  context.cudaStream());
        } else if (context.type() == kBackendOpenCL) {
            updateMeshKernel().run(strip.ws,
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
                                   strip.first);
        }
    }
}

void addPairVerticesUpdates(const shared_device_buffer_typed<float>& pair_vertices_update,
                            shared_device_buffer_typed<float>& total_vertices_update,
                            int n) {
    if (n <= 0 || refinementBackend() == kBackendNone) return;
    requireElements(pair_vertices_update, 5LL * n, "pair_vertices_update");
    requireElements(total_vertices_update, 4LL * n, "total_vertices_update");
    refinementInt(5LL * n, "Vertex update floats");
    for (const LaunchStrip& strip : strips1D(n)) {
        Context context;
        if (context.type() == kBackendCuda) {
            cuda::cuda_addPairVerticesUpdates(strip.ws,
                                              pair_vertices_update.ptr(),
                                              total_vertices_update.ptr(),
                                              strip.first,
                                              n,
                                              context.cudaStream());
        } else if (context.type() == kBackendOpenCL) {
            addPairVerticesUpdateKernel().run(
                strip.ws, pair_vertices_update, total_vertices_update, strip.first, n);
        }
    }
}

void subtract(const shared_device_buffer_typed<float>& a,
              const shared_device_buffer_typed<float>& b,
              shared_device_buffer_typed<float>& c,
              int n) {
    if (n <= 0 || refinementBackend() == kBackendNone) return;
    requireElements(a, n, "a");
    requireElements(b, n, "b");
    requireElements(c, n, "c");
    for (const LaunchStrip& strip : strips1D(n)) {
        Context context;
        if (context.type() == kBackendCuda) {
            cuda::cuda_subtract(
                strip.ws, a.ptr(), b.ptr(), c.ptr(), strip.first, n, context.cudaStream());
        } else if (context.type() == kBackendOpenCL) {
            subtractKernel().run(strip.ws, a, b, c, strip.first, n);
        }
    }
}

}  // namespace gpu
}  // namespace quarvel
