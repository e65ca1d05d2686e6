// Host side of the depth-builder CUDA wrappers: the double-precision cameras and matrices of the
// host become the single-precision records that the kernels take by value. Included after the
// OpenCL C part of a CUDA source, whose record types (namespace device) it fills.
#pragma once

#include "camera/gpu_calibration.h"
#include "core/matrix.h"
#include "core/vector.h"

#include <cuda_runtime.h>

#include <cstddef>

namespace quarvel {
namespace cuda {
namespace {

// The device records mirror the host's CUDA records byte for byte.
static_assert(sizeof(device::CalibrationCl) == sizeof(CalibrationCu), "camera record layout");
static_assert(offsetof(device::CalibrationCl, type) == offsetof(CalibrationCu, type),
              "camera record layout");
static_assert(offsetof(device::CalibrationCl, brown_enabled) ==
                  offsetof(CalibrationCu, brownEnabled),
              "camera record layout");
static_assert(offsetof(device::CalibrationCl, ebner_enabled) ==
                  offsetof(CalibrationCu, ebnerEnabled),
              "camera record layout");
static_assert(sizeof(device::RollingShutterCl) == sizeof(RollingShutterCu),
              "rolling-shutter record layout");
static_assert(offsetof(device::RollingShutterCl, O) == offsetof(RollingShutterCu, O),
              "rolling-shutter record layout");

// Rows of four floats, the fourth 0; each element rounded to the nearest float.
device::Matrix3x3f make_matrix_f3x3(const matrix3x3<double>& a) {
    device::Matrix3x3f r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r.m[i][j] = static_cast<float>(a(i, j));
    return r;
}

device::Matrix4x4f make_matrix_f4x4(const matrix4x4<double>& a) {
    device::Matrix4x4f r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) r.m[i][j] = static_cast<float>(a(i, j));
    return r;
}

float3 make_float3_from_vector(const vector3<double>& v) {
    return make_float3(static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2]));
}

device::CalibrationCl toDevice(const CalibrationCu& c) {
    device::CalibrationCl r{};
    r.ebner.b = c.ebner.base;
    for (int k = 0; k < 12; ++k) r.ebner.p[k] = c.ebner.e[k];
    r.brown.k1 = c.brown.k1;
    r.brown.k2 = c.brown.k2;
    r.brown.k3 = c.brown.k3;
    r.brown.k4 = c.brown.k4;
    r.brown.p1 = c.brown.p1;
    r.brown.p2 = c.brown.p2;
    r.brown.p3 = c.brown.p3;
    r.brown.p4 = c.brown.p4;
    r.brown.s1 = c.brown.s1;
    r.brown.s2 = c.brown.s2;
    r.brown.r2max = c.brown.r2max;
    r.fourier.F0 = c.fourier.c[0];
    r.fourier.F1 = c.fourier.c[1];
    r.fourier.F2 = c.fourier.c[2];
    r.fourier.F3 = c.fourier.c[3];
    r.type = c.type;
    r.width = c.width;
    r.height = c.height;
    r.f = c.f;
    r.cx = c.cx;
    r.cy = c.cy;
    r.b1 = c.b1;
    r.b2 = c.b2;
    r.brown_enabled = c.brownEnabled != 0;
    r.ebner_enabled = c.ebnerEnabled != 0;
    return r;
}

// A photo's camera record; a rectified camera's (WarpCalib) carries its warp terms and numbers
// the transverse spherical type as the warp kernels do.
device::CalibrationCl toDevice(const Calibration& c) {
    return toDevice(CalibrationCu(c));
}
device::CalibrationCl toDevice(const WarpCalib& c) {
    return toDevice(CalibrationCu(c));
}

device::RollingShutterCl toDevice(const RollingShutter& rs) {
    const RollingShutterCu s(rs);
    device::RollingShutterCl r{};
    for (int k = 0; k < 9; ++k) r.R[k] = s.R[k];
    r.O[0] = s.O.x;
    r.O[1] = s.O.y;
    r.O[2] = s.O.z;
    r.r[0] = s.r.x;
    r.r[1] = s.r.y;
    r.r[2] = s.r.z;
    return r;
}

}  // namespace
}  // namespace cuda
}  // namespace quarvel
