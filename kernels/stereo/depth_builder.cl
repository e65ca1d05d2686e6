// Kernels of the depth-map builder: photo rectification (plain and rolling shutter), disparity
// to depth or distance, border and mask filters and depth-map warps. Every launch covers one
// strip of rows starting at row0; one work item per output pixel. Uses camera.cl.

// A CUDA source compiles only the kernels that it launches, by defining DEPTH_BUILDER_KERNELS as
// the sum of their groups below; the OpenCL program holds them all.
#define DEPTH_BUILDER_RECTIFY 1
#define DEPTH_BUILDER_DISP2DEPTH 2
#define DEPTH_BUILDER_DISP2DISTANCE 4
#define DEPTH_BUILDER_FILTERS 8
#define DEPTH_BUILDER_WARPS 16
#ifndef DEPTH_BUILDER_KERNELS
#define DEPTH_BUILDER_KERNELS 31
#endif

// Source position x on the grid of pixel centres accepted for a 2 x 2 cell: truncation gives a
// cell in [0, size - 2]. NaN and huge values fail the comparison and never reach the int cast.
STEREO_FN int cellInside(float x, int size) {
    return x > -1.0f && x < (float)(size - 1);
}

STEREO_FN int sourceCell(float px, float py, int width, int height, int* ix, int* iy, float* fx,
                         float* fy) {
    const float x = px - 0.5f;
    const float y = py - 0.5f;
    if (!cellInside(x, width) || !cellInside(y, height)) return 0;
    *ix = (int)x;
    *iy = (int)y;
    *fx = x - (float)*ix;
    *fy = y - (float)*iy;
    return 1;
}

#if DEPTH_BUILDER_KERNELS & DEPTH_BUILDER_RECTIFY
#define STORE_uchar(v) convert_uchar_sat((v) + 0.5f)
#define STORE_ushort(v) convert_ushort_sat((v) + 0.5f)
#define STORE_uint(v) convert_uint_sat((v) + 0.5f)
#define STORE_float(v) (v)

// Bilinear sample of every channel of the cell at (ix, iy) into output pixel `out`.
#define RECTIFY_SAMPLE(T)                                                                       \
    STEREO_FN void rectifySample_##T(__global const T* src, __global T* dst, int width, int cn, \
                                     int out, int ix, int iy, float fx, float fy) {            \
        const float w00 = (1.0f - fx) * (1.0f - fy);                                           \
        const float w10 = fx * (1.0f - fy);                                                    \
        const float w01 = fy * (1.0f - fx);                                                    \
        const float w11 = fx * fy;                                                             \
        const int s0 = (iy * width + ix) * cn;                                                 \
        const int s1 = s0 + width * cn;                                                        \
        for (int c = 0; c < cn; ++c) {                                                         \
            const float v = w00 * (float)src[s0 + c] + w10 * (float)src[s0 + cn + c] +         \
                            w01 * (float)src[s1 + c] + w11 * (float)src[s1 + cn + c];          \
            dst[out * cn + c] = STORE_##T(v);                                                  \
        }                                                                                       \
    }                                                                                           \
    STEREO_FN void rectifyClear_##T(__global T* dst, int cn, int out) {                        \
        for (int c = 0; c < cn; ++c) dst[out * cn + c] = (T)0;                                 \
    }

