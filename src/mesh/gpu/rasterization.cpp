#include "mesh/gpu/rasterization.h"

#include "gpu/context.h"
#include "gpu/gpu_exception.h"
#include "gpu/opencl/program_info.h"
#include "mesh/gpu/cuda_refine_kernels.h"
#include "mesh/gpu/device_camera.h"
#include "mesh/gpu/launch_shapes.h"
#include "mesh/gpu/refinement_programs.h"

#include <string>

namespace quarvel {
namespace gpu {

void rasterizeTriangles(const shared_device_buffer_typed<unsigned int>& faces,
                        const shared_device_buffer_typed<float>& vertices,
                        const shared_device_buffer_typed<float>& vertices_normals,
                        shared_device_buffer_typed<float>& camera_depth,
                        shared_device_buffer_typed<unsigned int>& camera_face_id,
                        shared_device_buffer_typed<float>& camera_normals,
                        shared_device_buffer_typed<float>& camera_barycentric,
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
                        bool only_depth) {
    if (nfaces <= 0) return;
    if (refinementBackend() == kBackendNone) return;
    if (downscale < 1) {
        throw gpu_exception("Rasterization downscale " + std::to_string(downscale) + " is below 1");
    }
    if (width < 0 || height < 0) {
        throw gpu_exception("Rasterization window " + std::to_string(width) + " x " +
                            std::to_string(height) + " has a negative size");
    }
    const long long pixels = static_cast<long long>(width) * height;
    refinementInt(3 * pixels, "Rasterization window samples");
    requireElements(faces, 4LL * nfaces, "faces");
    requireElements(vertices, 3LL * nvertices, "vertices");
    requireElements(camera_depth, pixels, "camera_depth");
    requireElements(camera_face_id, pixels, "camera_face_id");
    requireElements(camera_normals, 3 * pixels, "camera_normals");
    requireElements(camera_barycentric, 3 * pixels, "camera_barycentric");
    const int depth_only = only_depth ? 1 : 0;
    for (const LaunchStrip& strip : stripsTriangles(nfaces)) {
        Context context;
        if (context.type() == kBackendCuda) {
            cuda::cuda_rasterizeTriangles(strip.ws,
                                          faces.ptr(),
                                          vertices.ptr(),
                                          vertices_normals.ptr(),
                                          camera_depth.ptr(),
                                          camera_face_id.ptr(),
                                          camera_normals.ptr(),
                                          camera_barycentric.ptr(),
                                          strip.first,
                                          nfaces,
                                          nvertices,
                                          camera,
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
                                          only_depth,
                                          context.cudaStream());
        } else if (context.type() == kBackendOpenCL) {
            const DeviceCamera d = makeDeviceCamera(camera);
            rasterizeTrianglesKernel().run(strip.ws,
                                           faces,
                                           vertices,
                                           vertices_normals,
                                           camera_depth,
                                           camera_face_id,
                                           camera_normals,
                                           camera_barycentric,
                                           strip.first,
                                           nfaces,
                                           nvertices,
                                           d.c,
                                           d.s,
                                           d.f,
                                           d.finv,
                                           d.t,
                                           d.tinv,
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
                                           depth_only);
        }
    }
}

}  // namespace gpu
}  // namespace quarvel
