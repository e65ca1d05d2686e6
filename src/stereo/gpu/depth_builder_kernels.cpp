#include "stereo/gpu/depth_builder_kernels.h"

#include "gpu/context.h"
#include "gpu/gpu_exception.h"
#include "gpu/opencl/program_info.h"
#include "gpu/work_size.h"
#include "image/data_type.h"
#include "stereo/gpu/cuda_stereo_kernels.h"
#include "stereo/gpu/stereo_program.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace quarvel {
namespace {

// Host forms of the kernels' matrix and vector arguments: rows of four floats, and a
// three-float vector in the four-float slot OpenCL gives it.
struct Matrix3x3f {
    float m[3][4];
};
struct Matrix4x4f {
    float m[4][4];
};
struct Float4 {
    float v[4];
};

Matrix3x3f toDevice(const matrix3x3<double>& a) {
    Matrix3x3f r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r.m[i][j] = static_cast<float>(a(i, j));
    return r;
}

Matrix4x4f toDevice(const matrix4x4<double>& a) {
    Matrix4x4f r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) r.m[i][j] = static_cast<float>(a(i, j));
    return r;
}

Float4 toDevice(const vector3<double>& v) {
    return {{static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2]), 0.0f}};
}

CalibrationCl toDevice(const WarpCalib& calib) {
    CalibrationCl out;
    toCalibrationCl(calib, out);
    return out;
}

CalibrationCl toDevice(const Calibration& calib) {
    CalibrationCl out;
    toCalibrationCl(calib, out);
    return out;
}

bool finite(const double* v, int n) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

void requireFinite(bool ok, const char* what) {
    if (!ok) throw gpu::gpu_exception(std::string(what) + " is not finite");
}

void requireFinite(const Calibration& calib) {
    requireFinite(calib.isFinite(), "Camera calibration");
}

void requireFinite(const WarpCalib& calib) {
    requireFinite(calib.calibration.isFinite() && finite(calib.fourier.c, 4), "Camera calibration");
}

void requireFinite(const matrix3x3<double>& m) {
    requireFinite(finite(m.m, 9), "Camera matrix");
}
void requireFinite(const matrix4x4<double>& m) {
    requireFinite(finite(m.m, 16), "Camera matrix");
}
void requireFinite(const vector3<double>& v) {
    requireFinite(finite(v.e, 3), "Camera vector");
}

std::string sizeText(size_t width, size_t height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

// A width x height grid whose element indices fit the kernels' 32-bit ints, times `per_pixel`
// elements; the element count.
long long gridCount(size_t width, size_t height, int per_pixel, const char* what) {
    if (width > static_cast<size_t>(INT32_MAX) || height > static_cast<size_t>(INT32_MAX) ||
        per_pixel < 1 ||
        (width != 0 && height != 0 &&
         static_cast<unsigned long long>(width) * height >
             static_cast<unsigned long long>(INT32_MAX) / static_cast<unsigned>(per_pixel))) {
        throw gpu::gpu_exception(std::string(what) + " of " + sizeText(width, height) + " with " +
                                 std::to_string(per_pixel) +
                                 " samples per pixel does not fit 32-bit indices");
    }
    return static_cast<long long>(width) * static_cast<long long>(height) * per_pixel;
}

// The buffer holds `count` elements.
void requireElements(size_t available, long long count, const char* what) {
    if (available < static_cast<unsigned long long>(count)) {
        throw gpu::gpu_exception(std::string(what) + " buffer of " + std::to_string(available) +
                                 " elements is smaller than " + std::to_string(count));
    }
}

void requireMapBuffer(const gpu::shared_device_buffer_typed<float>& map,
                      size_t width,
                      size_t height,
                      const char* what) {
    requireElements(map.size(), gridCount(width, height, 1, what), what);
}

void requireMask(const gpu::shared_device_buffer_typed<unsigned char>& mask,
                 int im_width,
                 int im_height,
                 int mask_step) {
    if (mask.empty()) return;
    if (im_width < 1 || im_height < 1 || mask_step < im_width) {
        throw gpu::gpu_exception("Mask of " + std::to_string(im_width) + "x" +
                                 std::to_string(im_height) + " with row step " +
                                 std::to_string(mask_step) + " is not a valid mask");
    }
    const long long rows =
        gridCount(static_cast<size_t>(mask_step), static_cast<size_t>(im_height), 1, "Mask");
    requireElements(mask.size(), rows - mask_step + im_width, "Mask");
}

// Runs `launch(work_size, row0)` over strips of about a million items of a width x height grid.
template <class Launch>
void forEachStrip(size_t width, size_t height, Launch launch) {
    const std::uint64_t strip = gpu::strip_height(width, height, 4, 1000000);
    const gpu::WorkSize ws(
        64, 4, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(strip));
    for (std::uint64_t row0 = 0; row0 < height; row0 += strip) launch(ws, static_cast<int>(row0));
}

bool nothingToDo(size_t width, size_t height) {
    return width == 0 || height == 0;
}

}  // namespace

