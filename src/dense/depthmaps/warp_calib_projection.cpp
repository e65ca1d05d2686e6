#include "dense/depthmaps/warp_calib_projection.h"

#include <cmath>

namespace quarvel {

vector2<double> warpProject(const WarpCalib& calib, const vector3<double>& point) {
    const Calibration& k = calib.calibration;
    if (k.type != kCameraTransverseSpherical) return k.project(point);
    const double* c = calib.fourier.c;
    const double phi = std::atan2(point[1], point[2]);
    const double t = point[0] / std::sqrt(point[1] * point[1] + point[2] * point[2]);
    const double w = c[kWarpOffset] + c[kWarpCos] * std::cos(phi) + c[kWarpSin] * std::sin(phi);
    const double theta = std::atan(std::exp(c[kWarpLogScale]) * (t + w));
    const double u =
        k.f * theta + k.cx + k.b1 * theta + k.b2 * phi + static_cast<double>(k.width) / 2;
    const double v = k.f * phi + k.cy + static_cast<double>(k.height) / 2;
    return {u, v};
}

vector3<double> warpUnproject(const WarpCalib& calib, const vector2<double>& pixel) {
    const Calibration& k = calib.calibration;
    if (k.type != kCameraTransverseSpherical) return k.unproject(pixel);
    const double* c = calib.fourier.c;
    const double phi = (pixel[1] - static_cast<double>(k.height) / 2 - k.cy) / k.f;
    const double theta =
        (pixel[0] - static_cast<double>(k.width) / 2 - k.cx - k.b2 * phi) / (k.f + k.b1);
    const double t = std::exp(-c[kWarpLogScale]) * std::tan(theta) -
                     (c[kWarpOffset] + c[kWarpCos] * std::cos(phi) + c[kWarpSin] * std::sin(phi));
    return vector3<double>(t, std::sin(phi), std::cos(phi)).normalized();
}

}  // namespace quarvel