#define RECTIFY_KERNELS(T)                                                                      \
    RECTIFY_SAMPLE(T)                                                                           \
    __kernel void imageRectify_##T(__global const T* src, __global T* dst, int width,           \
                                   int height, int cn, int rwidth, int rheight,                 \
                                   CalibrationCl calib1, Matrix3x3f R, CalibrationCl T0_c,      \
                                   Matrix3x3f T0_f, Matrix4x4f T0_tinv, int row0) {             \
        const int i = get_global_id(0);                                                         \
        const int j = get_global_id(1) + row0;                                                  \
        if (i >= rwidth || j >= rheight) return;                                                \
        const int out = j * rwidth + i;                                                         \
        const float3 r = CalibrationCl_unproject(calib1, make_float2(i + 0.5f, j + 0.5f));      \
        const float3 d = mul_f3x3_f3(R, r);                                                     \
        const CameraTransformCl cam =                                                           \
            make_camera_transform(T0_c, RollingShutterCl_still(), T0_f, T0_tinv);               \
        float2 p;                                                                               \
        int ix, iy;                                                                             \
        float fx, fy;                                                                           \
        if (!CameraTransformCl_project_f2(&cam, make_float4_f3(d, 0.0f), &p) ||                 \
            !sourceCell(p.x, p.y, width, height, &ix, &iy, &fx, &fy)) {                         \
            rectifyClear_##T(dst, cn, out);                                                     \
            return;                                                                             \
        }                                                                                       \
        rectifySample_##T(src, dst, width, cn, out, ix, iy, fx, fy);                            \
    }                                                                                           \
    __kernel void imageRectifyRollingShutter_##T(                                               \
        __global const T* src, __global T* dst, __global const float* depth_map, int dwidth,   \
        int dheight, int width, int height, int cn, int rwidth, int rheight,                    \
        CalibrationCl calib1, KERNEL_VEC3 O, Matrix3x3f R, CalibrationCl T0_c,                  \
        RollingShutterCl T0_s, Matrix3x3f T0_f, Matrix4x4f T0_tinv,                             \
        CAMERA_FLAG depth_map_result_viewport, int row0) {                                      \
        const int i = get_global_id(0);                                                         \
        const int j = get_global_id(1) + row0;                                                  \
        if (i >= rwidth || j >= rheight) return;                                                \
        const int out = j * rwidth + i;                                                         \
        const CameraTransformCl cam = make_camera_transform(T0_c, T0_s, T0_f, T0_tinv);         \
        const float3 r = CalibrationCl_unproject(calib1, make_float2(i + 0.5f, j + 0.5f));      \
        const float3 d = mul_f3x3_f3(R, r);                                                     \
        float2 p;                                                                               \
        int ix, iy;                                                                             \
        float fx, fy;                                                                           \
        if (!CameraTransformCl_project_f2(&cam, make_float4_f3(d, 0.0f), &p) ||                 \
            !sourceCell(p.x, p.y, width, height, &ix, &iy, &fx, &fy)) {                         \
            rectifyClear_##T(dst, cn, out);                                                     \
            return;                                                                             \
        }                                                                                       \
        const float D = depth_map_result_viewport ? depth_map[(j / 2) * dwidth + i / 2]        \
                                                  : depth_map[(iy / 2) * dwidth + ix / 2];      \
        const float3 X = make_float3(O.x, O.y, O.z) + D * mul_f3x3_f3(R, normalize(r));         \
        if (!CameraTransformCl_project_f2(&cam, make_float4_f3(X, 1.0f), &p) ||                 \
            !sourceCell(p.x, p.y, width, height, &ix, &iy, &fx, &fy)) {                         \
            rectifyClear_##T(dst, cn, out);                                                     \
            return;                                                                             \
        }                                                                                       \
        rectifySample_##T(src, dst, width, cn, out, ix, iy, fx, fy);                            \
    }

RECTIFY_KERNELS(uchar)
RECTIFY_KERNELS(ushort)
RECTIFY_KERNELS(uint)
RECTIFY_KERNELS(float)
#endif

#if DEPTH_BUILDER_KERNELS & DEPTH_BUILDER_DISP2DEPTH
// Disparity of the first image to depth along the optical axis: z = base / (x0 - x1) with x0,
// x1 the normalised columns of the two matching pixels. 0 where there is no positive depth.
__kernel void disp2depth(__global float* depth, int width, int height, KERNEL_VEC3 xf0,
                         KERNEL_VEC3 xf1, float base, int row0) {
    const int i = get_global_id(0);
    const int j = get_global_id(1) + row0;
    if (i >= width || j >= height) return;
    const int k = j * width + i;
    const float d = depth[k];
    if (d == INVALID_DISPARITY) {
        depth[k] = 0.0f;
        return;
    }
    const float x0 = xf0.x * (i + 0.5f) + xf0.y * (j + 0.5f) + xf0.z;
    const float x1 = xf1.x * (i + 0.5f - d) + xf1.y * (j + 0.5f) + xf1.z;
    const float z = base / (x0 - x1);
    depth[k] = z <= 0.0f ? 0.0f : z;
}
#endif

#if DEPTH_BUILDER_KERNELS & DEPTH_BUILDER_DISP2DISTANCE
// Disparity to the distance along the first pixel's ray to the point nearest the second ray.
__kernel void disp2distance(__global float* depth, int width, int height, CalibrationCl calib_l,
                            CalibrationCl calib_r, Matrix4x4f T0, Matrix4x4f T1,
                            KERNEL_VEC3 base, int row0) {
    const uint i = get_global_id(0);
    const uint j = get_global_id(1) + row0;
    if (i >= (uint)width || j >= (uint)height) return;
    const int k = j * width + i;
    const float d = depth[k];
    if (d == INVALID_DISPARITY) {
        depth[k] = 0.0f;
        return;
    }
    float3 r0 = CalibrationCl_unproject(calib_l, make_float2(i + 0.5f, j + 0.5f));
    float3 r1 = CalibrationCl_unproject(calib_r, make_float2(i + 0.5f - d, j + 0.5f));
    r0 = transformVector(T0, r0);
    r1 = transformVector(T1, r1);
    const float a = dot(r0, make_float3(base.x, base.y, base.z));
    const float b = dot(r1, make_float3(base.x, base.y, base.z));
    const float c = dot(r0, r1);
    const float t = (a - c * b) / (1.0f - c * c);
    depth[k] = t <= 0.0f ? 0.0f : t;
}
#endif