void DepthBuilderKernels::imageRectify(const gpu::any_image& src,
                                       gpu::any_image& dst,
                                       const gpu::shared_device_buffer_typed<float>& depth_map,
                                       int dwidth,
                                       int dheight,
                                       size_t width,
                                       size_t height,
                                       int cn,
                                       size_t rwidth,
                                       size_t rheight,
                                       const WarpCalib& calib1,
                                       vector3<double> O,
                                       const matrix3x3<double>& R,
                                       const CameraTransform& T0,
                                       bool depth_map_result_viewport,
                                       bool useRollingShutter) {
    if (src.type != dst.type) throw std::runtime_error("Mismatched types!");
    switch (static_cast<int>(src.type)) {
#define QUARVEL_RECTIFY_CASE(CODE, T)              \
    case CODE: {                                   \
        auto dst_view = dst.typedBuffer<T>();      \
        imageRectify<T>(src.typedBuffer<T>(),      \
                        dst_view,                  \
                        depth_map,                 \
                        dwidth,                    \
                        dheight,                   \
                        width,                     \
                        height,                    \
                        cn,                        \
                        rwidth,                    \
                        rheight,                   \
                        calib1,                    \
                        O,                         \
                        R,                         \
                        T0,                        \
                        depth_map_result_viewport, \
                        useRollingShutter);        \
        return;                                    \
    }
        QUARVEL_RECTIFY_CASE(kDataTypeUInt8, unsigned char)
        QUARVEL_RECTIFY_CASE(kDataTypeUInt16, unsigned short)
        QUARVEL_RECTIFY_CASE(kDataTypeUInt32, unsigned int)
        QUARVEL_RECTIFY_CASE(kDataTypeFloat32, float)
#undef QUARVEL_RECTIFY_CASE
        default:
            throwUnsupportedDataType(static_cast<int>(src.type));
    }
}

