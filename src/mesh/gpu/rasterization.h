#pragma once

#include "camera/camera_transform.h"
#include "gpu/shared_device_buffer.h"

namespace quarvel {
namespace gpu {

// Draws `nfaces` face records (vertex indices i0, i1, i2 and an identifier, four uint32 each)
// over `vertices` (x, y, z floats in chunk coordinates) into a width x height window of the
// camera's image at 1/downscale scale whose top-left corner is (x_offset, y_offset). Every
// pixel keeps its nearest front-facing triangle: `camera_depth` its distance from the camera
// centre, `camera_face_id` identifier + face_offset, `camera_normals` the unit normal and
// `camera_barycentric` the weights of vertices i1, i2, i0 (a vertex outside the processing
// area [proc_area_off_x, proc_area_width) x [proc_area_off_y, proc_area_height) gets weight 0).
// The caller clears the outputs (3.4028235e38, 0xFFFFFFFF, zeros) and calls twice: with
// only_depth set, then clear. Returns when the device has finished. Vertex indices are checked
// only by the caller's mesh; buffer sizes against the counts and the window are checked here,
// before any launch, with gpu_exception.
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
                        bool only_depth);

}  // namespace gpu
}  // namespace quarvel
