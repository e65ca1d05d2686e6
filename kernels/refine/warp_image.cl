// Resamples the neighbour photo (camera 1) onto a patch of the reference photo (camera 0)
// through the mesh: each reference pixel's surface point, rebuilt from its distance, is
// projected into the neighbour patch, checked against the neighbour's own distance and normal
// there, and sampled bilinearly. The pixel gets the colour, a weight for the viewing geometry
// and a warp state (1 near the patch edge, 2 with its whole correlation window inside), and its
// two distances go into running sums. Needs common.cl and camera.cl; the prelude names pixel_t,
// rounded_cast_pixel and WARP_IMAGE_KERNEL.

// Half width of the 7 x 7 correlation window.
#define WSIZE2 3

typedef struct {
    ushort width;
    ushort height;
    ushort x_offset;
    ushort y_offset;
    ushort proc_area_x_begin;
    ushort proc_area_y_begin;
    ushort proc_area_x_end;
    ushort proc_area_y_end;
} patch_info_t;

REFINE_FN float smooth_step(float x, float a, float b) {
    if (x <= a) return 0.0f;
    if (x >= b) return 1.0f;
    const float t = (x - a) / (b - a);
    return t * t * t * (t * (6.0f * t - 15.0f) + 10.0f);
}

// Full weight for a surface seen within 30 degrees of its normal, none edge-on or from behind.
REFINE_FN float calculateRayWeight(float angle_cos) {
    if (angle_cos > 0.8660254f) return 1.0f;
    if (angle_cos > 0.0f) return smooth_step(angle_cos, 0.0f, 0.8660254f);
    return 0.0f;
}

// 1 for rays meeting at 60 degrees, falling to 0 for parallel rays and at 120 degrees.
REFINE_FN float calculateWeightBetweenRays(float angle_cos) {
    if (angle_cos > 0.5f) {
        const float x = fmax(0.0f, 1.0f - smooth_step(angle_cos - 0.5f, 0.0f, 0.5f));
        return sqrt(sqrt(x));
    }
    return 1.0f - smooth_step((0.5f - angle_cos) * 0.5f, 0.0f, 0.5f);
}