template <class T>
void DepthBuilderKernels::imageRectify(const gpu::shared_device_buffer_typed<T>& src,
                                       gpu::shared_device_buffer_typed<T>& dst,
                                       const gpu::shared_device_buffer_typed<float>& depth_map,
                                       int dwidth,
                                       int dheight,
                                       size_t width,
                                       size_t height,
                                       int cn,
                                       size_t rwidth,
                                       size_t rheight,
                                       const WarpCalib& calib1,
                                       vector3<double> O,
                                       const matrix3x3<double>& R,
                                       const CameraTransform& T0,
                                       bool depth_map_result_viewport,
                                       bool useRollingShutter) {
    requireElements(src.size(), gridCount(width, height, cn, "Photo"), "Photo");
    requireElements(
        dst.size(), gridCount(rwidth, rheight, cn, "Rectified image"), "Rectified image");
    requireFinite(calib1);
    requireFinite(R);
    requireFinite(T0.calibration());
    requireFinite(T0.transform());
    requireFinite(T0.imageTransform());
    if (useRollingShutter) {
        const RollingShutter& rs = T0.rollingShutter();
        requireFinite(rs.O);
        requireFinite(rs.r);
        requireFinite(O);
        // The kernel reads the distance of half-resolution cell (x / 2, y / 2) of whichever
        // image the map belongs to.
        const size_t need_w = ((depth_map_result_viewport ? rwidth : width) + 1) / 2;
        const size_t need_h = ((depth_map_result_viewport ? rheight : height) + 1) / 2;
        if (dwidth < 0 || dheight < 0 || static_cast<size_t>(dwidth) < need_w ||
            static_cast<size_t>(dheight) < need_h) {
            throw gpu::gpu_exception("Wrong depth map size: " +
                                     sizeText(static_cast<size_t>(std::max(dwidth, 0)),
                                              static_cast<size_t>(std::max(dheight, 0))) +
                                     " instead of " + sizeText(need_w, need_h));
        }
        requireMapBuffer(
            depth_map, static_cast<size_t>(dwidth), static_cast<size_t>(dheight), "Depth map");
    }
    if (nothingToDo(rwidth, rheight)) return;
    const int backend = stereo::stereoBackend();
    if (backend == gpu::kBackendNone) return;

    const std::string suffix = stereo::stereoTypeSuffix(DataTypeOf<T>::code);
    const int w = static_cast<int>(width);
    const int h = static_cast<int>(height);
    const int rw = static_cast<int>(rwidth);
    const int rh = static_cast<int>(rheight);
    forEachStrip(rwidth, rheight, [&](const gpu::WorkSize& ws, int row0) {
        matrix4x4<double> inverse;
        T0.transform().inverse(inverse);
        if (backend == gpu::kBackendCuda) {
            CUstream_st* stream = stereo::stereoStream();
            if (!useRollingShutter) {
                cuda::imageRectify(ws,
                                   src.ptr(),
                                   dst.ptr(),
                                   w,
                                   h,
                                   cn,
                                   rw,
                                   rh,
                                   calib1,
                                   R,
                                   T0.calibration(),
                                   T0.imageTransform(),
                                   inverse,
                                   row0,
                                   stream);
                return;
            }
            cuda::imageRectifyRollingShutter(ws,
                                             src.ptr(),
                                             dst.ptr(),
                                             depth_map.ptr(),
                                             dwidth,
                                             dheight,
                                             w,
                                             h,
                                             cn,
                                             rw,
                                             rh,
                                             calib1,
                                             O,
                                             R,
                                             T0.calibration(),
                                             T0.rollingShutter(),
                                             T0.imageTransform(),
                                             inverse,
                                             depth_map_result_viewport,
                                             row0,
                                             stream);
            return;
        }
        const CalibrationCl c1 = toDevice(calib1);
        const Matrix3x3f r = toDevice(R);
        const CalibrationCl t0_c = toDevice(T0.calibration());
        const Matrix3x3f t0_f = toDevice(T0.imageTransform());
        const Matrix4x4f t0_tinv = toDevice(inverse);
        if (!useRollingShutter) {
            stereo::stereoKernel("imageRectify_" + suffix)
                .run(ws, src, dst, w, h, cn, rw, rh, c1, r, t0_c, t0_f, t0_tinv, row0);
            return;
        }
        RollingShutterCl t0_s;
        toRollingShutterCl(T0.rollingShutter(), t0_s);
        const Float4 o = toDevice(O);
        const int viewport = depth_map_result_viewport ? 1 : 0;
        stereo::stereoKernel("imageRectifyRollingShutter_" + suffix)
            .run(ws,
                 src,
                 dst,
                 depth_map,
                 dwidth,
                 dheight,
                 w,
                 h,
                 cn,
                 rw,
                 rh,
                 c1,
                 o,
                 r,
                 t0_c,
                 t0_s,
                 t0_f,
                 t0_tinv,
                 viewport,
                 row0);
    });
}

template void DepthBuilderKernels::imageRectify<unsigned char>(
    const gpu::shared_device_buffer_typed<unsigned char>&,
    gpu::shared_device_buffer_typed<unsigned char>&,
    const gpu::shared_device_buffer_typed<float>&,
    int,
    int,
    size_t,
    size_t,
    int,
    size_t,
    size_t,
    const WarpCalib&,
    vector3<double>,
    const matrix3x3<double>&,
    const CameraTransform&,
    bool,
    bool);
