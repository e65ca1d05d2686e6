#pragma once

#include "camera/gpu_calibration.h"
#include "core/vector.h"

namespace quarvel {

// The four warp terms of a rectified camera, as slots of WarpCalib::fourier. Only the transverse
// spherical model (type 5) reads them; the GPU kernels take the same four floats in this order.
enum : int {
    kWarpOffset = 0,    // c0, added to the elevation tangent
    kWarpLogScale = 1,  // s, natural logarithm of the scale of the warped tangent
    kWarpCos = 2,       // c1, coefficient of cos(phi)
    kWarpSin = 3,       // c2, coefficient of sin(phi)
};

// Pixel of a point given in the rectified camera's frame (x along the baseline, z toward the
// pair's viewing direction). Type 5 applies the elevation warp: a column measures the warped
// elevation toward the baseline, a row the rotation of the epipolar plane about it, so a point
// has the same row in both images of a pair. Other types use the plain camera model. No
// visibility test: every direction has an image.
vector2<double> warpProject(const WarpCalib& calib, const vector3<double>& point);

// Unit ray of a pixel; the exact inverse of warpProject for type 5. Other types return the ray
// of Calibration::unproject unchanged. A ray shorter than 1e-20 becomes the zero vector.
vector3<double> warpUnproject(const WarpCalib& calib, const vector2<double>& pixel);

}  // namespace quarvel