#if DEPTH_BUILDER_KERNELS & DEPTH_BUILDER_FILTERS
// Clears a depth whose projection into the photo leaves the border rectangle or hits a masked
// photo pixel. p is the point in the photo camera's frame.
STEREO_FN void filterBorderPoint(__global float* depth, int k, __global const uchar* mask_data,
                                 int im_width, int im_height, int mask_step, int border,
                                 int border_x1, int border_y1, float invalid_value, CalibrationCl calib,
                                 Matrix3x3f film, CAMERA_FLAG with_mask_data, float3 p) {
    const float2 q = transformPoint_f3x3(film, CalibrationCl_project(calib, p));
    // Written so that a position that is not a number is cleared too: nothing says where in the
    // photo such a depth lies.
    if (!(q.x >= (float)border && q.y >= (float)border && q.x <= (float)border_x1 &&
          q.y <= (float)border_y1)) {
        depth[k] = invalid_value;
        return;
    }
    if (with_mask_data) {
        // Outside the mask (or not a number) counts as masked out.
        if (!(q.x > -1.0f && q.x < (float)im_width && q.y > -1.0f && q.y < (float)im_height)) {
            depth[k] = invalid_value;
            return;
        }
        const int ix = (int)q.x;
        const int iy = (int)q.y;
        if (ix < 0 || iy < 0 || mask_data[iy * mask_step + ix] == 0) depth[k] = invalid_value;
    }
}

__kernel void filterBordersFrame(__global float* depth, __global const uchar* mask_data,
                                 int width, int height, int im_width, int im_height,
                                 int mask_step, int border, int border_x1, int border_y1,
                                 float invalid_value, CalibrationCl calib, Matrix3x3f film, Matrix4x4f T,
                                 CAMERA_FLAG with_mask_data, int row0) {
    const int i = get_global_id(0);
    const int j = get_global_id(1) + row0;
    if (i >= width || j >= height) return;
    const int k = j * width + i;
    const float d = depth[k];
    if (d == invalid_value) return;
    const float u = i + 0.5f;
    const float v = j + 0.5f;
    const float3 p = float4_xyz(mul_f4x4_f4(T, make_float4(u * d, v * d, d, 1.0f)));
    filterBorderPoint(depth, k, mask_data, im_width, im_height, mask_step, border, border_x1,
                      border_y1, invalid_value, calib, film, with_mask_data, p);
}

__kernel void filterBorders(__global float* depth, __global const uchar* mask_data, int width,
                            int height, int im_width, int im_height, int mask_step, int border,
                            int border_x1, int border_y1, float invalid_value, CalibrationCl calibd,
                            CalibrationCl calibc, Matrix3x3f film, Matrix4x4f T,
                            CAMERA_FLAG with_mask_data, int row0) {
    const int i = get_global_id(0);
    const int j = get_global_id(1) + row0;
    if (i >= width || j >= height) return;
    const int k = j * width + i;
    const float d = depth[k];
    if (d == invalid_value) return;
    const float3 q = CalibrationCl_unproject(calibd, make_float2(i + 0.5f, j + 0.5f));
    const float3 p = transformPoint(T, q * d);
    filterBorderPoint(depth, k, mask_data, im_width, im_height, mask_step, border, border_x1,
                      border_y1, invalid_value, calibc, film, with_mask_data, p);
}
#endif

#if DEPTH_BUILDER_KERNELS & DEPTH_BUILDER_WARPS
// The triangle of the cell at (ix, iy) that holds (fx, fy): the interpolated depth and its
// three vertices (pixel centre, depth). 0 when one of its samples is missing.
STEREO_FN int warpTriangle(__global const float* depth0, int width0, int ix, int iy, float fx,
                           float fy, float* d, float3* P0, float3* P1, float3* P2) {
    const int k = iy * width0 + ix;
    const float s00 = depth0[k];
    const float s10 = depth0[k + 1];
    const float s01 = depth0[k + width0];
    const float s11 = depth0[k + width0 + 1];
    if (fx + fy > 1.0f) {
        if (s10 == 0.0f || s01 == 0.0f || s11 == 0.0f) return 0;
        *d = s11 * (fx + fy - 1.0f) + s10 * (1.0f - fy) + s01 * (1.0f - fx);
        *P0 = make_float3(ix + 1.5f, iy + 0.5f, s10);
        *P1 = make_float3(ix + 0.5f, iy + 1.5f, s01);
        *P2 = make_float3(ix + 1.5f, iy + 1.5f, s11);
    } else {
        if (s00 == 0.0f || s10 == 0.0f || s01 == 0.0f) return 0;
        *d = s00 * (1.0f - fx - fy) + s10 * fx + s01 * fy;
        *P0 = make_float3(ix + 0.5f, iy + 0.5f, s00);
        *P1 = make_float3(ix + 0.5f, iy + 1.5f, s01);
        *P2 = make_float3(ix + 1.5f, iy + 0.5f, s10);
    }
    return 1;
}

