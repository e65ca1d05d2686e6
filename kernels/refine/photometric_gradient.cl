// Per-pixel gradient of photo-consistency along the reference camera's rays: every reference
// pixel that sees the surface places its point in 3-D, projects it into the neighbour patch,
// measures how fast the neighbour's intensity changes when the point slides along the ray, and
// chains that rate with the ZNCC derivative. The weighted mean over the channels is added to
// the gradient accumulators of the reference patch. Needs common.cl and camera.cl and the
// patch_info_t record; the prelude names pixel_t, adopt_color_pixel and the kernel names.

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

// (-1, -2, 0, 2, 1) / 8 across, (1, 2, 1) / 4 down: an intensity ramp of slope 1 gives 1.
__constant float derivative_kernel[15] = {-0.03125f, -0.0625f, 0.0f, 0.0625f,  0.03125f,
                                          -0.0625f,  -0.125f,  0.0f, 0.125f,   0.0625f,
                                          -0.03125f, -0.0625f, 0.0f, 0.0625f,  0.03125f};

REFINE_FN void calcGradient_dx(
    const __global pixel_t* image, int x0, int y0, int width, int height, int cn, float* out) {
    for (int c = 0; c < cn; ++c) out[c] = 0.0f;
    if (!(x0 >= 2 && x0 < width - 2 && y0 >= 1 && y0 < height - 1)) return;
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -2; dx <= 2; ++dx) {
            const float w = derivative_kernel[(dy + 1) * 5 + (dx + 2)];
            for (int c = 0; c < cn; ++c) {
                out[c] += w * adopt_color_pixel(image[((y0 + dy) * width + x0 + dx) * cn + c]);
            }
        }
    }
}

REFINE_FN void calcGradient_dy(
    const __global pixel_t* image, int x0, int y0, int width, int height, int cn, float* out) {
    for (int c = 0; c < cn; ++c) out[c] = 0.0f;
    if (!(x0 >= 1 && x0 < width - 1 && y0 >= 2 && y0 < height - 2)) return;
    for (int dy = -2; dy <= 2; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            const float w = derivative_kernel[(dx + 1) * 5 + (dy + 2)];
            for (int c = 0; c < cn; ++c) {
                out[c] += w * adopt_color_pixel(image[((y0 + dy) * width + x0 + dx) * cn + c]);
            }
        }
    }
}

