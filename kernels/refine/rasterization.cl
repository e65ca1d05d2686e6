// Draws triangles into a window of one camera image: the nearest front-facing triangle of every
// pixel with its distance from the camera centre, identifier, unit normal and barycentric
// weights. The caller runs it twice over the same triangles: a depth-only pass that settles the
// least distance per pixel with a float atomic minimum, then an attribute pass in which the
// triangle found at exactly that distance claims the pixel's identifier and writes the rest.
// Sixteen work items share a triangle, each taking every fourth row and column of it. Needs
// common.cl and camera.cl.

#define TRIANGLES_PER_WORKGROUP 16
#define XTHREADS_PER_TRIANGLE 4
#define YTHREADS_PER_TRIANGLE 4

// Weights of a, b and c at p, with w1 and w2 clamped to [0, 1] and scaled back when their sum
// exceeds 1; (-1, -1, -1) for a degenerate triangle.
REFINE_FN float3 barycentric(float2 a, float2 b, float2 c, float2 p) {
    const float2 e0 = make_float2(b.x - a.x, b.y - a.y);
    const float2 e1 = make_float2(c.x - a.x, c.y - a.y);
    const float2 e2 = make_float2(p.x - a.x, p.y - a.y);
    const float d00 = e0.x * e0.x + e0.y * e0.y;
    const float d01 = e0.x * e1.x + e0.y * e1.y;
    const float d11 = e1.x * e1.x + e1.y * e1.y;
    const float d20 = e2.x * e0.x + e2.y * e0.y;
    const float d21 = e2.x * e1.x + e2.y * e1.y;
    const float den = d00 * d11 - d01 * d01;
    if (den == 0.0f) return make_float3(-1.0f, -1.0f, -1.0f);
    float w1 = (d11 * d20 - d01 * d21) / den;
    float w2 = (d00 * d21 - d01 * d20) / den;
    w1 = fmin(fmax(w1, 0.0f), 1.0f);
    w2 = fmin(fmax(w2, 0.0f), 1.0f);
    const float sum = w1 + w2;
    if (sum > 1.0f) {
        w1 /= sum;
        w2 /= sum;
    }
    return make_float3(1.0f - w1 - w2, w1, w2);
}

// Lowers the float at p to value; returns the value found before (or the smaller-or-equal one
// that stopped the attempt).
REFINE_FN float atomicMin_f32(volatile __global float* p, float value) {
    float found = *p;
    if (found <= value) return found;
    float assumed;
    do {
        assumed = found;
        found = atomic_cmpxchg_f32(p, assumed, value);
    } while (as_uint(found) != as_uint(assumed) && !(found <= value));
    return found;
}

REFINE_FN int rasterSortSwap(float2* P, float3* V, uint* I, int a, int b) {
    if (!(P[a].y > P[b].y)) return 0;
    const float2 p = P[a];
    P[a] = P[b];
    P[b] = p;
    const float3 v = V[a];
    V[a] = V[b];
    V[b] = v;
    const uint i = I[a];
    I[a] = I[b];
    I[b] = i;
    return 1;
}