template void DepthBuilderKernels::imageRectify<unsigned short>(
    const gpu::shared_device_buffer_typed<unsigned short>&,
    gpu::shared_device_buffer_typed<unsigned short>&,
    const gpu::shared_device_buffer_typed<float>&,
    int,
    int,
    size_t,
    size_t,
    int,
    size_t,
    size_t,
    const WarpCalib&,
    vector3<double>,
    const matrix3x3<double>&,
    const CameraTransform&,
    bool,
    bool);
template void DepthBuilderKernels::imageRectify<unsigned int>(
    const gpu::shared_device_buffer_typed<unsigned int>&,
    gpu::shared_device_buffer_typed<unsigned int>&,
    const gpu::shared_device_buffer_typed<float>&,
    int,
    int,
    size_t,
    size_t,
    int,
    size_t,
    size_t,
    const WarpCalib&,
    vector3<double>,
    const matrix3x3<double>&,
    const CameraTransform&,
    bool,
    bool);
template void DepthBuilderKernels::imageRectify<float>(
    const gpu::shared_device_buffer_typed<float>&,
    gpu::shared_device_buffer_typed<float>&,
    const gpu::shared_device_buffer_typed<float>&,
    int,
    int,
    size_t,
    size_t,
    int,
    size_t,
    size_t,
    const WarpCalib&,
    vector3<double>,
    const matrix3x3<double>&,
    const CameraTransform&,
    bool,
    bool);

void DepthBuilderKernels::disp2depth(gpu::shared_device_buffer_typed<float>& depth,
                                     size_t width,
                                     size_t height,
                                     const vector3<double>& xf0,
                                     const vector3<double>& xf1,
                                     double base) {
    requireMapBuffer(depth, width, height, "Disparity map");
    requireFinite(xf0);
    requireFinite(xf1);
    requireFinite(std::isfinite(base), "Base length");
    if (nothingToDo(width, height)) return;
    const int backend = stereo::stereoBackend();
    if (backend == gpu::kBackendNone) return;
    const Float4 x0 = toDevice(xf0);
    const Float4 x1 = toDevice(xf1);
    const float b = static_cast<float>(base);
    const int w = static_cast<int>(width);
    const int h = static_cast<int>(height);
    forEachStrip(width, height, [&](const gpu::WorkSize& ws, int row0) {
        if (backend == gpu::kBackendCuda) {
            cuda::disp2depth(ws, depth.ptr(), w, h, xf0, xf1, base, row0, stereo::stereoStream());
        } else {
            stereo::stereoKernel("disp2depth").run(ws, depth, w, h, x0, x1, b, row0);
        }
    });
}

void DepthBuilderKernels::disp2distance(gpu::shared_device_buffer_typed<float>& depth,
                                        size_t width,
                                        size_t height,
                                        const WarpCalib& calib_l,
                                        const WarpCalib& calib_r,
                                        const matrix4x4<double>& T0,
                                        const matrix4x4<double>& T1,
                                        vector3<double> base) {
    requireMapBuffer(depth, width, height, "Disparity map");
    requireFinite(calib_l);
    requireFinite(calib_r);
    requireFinite(T0);
    requireFinite(T1);
    requireFinite(base);
    if (nothingToDo(width, height)) return;
    const int backend = stereo::stereoBackend();
    if (backend == gpu::kBackendNone) return;
    const CalibrationCl cl = toDevice(calib_l);
    const CalibrationCl cr = toDevice(calib_r);
    const Matrix4x4f t0 = toDevice(T0);
    const Matrix4x4f t1 = toDevice(T1);
    const Float4 b = toDevice(base);
    const int w = static_cast<int>(width);
    const int h = static_cast<int>(height);
    forEachStrip(width, height, [&](const gpu::WorkSize& ws, int row0) {
        if (backend == gpu::kBackendCuda) {
            cuda::disp2distance(ws,
                                depth.ptr(),
                                w,
                                h,
                                calib_l,
                                calib_r,
                                T0,
                                T1,
                                base,
                                row0,
                                stereo::stereoStream());
        } else {
            stereo::stereoKernel("disp2distance").run(ws, depth, w, h, cl, cr, t0, t1, b, row0);
        }
    });
}

