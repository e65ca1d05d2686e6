#pragma once

#include "camera/camera_transform.h"
#include "camera/gpu_calibration.h"
#include "core/matrix.h"
#include "core/vector.h"

#include <climits>
#include <memory>
#include <utility>
#include <vector>

namespace quarvel {

class Camera;

// A box of rectified pixels, bounds inclusive. The empty box has its minimum at INT_MAX and its
// maximum at -INT_MAX.
struct PixelBox {
    int xmin = INT_MAX;
    int ymin = INT_MAX;
    int xmax = -INT_MAX;
    int ymax = -INT_MAX;

    void extend(int x, int y);
};

// Scratch of the stereo pair set-up: the pair angle, the disparity range of the common points,
// the overlap boxes of the two rectified images and the elevation-warp fit that narrows the
// range. Buffers keep their capacity from pair to pair. One estimator per thread; nothing is
// shared.
class DisparityRangeEstimator {
public:
    // The angle exceeded at about 2 % of the tie points as seen from the two centres, raised to
    // the largest marker angle; 0 without points.
    double pairAngle(const vector3<double>& centre1,
                     const vector3<double>& centre2,
                     const std::vector<vector3<float>>& tie_points,
                     const std::vector<vector3<float>>& marker_points);

    // Disparity range (u1 - u2) of the 2 % to 98 % tie points widened to every marker, with a
    // margin of a quarter of its width and at least 32. False without points or when the
    // quantiles are out of order (non-finite disparities).
    bool pointDisparityRange(const std::vector<vector3<float>>& tie_points,
                             const std::vector<vector3<float>>& marker_points,
                             const matrix4x4<double>& pose1,
                             const matrix4x4<double>& pose2,
                             const WarpCalib& calib1,
                             const WarpCalib& calib2,
                             double& min_disparity,
                             double& max_disparity);

    // Disparity window and the boxes of both rectified images that can take part in matching.
    // False (printing "skipping pair: unable to estimate disparity range") when the points give
    // no range; whether the boxes are usable is the caller's test.
    bool estimateRange(const CameraTransform& camera1,
                       const CameraTransform& camera2,
                       const matrix4x4<double>& pose1,
                       const matrix4x4<double>& pose2,
                       const WarpCalib& calib1,
                       const WarpCalib& calib2,
                       const std::vector<vector3<float>>& tie_points,
                       const std::vector<vector3<float>>& marker_points,
                       PixelBox& box1,
                       PixelBox& box2,
                       int& min_disparity,
                       int& num_disparities);

    // Fits the elevation warp that makes the parallax of the points uniform, adopts it only when
    // it narrows the disparity range, then shrinks both images by the smallest oversampling the
    // points show.
    void optimizeRange(const matrix4x4<double>& pose1,
                       const matrix4x4<double>& pose2,
                       WarpCalib& calib1,
                       WarpCalib& calib2,
                       const std::vector<vector3<float>>& tie_points,
                       const std::vector<vector3<float>>& marker_points);
    // Gauss-Newton fit of c0, (s), (c1), c2; on success the first calibration gets the
    // coefficients and the second their negatives.
    bool fitWarp(const matrix4x4<double>& pose1,
                 const matrix4x4<double>& pose2,
                 WarpCalib& calib1,
                 WarpCalib& calib2,
                 const std::vector<vector3<float>>& points,
                 bool fit_scale);
    double warpCost(const matrix4x4<double>& pose1,
                    const matrix4x4<double>& pose2,
                    const std::vector<vector3<float>>& points,
                    double target,
                    double c0,
                    double s,
                    double c1,
                    double c2) const;
    // d(warped elevation)/d(elevation) and 1 / cos(elevation) of a point in one camera.
    static void warpScales(const matrix4x4<double>& inverse_pose,
                           const WarpCalib& calib,
                           const vector3<float>& point,
                           float& horizontal,
                           float& vertical);

private:
    std::vector<vector2<double>> outline_;
    std::vector<float> disparities_;
    std::vector<float> cosines_;
    std::vector<std::pair<int, int>> spans1_;
    std::vector<std::pair<int, int>> spans2_;
    std::vector<float> horizontal_;
    std::vector<float> vertical_;
    std::vector<vector3<float>> inliers_;
};

// Rotation taking directions of the real camera's frame into the rectified frame of `pose`.
matrix3x3<double> rectifyingRotation(const CameraTransform& camera, const matrix4x4<double>& pose);

// 40 rectified pixels along the border of the real photo's valid region, clockwise.
void rectifiedOutline(std::vector<vector2<double>>& outline,
                      const WarpCalib& calib,
                      const CameraTransform& camera,
                      const matrix3x3<double>& rotation);

// Per rectified row the first and last column that the real photo covers; (INT_MAX, -INT_MAX)
// for a row it does not reach. Every row is whole for the all-around camera types.
void rectifiedRowSpans(std::vector<vector2<double>>& outline,
                       const WarpCalib& calib,
                       const CameraTransform& camera,
                       const matrix3x3<double>& rotation,
                       std::vector<std::pair<int, int>>& spans);

}  // namespace quarvel