__kernel void rasterizeTriangles(const __global uint* faces,
                                 const __global float* vertices,
                                 const __global float* vertices_normals,
                                 __global float* camera_depth,
                                 __global uint* camera_face_id,
                                 __global float* camera_normals,
                                 __global float* camera_barycentric,
                                 int offset,
                                 int nfaces,
                                 int nvertices,
                                 CalibrationCl T0_c,
                                 RollingShutterCl T0_s,
                                 Matrix3x3f T0_f,
                                 Matrix3x3f T0_finv,
                                 Matrix4x4f T0_t,
                                 Matrix4x4f T0_tinv,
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
                                 int only_depth) {
    const uint t = (uint)(get_global_id(0) + (size_t)offset);
    const int tx = (int)get_global_id(1);
    const int ty = (int)get_global_id(2);
    if (t >= (uint)nfaces) return;

    const CameraTransformCl camera = make_CameraTransformCl(T0_c, T0_s, T0_f, T0_finv, T0_t, T0_tinv);
    const float3 Q = CameraTransformCl_center(&camera);

    const uint4 face = fetch_uint4(faces, t);
    uint I[3];
    I[0] = face.x;
    I[1] = face.y;
    I[2] = face.z;
    const uint face_id = face.w;
    // A record naming a vertex past the mesh is dropped rather than read out of bounds.
    if (I[0] >= (uint)nvertices || I[1] >= (uint)nvertices || I[2] >= (uint)nvertices) return;
    float3 V[3];
    for (int k = 0; k < 3; ++k) V[k] = fetch_float3(vertices, I[k]);

    float2 P[3];
    const float scale = (float)downscale;
    for (int k = 0; k < 3; ++k) {
        float2 projected;
        if (!CameraTransformCl_project_f2(&camera, make_float4(V[k].x, V[k].y, V[k].z, 1.0f),
                                          &projected)) {
            return;
        }
        P[k] = make_float2(projected.x / scale - (float)x_offset,
                           projected.y / scale - (float)y_offset);
    }

    if (only_depth == 0) {
        int outside = 0;
        for (int k = 0; k < 3; ++k) {
            if (P[k].x < 0.0f || P[k].x >= (float)width || P[k].y < 0.0f ||
                P[k].y >= (float)height) {
                ++outside;
            }
        }
        if (outside == 3) return;
    }

    const float A = (P[1].x - P[0].x) * (P[2].y - P[0].y) - (P[1].y - P[0].y) * (P[2].x - P[0].x);
    if (only_depth == 0 && A >= 0.0f) return;

    const float3 e1 = V[1] - V[0];
    const float3 e2 = V[2] - V[0];
    float3 N = cross(e1, e2);
    const float N_length = length(N);
    if (N_length == 0.0f) return;
    N = N / N_length;

    int R = 0;
    R ^= rasterSortSwap(P, V, I, 0, 1);
    R ^= rasterSortSwap(P, V, I, 1, 2);
    R ^= rasterSortSwap(P, V, I, 0, 1);

    // Saturating conversions keep far-away window points from wrapping around.
    int minx = convert_int_sat(floor(fmin(fmin(P[0].x, P[1].x), P[2].x)));
    int miny = convert_int_sat(floor(fmin(fmin(P[0].y, P[1].y), P[2].y)));
    int maxx = convert_int_sat(ceil(fmax(fmax(P[0].x, P[1].x), P[2].x)));
    int maxy = convert_int_sat(ceil(fmax(fmax(P[0].y, P[1].y), P[2].y)));
    minx = max(minx, 0);
    miny = max(miny, 0);
    maxx = min(maxx, width);
    maxy = min(maxy, height);

    float D[3];
    for (int k = 0; k < 3; ++k) D[k] = length(V[k] - Q);

    for (float y = (float)miny + (float)ty + 0.5f; y < (float)maxy;
         y += (float)YTHREADS_PER_TRIANGLE) {
        // Span of the row from the edges that cross it; the edge test below decides coverage,
        // so the span only has to be wide enough. A horizontal edge on the row centre (0 / 0)
        // is skipped: such a row holds no covered pixel.
        int from = maxx;
        int to = minx;
        if (P[0].y <= y) {
            if (P[1].y >= y && P[1].y != P[0].y) {
                const float x = P[0].x + (P[1].x - P[0].x) * (y - P[0].y) / (P[1].y - P[0].y);
                from = min(from, convert_int_sat(floor(x)));
                to = max(to, convert_int_sat(ceil(x)));
            }
            if (P[2].y >= y && P[2].y != P[0].y) {
                const float x = P[0].x + (P[2].x - P[0].x) * (y - P[0].y) / (P[2].y - P[0].y);
                from = min(from, convert_int_sat(floor(x)));
                to = max(to, convert_int_sat(ceil(x)));
            }
        }
        if (P[1].y <= y && P[2].y >= y && P[2].y != P[1].y) {
            const float x = P[1].x + (P[2].x - P[1].x) * (y - P[1].y) / (P[2].y - P[1].y);
            from = min(from, convert_int_sat(floor(x)));
            to = max(to, convert_int_sat(ceil(x)));
        }
        from = max(from, minx);
        to = min(to, maxx);

        for (float x = (float)from + (float)tx + 0.5f; x < (float)to;
             x += (float)XTHREADS_PER_TRIANGLE) {
            const float s01 = (P[0].x - P[1].x) * (y - P[0].y) - (P[0].y - P[1].y) * (x - P[0].x);
            const float s12 = (P[1].x - P[2].x) * (y - P[1].y) - (P[1].y - P[2].y) * (x - P[1].x);
            const float s20 = (P[2].x - P[0].x) * (y - P[2].y) - (P[2].y - P[0].y) * (x - P[2].x);
            const int inside = R == 0 ? (s01 > 0.0f && s12 > 0.0f && s20 > 0.0f)
                                      : (s01 < 0.0f && s12 < 0.0f && s20 < 0.0f);
            if (!inside) continue;
            const float3 w = barycentric(P[0], P[1], P[2], make_float2(x, y));
            if (w.x == -1.0f) continue;
            const float d = D[0] * w.x + D[1] * w.y + D[2] * w.z;
            const int ix = (int)(x - 0.5f);
            const int iy = (int)(y - 0.5f);
            const size_t pixel = (size_t)iy * (size_t)width + (size_t)ix;
            const float old = atomicMin_f32(camera_depth + pixel, d);
            if (old < d) continue;
            if (only_depth != 0) continue;
            const uint claimed = atomic_cmpxchg_uint(
                camera_face_id + pixel, 0xFFFFFFFFu, face_id + (uint)face_offset);
            if (claimed != 0xFFFFFFFFu) continue;
            set_float3(camera_normals, pixel, N);
            float W[3];
            W[0] = w.x;
            W[1] = w.y;
            W[2] = w.z;
            for (int k = 0; k < 3; ++k) {
                if (P[k].x >= (float)proc_area_width || P[k].x < (float)proc_area_off_x ||
                    P[k].y >= (float)proc_area_height || P[k].y < (float)proc_area_off_y) {
                    W[k] = 0.0f;
                }
            }
            // Face-record order rotated by one: vertex 1, vertex 2, vertex 0.
            const float slot0 = I[1] == face.y ? W[1] : (I[0] == face.y ? W[0] : W[2]);
            const float slot1 = I[2] == face.z ? W[2] : (I[0] == face.z ? W[0] : W[1]);
            const float slot2 = I[0] == face.x ? W[0] : (I[1] == face.x ? W[1] : W[2]);
            camera_barycentric[3 * pixel] = slot0;
            camera_barycentric[3 * pixel + 1] = slot1;
            camera_barycentric[3 * pixel + 2] = slot2;
        }
    }
}