void DepthBuilderKernels::filterBordersFrame(
    gpu::shared_device_buffer_typed<float>& depth,
    const gpu::shared_device_buffer_typed<unsigned char>& mask,
    size_t width,
    size_t height,
    int im_width,
    int im_height,
    int mask_step,
    int border,
    int border_x1,
    int border_y1,
    float nan,
    const Calibration& calib,
    const matrix3x3<double>& film,
    const matrix4x4<double>& T) {
    requireMapBuffer(depth, width, height, "Depth map");
    requireMask(mask, im_width, im_height, mask_step);
    requireFinite(calib);
    requireFinite(film);
    requireFinite(T);
    if (nothingToDo(width, height)) return;
    const int backend = stereo::stereoBackend();
    if (backend == gpu::kBackendNone) return;
    const CalibrationCl c = toDevice(calib);
    const Matrix3x3f f = toDevice(film);
    const Matrix4x4f t = toDevice(T);
    const int with_mask = mask.empty() ? 0 : 1;
    const int w = static_cast<int>(width);
    const int h = static_cast<int>(height);
    forEachStrip(width, height, [&](const gpu::WorkSize& ws, int row0) {
        if (backend == gpu::kBackendCuda) {
            cuda::filterBordersFrame(ws,
                                     depth.ptr(),
                                     mask.ptr(),
                                     w,
                                     h,
                                     im_width,
                                     im_height,
                                     mask_step,
                                     border,
                                     border_x1,
                                     border_y1,
                                     nan,
                                     calib,
                                     film,
                                     T,
                                     with_mask != 0,
                                     row0,
                                     stereo::stereoStream());
            return;
        }
        stereo::stereoKernel("filterBordersFrame")
            .run(ws,
                 depth,
                 mask,
                 w,
                 h,
                 im_width,
                 im_height,
                 mask_step,
                 border,
                 border_x1,
                 border_y1,
                 nan,
                 c,
                 f,
                 t,
                 with_mask,
                 row0);
    });
}

void DepthBuilderKernels::filterBorders(gpu::shared_device_buffer_typed<float>& depth,
                                        const gpu::shared_device_buffer_typed<unsigned char>& mask,
                                        size_t width,
                                        size_t height,
                                        int im_width,
                                        int im_height,
                                        int mask_step,
                                        int border,
                                        int border_x1,
                                        int border_y1,
                                        float nan,
                                        const WarpCalib& calibd,
                                        const Calibration& calibc,
                                        const matrix3x3<double>& film,
                                        const matrix4x4<double>& T) {
    requireMapBuffer(depth, width, height, "Depth map");
    requireMask(mask, im_width, im_height, mask_step);
    requireFinite(calibd);
    requireFinite(calibc);
    requireFinite(film);
    requireFinite(T);
    if (nothingToDo(width, height)) return;
    const int backend = stereo::stereoBackend();
    if (backend == gpu::kBackendNone) return;
    const CalibrationCl cd = toDevice(calibd);
    const CalibrationCl cc = toDevice(calibc);
    const Matrix3x3f f = toDevice(film);
    const Matrix4x4f t = toDevice(T);
    const int with_mask = mask.empty() ? 0 : 1;
    const int w = static_cast<int>(width);
    const int h = static_cast<int>(height);
    forEachStrip(width, height, [&](const gpu::WorkSize& ws, int row0) {
        if (backend == gpu::kBackendCuda) {
            cuda::filterBorders(ws,
                                depth.ptr(),
                                mask.ptr(),
                                w,
                                h,
                                im_width,
                                im_height,
                                mask_step,
                                border,
                                border_x1,
                                border_y1,
                                nan,
                                calibd,
                                calibc,
                                film,
                                T,
                                with_mask != 0,
                                row0,
                                stereo::stereoStream());
            return;
        }
        stereo::stereoKernel("filterBorders")
            .run(ws,
                 depth,
                 mask,
                 w,
                 h,
                 im_width,
                 im_height,
                 mask_step,
                 border,
                 border_x1,
                 border_y1,
                 nan,
                 cd,
                 cc,
                 f,
                 t,
                 with_mask,
                 row0);
    });
}

