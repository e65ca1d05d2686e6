#pragma once

#include "gpu/shared_device_buffer.h"

namespace quarvel {
namespace gpu {

// Spreads the gradient of every pixel of a width x height region whose face (from
// `camera_face_id`) lies in [face_offset_from, face_offset_to) onto its three vertices:
// `vertices_update` (five floats per vertex) accumulates (b gw) (g n) in x, y, z, b gw and b,
// with b the vertex's barycentric weight, g and gw the pixel's gradient and weight and n its
// normal. `faces` holds the batch's records (face f at record f - face_offset_from). Float sums
// are atomic and may differ in their last bits between runs. The records' vertex indices must
// address `vertices_update` (the caller's mesh guarantees it); the per-pixel buffers and the
// batch's records are checked against the sizes here. x_offset and y_offset locate the region
// and change nothing.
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
                int face_offset_to);

// Adds each of the n vertices' sums divided by its coverage to `total_vertices_update` (four
// floats per vertex); vertices covered by 1.5 or less, or without weight, add nothing.
void addPairVerticesUpdates(const shared_device_buffer_typed<float>& pair_vertices_update,
                            shared_device_buffer_typed<float>& total_vertices_update,
                            int n);

// c = b - a over n floats.
void subtract(const shared_device_buffer_typed<float>& a,
              const shared_device_buffer_typed<float>& b,
              shared_device_buffer_typed<float>& c,
              int n);

}  // namespace gpu
}  // namespace quarvel
