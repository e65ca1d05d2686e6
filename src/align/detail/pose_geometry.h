#pragma once

#include "align/block_optimizer.h"
#include "align/camera_block.h"
#include "core/matrix.h"
#include "core/vector.h"

#include <cmath>

namespace quarvel {
namespace SFM {
namespace detail {

// Unit length, or the zero vector below 1e-20: degenerate rays and directions stay zero instead
// of becoming NaN.
inline vector3<double> unitOrZero(const vector3<double>& v) {
    const double n = v.norm();
    return n < 1e-20 ? vector3<double>() : v * (1.0 / n);
}

// [R | −R·c]: a world point X is at R·(X − c) in camera coordinates.
inline matrix3x4<double> poseFromCentre(const matrix3x3<double>& R, const vector3<double>& c) {
    matrix3x4<double> p;
    const vector3<double> t = R * c;
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) p.m[r * 4 + k] = R(r, k);
        p.m[r * 4 + 3] = -t[r];
    }
    return p;
}

inline void splitPose(const matrix3x4<double>& pose, matrix3x3<double>& R, vector3<double>& t) {
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) R(r, k) = pose.m[r * 4 + k];
        t[r] = pose.m[r * 4 + 3];
    }
}

// Rotation (block to photo) and projection centre of one image, without rolling-shutter motion.
struct ImagePose {
    matrix3x3<double> R;
    vector3<double> c;
};

inline ImagePose imagePose(const CameraBlock& b, const Image& image) {
    const Camera& cam = b.cameras[image.cameraIndex];
    const Sensor& sen = b.sensors[image.sensorIndex];
    ImagePose pose;
    pose.R = sen.planeRotation * cam.rotation;
    pose.c =
        b.stations[cam.stationIndex].center + cam.rotation.transposedCopy() * sen.planeLocation;
    return pose;
}

// Squared reprojection error of a point given in camera coordinates. A point the camera cannot see
// (behind a frame or fisheye camera, where the projection formula would mirror it onto a valid
// pixel) or whose projection overflows gets the unseen-point error on both axes, so inlier tests
// reject it and sums over candidates stay finite.
inline double visibleSquaredError(const Calibration& k,
                                  const vector3<double>& point_in_camera,
                                  const vector2<double>& measured) {
    if (cameraSees(k, point_in_camera)) {
        const vector2<double> e = k.reprojectionError(point_in_camera, measured);
        const double squared = e[0] * e[0] + e[1] * e[1];
        if (std::isfinite(squared)) return squared;
    }
    const double unseen = unseenPointError(k);
    return 2.0 * unseen * unseen;
}

}  // namespace detail
}  // namespace SFM
}  // namespace quarvel