void DepthBuilderKernels::warpDepthMapFrameToFrame(
    const gpu::shared_device_buffer_typed<float>& depth0,
    gpu::shared_device_buffer_typed<float>& depth1,
    size_t width0,
    size_t height0,
    const matrix3x3<double>& T0,
    size_t width1,
    size_t height1,
    const matrix3x3<double>& T1,
    const matrix3x3<double>& A0_inv,
    float angle_thresh2) {
    requireMapBuffer(depth0, width0, height0, "Source depth map");
    requireMapBuffer(depth1, width1, height1, "Target depth map");
    requireFinite(T0);
    requireFinite(T1);
    requireFinite(A0_inv);
    requireFinite(std::isfinite(angle_thresh2), "Angle threshold");
    if (nothingToDo(width1, height1)) return;
    const int backend = stereo::stereoBackend();
    if (backend == gpu::kBackendNone) return;
    const Matrix3x3f t0 = toDevice(T0);
    const Matrix3x3f t1 = toDevice(T1);
    const Matrix3x3f a0 = toDevice(A0_inv);
    const int w0 = static_cast<int>(width0);
    const int h0 = static_cast<int>(height0);
    const int w1 = static_cast<int>(width1);
    const int h1 = static_cast<int>(height1);
    forEachStrip(width1, height1, [&](const gpu::WorkSize& ws, int row0) {
        if (backend == gpu::kBackendCuda) {
            cuda::warpDepthMapFrameToFrame(ws,
                                           depth0.ptr(),
                                           depth1.ptr(),
                                           w0,
                                           h0,
                                           T0,
                                           w1,
                                           h1,
                                           T1,
                                           A0_inv,
                                           angle_thresh2,
                                           row0,
                                           stereo::stereoStream());
            return;
        }
        stereo::stereoKernel("warpDepthMapFrameToFrame")
            .run(ws, depth0, depth1, w0, h0, t0, w1, h1, t1, a0, angle_thresh2, row0);
    });
}

void DepthBuilderKernels::warpDepthMapAnyToAny(const gpu::shared_device_buffer_typed<float>& depth0,
                                               gpu::shared_device_buffer_typed<float>& depth1,
                                               size_t width0,
                                               size_t height0,
                                               const WarpCalib& calib0,
                                               size_t width1,
                                               size_t height1,
                                               const WarpCalib& calib1,
                                               const matrix4x4<double>& T,
                                               float angle_thresh2) {
    requireMapBuffer(depth0, width0, height0, "Source depth map");
    requireMapBuffer(depth1, width1, height1, "Target depth map");
    requireFinite(calib0);
    requireFinite(calib1);
    requireFinite(T);
    requireFinite(std::isfinite(angle_thresh2), "Angle threshold");
    if (nothingToDo(width1, height1)) return;
    const int backend = stereo::stereoBackend();
    if (backend == gpu::kBackendNone) return;
    const CalibrationCl c0 = toDevice(calib0);
    const CalibrationCl c1 = toDevice(calib1);
    const Matrix4x4f t = toDevice(T);
    const int w0 = static_cast<int>(width0);
    const int h0 = static_cast<int>(height0);
    const int w1 = static_cast<int>(width1);
    const int h1 = static_cast<int>(height1);
    forEachStrip(width1, height1, [&](const gpu::WorkSize& ws, int row0) {
        if (backend == gpu::kBackendCuda) {
            cuda::warpDepthMapAnyToAny(ws,
                                       depth0.ptr(),
                                       depth1.ptr(),
                                       w0,
                                       h0,
                                       calib0,
                                       w1,
                                       h1,
                                       calib1,
                                       T,
                                       angle_thresh2,
                                       row0,
                                       stereo::stereoStream());
            return;
        }
        stereo::stereoKernel("warpDepthMapAnyToAny")
            .run(ws, depth0, depth1, w0, h0, c0, w1, h1, c1, t, angle_thresh2, row0);
    });
}

}  // namespace quarvel
