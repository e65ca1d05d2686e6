// Gathers per-pixel gradients into per-vertex motion: every pixel spreads its gradient along
// the face normal onto the three vertices of its face, weighted by its barycentric coordinates
// (atomic float sums, five per vertex: displacement x, y, z, weight and coverage); the pair
// addition folds one photo's sums, divided by the coverage, into the running totals. Needs
// common.cl.

__kernel void updateMesh(const __global uint* camera_face_id,
                         const __global float* camera_barycentric,
                         const __global float* camera_normals,
                         const __global float* camera_gradients,
                         const __global float* camera_gradients_weights,
                         const __global uint* faces,
                         __global float* vertices_update,
                         int width,
                         int height,
                         int x_offset,
                         int y_offset,
                         int face_offset_from,
                         int face_offset_to,
                         int offset) {
    const uint i = (uint)get_global_id(0);
    const uint j = (uint)(get_global_id(1) + (size_t)offset);
    if (i >= (uint)width || j >= (uint)height) return;
    const uint p = j * (uint)width + i;
    const uint f = camera_face_id[p];
    if (f == 0xFFFFFFFFu || f < (uint)face_offset_from || f >= (uint)face_offset_to) return;
    const uint r = f - (uint)face_offset_from;
    const float g = camera_gradients[p];
    const float gw = camera_gradients_weights[p];
    if (g == 0.0f || gw == 0.0f || !isfinite(g) || !isfinite(gw)) return;
    float b[3];
    b[0] = camera_barycentric[3 * p + 2];
    b[1] = camera_barycentric[3 * p];
    b[2] = camera_barycentric[3 * p + 1];
    const float3 n = fetch_float3(camera_normals, p);
    uint v[3];
    v[0] = faces[4 * r];
    v[1] = faces[4 * r + 1];
    v[2] = faces[4 * r + 2];
    for (int k = 0; k < 3; ++k) {
        const float3 u = n * g;
        const float w = b[k] * gw;
        __global float* cell = vertices_update + 5 * (size_t)v[k];
        atomic_add_f32(cell, w * u.x);
        atomic_add_f32(cell + 1, w * u.y);
        atomic_add_f32(cell + 2, w * u.z);
        atomic_add_f32(cell + 3, w);
        atomic_add_f32(cell + 4, b[k]);
    }
}

__kernel void add_pair_vertices_update(const __global float* pair_vertices_update,
                                       __global float* total_vertices_update,
                                       int offset,
                                       int n) {
    const uint v = (uint)(get_global_id(0) + (size_t)offset);
    if (v >= (uint)n) return;
    const float weight = pair_vertices_update[5 * v + 3];
    const float bary = pair_vertices_update[5 * v + 4];
    // A vertex seen by about one pixel carries too little to move it.
    if (weight == 0.0f || bary == 0.0f || bary <= 1.5f || !isfinite(weight) || !isfinite(bary)) {
        return;
    }
    for (int m = 0; m < 3; ++m) {
        total_vertices_update[4 * v + m] += pair_vertices_update[5 * v + m] / bary;
    }
    total_vertices_update[4 * v + 3] += weight / bary;
}

__kernel void subtract(
    const __global float* a, const __global float* b, __global float* c, int offset, int n) {
    const uint e = (uint)(get_global_id(0) + (size_t)offset);
    if (e >= (uint)n) return;
    c[e] = b[e] - a[e];
}