REFINE_FN void photometricGradient_body(const __global float* camera0_depth,
                                        const __global float* camera0_normals,
                                        const __global pixel_t* image1,
                                        const __global float* dzncc10,
                                        const __global float* dzncc10_weight,
                                        __global float* camera_gradients10,
                                        __global float* camera_gradients10_weight,
                                        const CameraTransformCl* T0,
                                        patch_info_t patch0,
                                        const CameraTransformCl* T1,
                                        patch_info_t patch1,
                                        int downscale,
                                        float regularizationScale,
                                        int offset,
                                        int cn) {
    const uint i0 = (uint)get_global_id(0);
    const uint j0 = (uint)(get_global_id(1) + (size_t)offset);
    const uint width0 = patch0.width;
    if (i0 >= width0 || j0 >= (uint)patch0.height) return;
    const uint k = j0 * width0 + i0;
    const float depth = camera0_depth[k];
    if (depth == REFINE_NO_DEPTH) return;
    const float3 normal = fetch_float3(camera0_normals, k);
    const float3 camera0_center = CameraTransformCl_center(T0);
    const float scale = (float)downscale;
    const float2 p0 = make_float2(((float)(i0 + (uint)patch0.x_offset) + 0.5f) * scale,
                                  ((float)(j0 + (uint)patch0.y_offset) + 0.5f) * scale);
    const float3 p = CameraTransformCl_unproject(T0, p0);
    const float3 dp = normalize(p - camera0_center);
    const float3 P = camera0_center + dp * depth;
    const float Ndp = dot(normal, dp);
    // Only surfaces facing camera 0 within 60 degrees of the reversed ray.
    if (Ndp > -0.5f) return;

    float2 p1;
    if (!CameraTransformCl_project_f2(T1, make_float4(P.x, P.y, P.z, 1.0f), &p1)) return;
    float2 duv_dx;
    float2 duv_dy;
    float2 duv_dz;
    CameraTransformCl_deriv(T1, P, p1, &duv_dx, &duv_dy, &duv_dz);
    p1 = make_float2(p1.x / scale, p1.y / scale);
    duv_dx = make_float2(duv_dx.x * scale, duv_dx.y * scale);
    duv_dy = make_float2(duv_dy.x * scale, duv_dy.y * scale);
    duv_dz = make_float2(duv_dz.x * scale, duv_dz.y * scale);
    const float2 duv = make_float2(duv_dx.x * dp.x + duv_dy.x * dp.y + duv_dz.x * dp.z,
                                   duv_dx.y * dp.x + duv_dy.y * dp.y + duv_dz.y * dp.z);
    if (!isfinite(duv.x) || !isfinite(duv.y)) return;

    p1 = make_float2(p1.x - (float)patch1.x_offset, p1.y - (float)patch1.y_offset);
    const int i1 = (int)p1.x;
    const int j1 = (int)p1.y;
    if (i1 >= (int)patch1.proc_area_x_end || i1 < (int)patch1.proc_area_x_begin ||
        j1 >= (int)patch1.proc_area_y_end || j1 < (int)patch1.proc_area_y_begin) {
        return;
    }

    float dimage_du[3];
    float dimage_dv[3];
    calcGradient_dx(image1, i1, j1, (int)patch1.width, (int)patch1.height, cn, dimage_du);
    calcGradient_dy(image1, i1, j1, (int)patch1.width, (int)patch1.height, cn, dimage_dv);

    float gradient = 0.0f;
    float gradient_weight = 0.0f;
    int number = 0;
    for (int c = 0; c < cn; ++c) {
        const float d = dzncc10[k * (uint)cn + (uint)c];
        const float w = dzncc10_weight[k * (uint)cn + (uint)c];
        const float dimage = dimage_du[c] * duv.x + dimage_dv[c] * duv.y;
        const float dm01 = (d * w) * dimage;
        const float s = regularizationScale * depth;
        if (dm01 != 0.0f) {
            gradient += (dm01 * s) / Ndp;
            gradient_weight += w;
            number += 1;
        }
    }
    if (number > 0) {
        camera_gradients10[k] += gradient / gradient_weight;
        camera_gradients10_weight[k] += gradient_weight / (float)number;
    }
}

#ifdef __OPENCL_VERSION__
__kernel void PHOTOMETRIC_GRADIENT_C1_KERNEL(const __global float* camera0_depth,
                                             const __global float* camera0_normals,
                                             const __global pixel_t* image1,
                                             const __global float* dzncc10,
                                             const __global float* dzncc10_weight,
                                             __global float* camera_gradients10,
                                             __global float* camera_gradients10_weight,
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
                                             float regularizationScale,
                                             int offset) {
    const CameraTransformCl T0 = make_CameraTransformCl(T0_c, T0_s, T0_f, T0_finv, T0_t, T0_tinv);
    const CameraTransformCl T1 = make_CameraTransformCl(T1_c, T1_s, T1_f, T1_finv, T1_t, T1_tinv);
    photometricGradient_body(camera0_depth,
                             camera0_normals,
                             image1,
                             dzncc10,
                             dzncc10_weight,
                             camera_gradients10,
                             camera_gradients10_weight,
                             &T0,
                             *patch0_info,
                             &T1,
                             *patch1_info,
                             downscale,
                             regularizationScale,
                             offset,
                             1);
}

__kernel void PHOTOMETRIC_GRADIENT_C3_KERNEL(const __global float* camera0_depth,
                                             const __global float* camera0_normals,
                                             const __global pixel_t* image1,
                                             const __global float* dzncc10,
                                             const __global float* dzncc10_weight,
                                             __global float* camera_gradients10,
                                             __global float* camera_gradients10_weight,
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
                                             float regularizationScale,
                                             int offset) {
    const CameraTransformCl T0 = make_CameraTransformCl(T0_c, T0_s, T0_f, T0_finv, T0_t, T0_tinv);
    const CameraTransformCl T1 = make_CameraTransformCl(T1_c, T1_s, T1_f, T1_finv, T1_t, T1_tinv);
    photometricGradient_body(camera0_depth,
                             camera0_normals,
                             image1,
                             dzncc10,
                             dzncc10_weight,
                             camera_gradients10,
                             camera_gradients10_weight,
                             &T0,
                             *patch0_info,
                             &T1,
                             *patch1_info,
                             downscale,
                             regularizationScale,
                             offset,
                             3);
}
#endif
