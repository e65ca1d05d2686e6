#pragma once

#include "camera/calibration.h"
#include "camera/camera_transform.h"
#include "core/matrix.h"
#include "core/vector.h"

#include <cmath>

namespace quarvel::test {

// A frame camera of 1000 x 800 pixels with f = 1000 and no distortion.
inline Calibration markerSceneCalibration() {
    Calibration c(kCameraFrame, 1000, 800);
    c.f = 1000;
    c.b1 = c.b2 = c.cx = c.cy = 0;
    c.brown = BrownCorrection();
    return c;
}

// Camera-to-chunk transform of a camera at centre looking at target (camera z forward, x to
// the right of the view, y down the image).
inline matrix4x4<double> lookAt(const vector3<double>& centre, const vector3<double>& target) {
    const vector3<double> z = (target - centre).normalized();
    vector3<double> up(0, 0, 1);
    if (std::fabs(z.dot(up)) > 0.99) up = vector3<double>(0, 1, 0);
    const vector3<double> x = z.cross(up).normalized();
    const vector3<double> y = z.cross(x);
    matrix4x4<double> m = matrix4x4<double>::identityMatrix();
    for (int r = 0; r < 3; ++r) {
        m(r, 0) = x[r];
        m(r, 1) = y[r];
        m(r, 2) = z[r];
        m(r, 3) = centre[r];
    }
    return m;
}

// Camera i of n on a circle of radius 10 at height 4 around the origin, looking at it.
inline matrix4x4<double> ringCamera(int i, int n) {
    const double a = 2 * M_PI * i / n;
    return lookAt(vector3<double>(10 * std::cos(a), 10 * std::sin(a), 4), vector3<double>());
}

}  // namespace quarvel::test