REFINE_FN void warpImage_body(__global pixel_t* image10,
                              __global float* weight10,
                              __global uchar* mask10,
                              const __global pixel_t* image1,
                              const __global float* camera_depth0,
                              const __global float* camera_depth1,
                              __global float* sum_depth0,
                              __global float* sum_depth1,
                              const __global float* camera_normals0,
                              const __global float* camera_normals1,
                              const CameraTransformCl* T0,
                              patch_info_t patch0,
                              const CameraTransformCl* T1,
                              patch_info_t patch1,
                              int downscale,
                              int cn,
                              int offset) {
    const uint i0 = (uint)get_global_id(0);
    const uint j0 = (uint)(get_global_id(1) + (size_t)offset);
    const uint width0 = patch0.width;
    const uint height0 = patch0.height;
    if (i0 >= width0 || j0 >= height0) return;
    const uint idx0 = j0 * width0 + i0;
    if (mask10[idx0] == 2) return;
    const float depth0 = camera_depth0[idx0];
    float3 normal0 = fetch_float3(camera_normals0, idx0);
    if (depth0 == REFINE_NO_DEPTH) return;
    if (normal0.x == 0.0f && normal0.y == 0.0f && normal0.z == 0.0f) return;

    const float scale = (float)downscale;
    const float2 p0 = make_float2(((float)(i0 + (uint)patch0.x_offset) + 0.5f) * scale,
                                  ((float)(j0 + (uint)patch0.y_offset) + 0.5f) * scale);
    const float3 camera0_center = CameraTransformCl_center(T0);
    const float3 camera1_center = CameraTransformCl_center(T1);
    float3 p = CameraTransformCl_unproject(T0, p0);
    const float3 camera0_ray = normalize(p - camera0_center);
    p = camera0_center + camera0_ray * depth0;
    const float3 camera1_ray = normalize(p - camera1_center);

    float2 p1;
    if (!CameraTransformCl_project_f2(T1, make_float4(p.x, p.y, p.z, 1.0f), &p1)) return;
    p1 = make_float2(p1.x / scale - ((float)patch1.x_offset + 0.5f),
                     p1.y / scale - ((float)patch1.y_offset + 0.5f));
    const int i1 = (int)p1.x;
    const int j1 = (int)p1.y;
    if (i1 >= (int)patch1.proc_area_x_end || i1 < (int)patch1.proc_area_x_begin ||
        j1 >= (int)patch1.proc_area_y_end || j1 < (int)patch1.proc_area_y_begin) {
        return;
    }

    const float ds = p1.x - (float)i1;
    const float dt = p1.y - (float)j1;
    float a[4];
    a[0] = (1.0f - ds) * (1.0f - dt);
    a[1] = ds * (1.0f - dt);
    a[2] = dt * (1.0f - ds);
    a[3] = ds * dt;
    const int width1 = (int)patch1.width;
    int index[4];
    index[0] = j1 * width1 + i1;
    index[1] = index[0] + 1;
    index[2] = index[0] + width1;
    index[3] = index[0] + width1 + 1;

    float depth1 = 0.0f;
    float3 normal1 = make_float3(0.0f, 0.0f, 0.0f);
    float w = 0.0f;
    for (int k = 0; k < 4; ++k) {
        const float d = camera_depth1[index[k]];
        const float3 n = fetch_float3(camera_normals1, (size_t)index[k]);
        if (d != REFINE_NO_DEPTH && (n.x != 0.0f || n.y != 0.0f || n.z != 0.0f)) {
            depth1 += d * a[k];
            normal1 = normal1 + n * a[k];
            w += a[k];
        }
    }
    if (w == 0.0f || depth1 == 0.0f) return;
    depth1 /= w;
    normal1 = normal1 / w;

    normal0 = normalize(normal0);
    normal1 = normalize(normal1);
    if (dot(normal0, normal1) < 0.9f) return;

    const float depth1_found = length(p - camera1_center);
    const float depth_error = fabs(depth1 - depth1_found);
    if (depth_error / fmin(fmin(depth1, depth1_found), depth0) > 0.01f) return;

    const float weight_ray0 = calculateRayWeight(dot(camera0_ray, -normal0));
    const float weight_ray1 = calculateRayWeight(dot(camera1_ray, -normal1));
    const float weight_angle01 = calculateWeightBetweenRays(dot(camera0_ray, camera1_ray));
    weight10[idx0] = fmin(weight_ray0, weight_ray1) * weight_angle01;

    if (i0 < WSIZE2 || i0 >= width0 - WSIZE2 || j0 < WSIZE2 || j0 >= height0 - WSIZE2) {
        mask10[idx0] = 1;
    } else {
        mask10[idx0] = 2;
        if ((uint)patch0.proc_area_x_begin <= i0 && i0 < (uint)patch0.proc_area_x_end &&
            (uint)patch0.proc_area_y_begin <= j0 && j0 < (uint)patch0.proc_area_y_end) {
            atomic_add_f32(sum_depth0, depth0);
            atomic_add_f32(sum_depth0 + 1, 1.0f);
            atomic_add_f32(sum_depth1, depth1);
            atomic_add_f32(sum_depth1 + 1, 1.0f);
        }
    }

    const int step = cn * width1;
    for (int c = 0; c < cn; ++c) {
        const float v = (float)image1[j1 * step + i1 * cn + c] * a[0] +
                        (float)image1[j1 * step + (i1 + 1) * cn + c] * a[1] +
                        (float)image1[(j1 + 1) * step + i1 * cn + c] * a[2] +
                        (float)image1[(j1 + 1) * step + (i1 + 1) * cn + c] * a[3];
        image10[(size_t)j0 * (size_t)(cn * (int)width0) + (size_t)(i0 * (uint)cn) + (size_t)c] =
            rounded_cast_pixel(v);
    }
}

#ifdef __OPENCL_VERSION__
__kernel void WARP_IMAGE_KERNEL(__global pixel_t* image10,
                                __global float* weight10,
                                __global uchar* mask10,
                                __global pixel_t* image1,
                                const __global float* camera_depth0,
                                const __global float* camera_depth1,
                                __global float* sum_depth0,
                                __global float* sum_depth1,
                                const __global float* camera_normals0,
                                const __global float* camera_normals1,
                                CalibrationCl T0_c,
                                RollingShutterCl T0_s,
                                Matrix3x3f T0_f,
                                Matrix3x3f T0_finv,
                                Matrix4x4f T0_t,
                                Matrix4x4f T0_tinv,
                                const __global patch_info_t* patch0_info,
                                CalibrationCl T1_c,
                                RollingShutterCl T1_s,
                                Matrix3x3f T1_f,
                                Matrix3x3f T1_finv,
                                Matrix4x4f T1_t,
                                Matrix4x4f T1_tinv,
                                const __global patch_info_t* patch1_info,
                                int downscale,
                                int cn,
                                int offset) {
    const CameraTransformCl T0 = make_CameraTransformCl(T0_c, T0_s, T0_f, T0_finv, T0_t, T0_tinv);
    const CameraTransformCl T1 = make_CameraTransformCl(T1_c, T1_s, T1_f, T1_finv, T1_t, T1_tinv);
    warpImage_body(image10,
                   weight10,
                   mask10,
                   image1,
                   camera_depth0,
                   camera_depth1,
                   sum_depth0,
                   sum_depth1,
                   camera_normals0,
                   camera_normals1,
                   &T0,
                   *patch0_info,
                   &T1,
                   *patch1_info,
                   downscale,
                   cn,
                   offset);
}
#endif