// The triangle faces the camera and is not seen nearly edge-on.
STEREO_FN int warpFacing(float3 P0, float3 P1, float3 P2, float angle_thresh2) {
    const float3 n = cross(P1 - P0, P2 - P0);
    const float3 c = (P0 + P1 + P2) * 0.33333334f;
    const float val = -dot(c, n);
    if (val < 0.0f) return 0;
    return !(val * val < angle_thresh2 * dot(c, c) * dot(n, n));
}

__kernel void warpDepthMapFrameToFrame(__global const float* depth0, __global float* depth1,
                                       int width0, int height0, Matrix3x3f T0, int width1,
                                       int height1, Matrix3x3f T1, Matrix3x3f A0_inv,
                                       float angle_thresh2, int row0) {
    const int i = get_global_id(0);
    const int j = get_global_id(1) + row0;
    if (i >= width1 || j >= height1) return;
    const int k = j * width1 + i;
    depth1[k] = 0.0f;
    float3 p = mul_f3x3_f3(T0, make_float3(i + 0.5f, j + 0.5f, 1.0f));
    if (p.z != 0.0f) p /= p.z;
    int ix, iy;
    float fx, fy, d;
    float3 P0, P1, P2;
    if (!sourceCell(p.x, p.y, width0, height0, &ix, &iy, &fx, &fy)) return;
    if (!warpTriangle(depth0, width0, ix, iy, fx, fy, &d, &P0, &P1, &P2)) return;
    P0 = mul_f3x3_f3(A0_inv, make_float3(P0.x * P0.z, P0.y * P0.z, P0.z));
    P1 = mul_f3x3_f3(A0_inv, make_float3(P1.x * P1.z, P1.y * P1.z, P1.z));
    P2 = mul_f3x3_f3(A0_inv, make_float3(P2.x * P2.z, P2.y * P2.z, P2.z));
    if (!warpFacing(P0, P1, P2, angle_thresh2)) return;
    depth1[k] = d * (T1.m[2][0] * p.x + T1.m[2][1] * p.y + T1.m[2][2]);
}

STEREO_FN float3 warpVertex(CalibrationCl calib0, float3 P) {
    const float3 q = CalibrationCl_unproject(calib0, float3_xy(P));
    return CalibrationCl_isOmniDirectional(calib0) ? q / length(q) * P.z : q / q.z * P.z;
}

__kernel void warpDepthMapAnyToAny(__global const float* depth0, __global float* depth1,
                                   int width0, int height0, CalibrationCl calib0, int width1,
                                   int height1, CalibrationCl calib1, Matrix4x4f T,
                                   float angle_thresh2, int row0) {
    const int i = get_global_id(0);
    const int j = get_global_id(1) + row0;
    if (i >= width1 || j >= height1) return;
    const int k = j * width1 + i;
    depth1[k] = 0.0f;
    const float3 r1 = CalibrationCl_unproject(calib1, make_float2(i + 0.5f, j + 0.5f));
    const float3 p = transformPoint(T, r1);
    // A frame or fisheye source sees nothing behind it; its projection would mirror such a
    // point into the image and give it a depth.
    if (!CalibrationCl_isOmniDirectional(calib0) && !(p.z > 0.0f)) return;
    const float2 q = CalibrationCl_project(calib0, p);
    int ix, iy;
    float fx, fy, d;
    float3 P0, P1, P2;
    if (!sourceCell(q.x, q.y, width0, height0, &ix, &iy, &fx, &fy)) return;
    if (!warpTriangle(depth0, width0, ix, iy, fx, fy, &d, &P0, &P1, &P2)) return;
    P0 = warpVertex(calib0, P0);
    P1 = warpVertex(calib0, P1);
    P2 = warpVertex(calib0, P2);
    if (!warpFacing(P0, P1, P2, angle_thresh2)) return;
    if (!CalibrationCl_isOmniDirectional(calib0)) d *= length(p / p.z);
    if (!CalibrationCl_isOmniDirectional(calib1)) d /= length(r1 / r1.z);
    depth1[k] = d;
}
#endif
