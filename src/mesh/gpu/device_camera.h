#pragma once

#include "camera/camera_transform.h"
#include "camera/gpu_calibration.h"
#include "core/matrix.h"

#include <cstdint>

namespace quarvel {
namespace gpu {

// Single-precision matrices as the refinement kernels take them by value: rows of four floats,
// the fourth float of a 3x3 row 0.
struct Matrix3x3f {
    float m[3][4];
};
struct Matrix4x4f {
    float m[4][4];
};
static_assert(sizeof(Matrix3x3f) == 48, "kernel layout");
static_assert(sizeof(Matrix4x4f) == 64, "kernel layout");

// The six by-value kernel arguments of one camera, in argument order: calibration, rolling
// shutter, pixel transform, its inverse, camera-to-chunk and chunk-to-camera transforms. The
// inverses are taken in double precision (all zeros for a singular matrix), then rounded.
struct DeviceCamera {
    CalibrationCl c;
    RollingShutterCl s;
    Matrix3x3f f;
    Matrix3x3f finv;
    Matrix4x4f t;
    Matrix4x4f tinv;
};

DeviceCamera makeDeviceCamera(const CameraTransform& camera);

// One patch of a photo as the warping and gradient kernels read it: eight unsigned 16-bit
// values, packed.
struct patch_info_t {
    std::uint16_t width;
    std::uint16_t height;
    std::uint16_t x_offset;
    std::uint16_t y_offset;
    std::uint16_t proc_area_x_begin;
    std::uint16_t proc_area_y_begin;
    std::uint16_t proc_area_x_end;
    std::uint16_t proc_area_y_end;
};
static_assert(sizeof(patch_info_t) == 16, "kernel layout");

}  // namespace gpu

namespace cuda {

using Matrix3x3f = gpu::Matrix3x3f;
using Matrix4x4f = gpu::Matrix4x4f;

// Element by element, each double rounded to the nearest float.
Matrix3x3f make_matrix_f3x3(const matrix3x3<double>& m);
Matrix4x4f make_matrix_f4x4(const matrix4x4<double>& m);

}  // namespace cuda
}  // namespace quarvel
