#pragma once

#include "camera/calibration.h"
#include "core/bbox.h"
#include "core/matrix.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace quarvel {

// Motion of a camera during the exposure of a rolling-shutter photo: translation rate O and
// rotation rate r (a rotation vector) in the camera frame, per unit of row time. Row time runs
// from -1 at the top row to +1 at the bottom, so the camera's pose is the pose of the middle row.
// R is a rotation kept for the bundle adjustment; nothing here reads it. Plain value.
struct RollingShutter {
    matrix3x3<double> R = matrix3x3<double>::identityMatrix();
    vector3<double> O;
    vector3<double> r;

    RollingShutter() = default;
    // From the rates; R becomes the rotation of r.
    RollingShutter(const vector3<double>& rotation_rate, const vector3<double>& translation_rate);
    // Keeps the matrix as given (not orthonormalised, as a project stores it) and takes r from
    // its nearest rotation.
    RollingShutter(const matrix3x3<double>& rotation, const vector3<double>& translation_rate);

    void reset() { *this = RollingShutter(); }
    // An adjustment step: r += dr, O += dO, and R follows r again.
    void update(const vector3<double>& dr, const vector3<double>& dO);
    // Displacement and rotation of the camera at row time t.
    vector3<double> translation(double t) const { return O * t; }
    matrix3x3<double> rotation(double t) const;
    // 27 doubles: the derivatives of rotation(t) by r.x, r.y and r.z, each row-major.
    void rotationDerivatives(double* out, double t) const;
    // True when there is no motion; R is not consulted.
    bool isZero() const;

    // Row time of row v in an image of the given height (v itself when the height is 0).
    static double rowTime(std::uint64_t height, double v);
    // [M(t) | -M(t) O t] with M(t) the rotation by r t: a camera-frame point x is seen at row
    // time t at M(t) (x - O t).
    matrix4x4<double> poseForTime(double t) const;
    matrix4x4<double> poseForRow(std::uint64_t height, double v) const {
        return poseForTime(rowTime(height, v));
    }
    // [M(t)ᵀ | O t].
    matrix4x4<double> inversePoseForTime(double t) const;
    matrix4x4<double> inversePoseForRow(std::uint64_t height, double v) const {
        return inversePoseForTime(rowTime(height, v));
    }
};

// Everything that relates chunk coordinates to the pixels of one photo: the camera-to-chunk
// transform and its inverse, the camera model, rolling shutter, the valid region (in calibration
// pixels), an image transform applied after projection (scanned film) and the image size.
// Immutable once built in practice: every operation is const and safe on any number of threads,
// and the record holds no pointers, so it is copied freely into parallel loops.
class CameraTransform {
public:
    // Zero transforms, an empty region and a zero image transform: every projection of a frame
    // camera fails. The image size is 0 x 0.
    CameraTransform();
    CameraTransform(const matrix4x4<double>& transform,
                    const Calibration& calibration,
                    const RollingShutter& rolling_shutter,
                    const double region[4],
                    const matrix3x3<double>& image_transform,
                    std::uint64_t width,
                    std::uint64_t height);
    CameraTransform(const matrix4x4<double>& transform,
                    const Calibration& calibration,
                    const RollingShutter& rolling_shutter,
                    const double region[4]);
    CameraTransform(const matrix4x4<double>& transform,
                    const Calibration& calibration,
                    const RollingShutter& rolling_shutter);
    CameraTransform(const matrix4x4<double>& transform, const Calibration& calibration);

    void init(const matrix4x4<double>& transform,
              const Calibration& calibration,
              const RollingShutter& rolling_shutter,
              const double region[4],
              const matrix3x3<double>& image_transform,
              std::uint64_t width,
              std::uint64_t height);

    const matrix4x4<double>& transform() const { return transform_; }
    const matrix4x4<double>& inverseTransform() const { return inverse_transform_; }
    // Also recomputes the inverse (all zero when the transform is singular).
    void setTransform(const matrix4x4<double>& transform);
    const Calibration& calibration() const { return calibration_; }
    void setCalibration(const Calibration& calibration) { calibration_ = calibration; }
    const RollingShutter& rollingShutter() const { return rolling_shutter_; }
    void setRollingShutter(const RollingShutter& rs) { rolling_shutter_ = rs; }
    // xmin, ymin, xmax, ymax in calibration pixels.
    const double* imageRegion() const { return region_; }
    void setImageRegion(const double region[4]);
    const matrix3x3<double>& imageTransform() const { return image_transform_; }
    void setImageTransform(const matrix3x3<double>& h);
    std::uint64_t width() const { return width_; }
    std::uint64_t height() const { return height_; }
    void setImageSize(std::uint64_t width, std::uint64_t height) {
        width_ = width;
        height_ = height;
    }
    bool hasImageTransform() const { return has_image_transform_; }

    // Camera centre in chunk coordinates.
    vector3<double> center() const;
    // Rigid chunk-to-camera pose [R | -R c]; the chunk scale drops out.
    matrix3x4<double> pose() const;

    // Pixel of a camera-frame point in image pixels, with the depth (z for the frame and
    // fisheye codes, the distance for the all-around codes). False, writing nothing, for a
    // frame or fisheye point behind or at the camera centre, when the rolling-shutter iteration
    // does not settle within one pixel after five rounds, or when the image transform sends the
    // pixel to infinity.
    bool projectCamera(const vector4<double>& point, vector3<double>& pixel_depth) const;
    bool projectCamera(const vector4<double>& point, vector2<double>& pixel) const;
    bool projectCamera(const vector3<double>& point, vector3<double>& pixel_depth) const;
    bool projectCamera(const vector3<double>& point, vector2<double>& pixel) const;
    // Chunk-space forms.
    bool projectHomogeneous(const vector4<double>& point, vector2<double>& pixel) const;
    bool project(const vector3<double>& point, vector2<double>& pixel) const;
    bool projectWithDepth(const vector4<double>& point, vector3<double>& pixel_depth) const;
    bool projectWithDepth(const vector3<double>& point, vector3<double>& pixel_depth) const;

    // Residual of a chunk point against an observed image pixel, in image pixels; the rolling
    // shutter pose comes from the observed row.
    vector2<double> reprojectionError(const vector4<double>& point,
                                      const vector2<double>& observed) const;
    vector2<double> reprojectionError(const vector3<double>& point,
                                      const vector2<double>& observed) const;
    // d(image pixel) / d(chunk point) as a 2 x 3 matrix, row u then row v.
    void pointDerivatives(double out[6],
                          const vector3<double>& point,
                          const vector2<double>& observed) const;

    // A camera-frame point on the ray of an image pixel (Z = 1 for the frame and fisheye
    // codes without rolling shutter).
    vector3<double> unprojectToCamera(const vector2<double>& pixel) const;
    vector3<double> unproject(const vector2<double>& pixel) const;
    // Ray start (the camera centre at the pixel's row time) and the point of unproject.
    void unprojectRay(const vector2<double>& pixel,
                      vector3<double>& origin,
                      vector3<double>& point) const;
    // Where a global-shutter camera without Brown distortion sees a calibration pixel.
    vector2<double> undistortPixel(const vector2<double>& pixel) const;

    // Five planes (a, b, c, d) in the camera frame, normals into the view: the four sides
    // through the undistorted region's bounding box and the half-space in front. Always true.
    bool frustumPlanes(vector4<double> planes[5]) const;
    // False only when one frustum plane has every point strictly outside; conservative. The
    // all-around codes always intersect; an empty list never does for the other codes.
    bool intersectsFrustum(const vector3<double>* points, std::size_t count) const;
    bool intersectsFrustum(const vector4<double>* points, std::size_t count) const;
    bool intersectsFrustum(const std::vector<vector3<double>>& points) const {
        return intersectsFrustum(points.data(), points.size());
    }
    bool intersectsFrustum(const std::vector<vector4<double>>& points) const {
        return intersectsFrustum(points.data(), points.size());
    }
    // The chunk's region box: its eight corners against the frustum.
    bool intersectsRegion(const oriented_bbox3<double>& region) const;
    // Whether a chunk point projects into the region (bounds included), without rolling shutter
    // or image transform. A point behind or at the centre of a frame or fisheye camera is never
    // in the image.
    bool isInImage(const vector4<double>& point) const;
    bool isInImage(const vector3<double>& point) const;

private:
    vector2<double> toCalibrationPixel(const vector2<double>& pixel) const;
    bool fromCalibrationPixel(const vector2<double>& uv, vector2<double>& pixel) const;
    template <class Point>
    bool intersectsFrustumImpl(const Point* points, std::size_t count) const;

    matrix4x4<double> transform_;
    matrix4x4<double> inverse_transform_;
    Calibration calibration_;
    RollingShutter rolling_shutter_;
    double region_[4];
    matrix3x3<double> image_transform_;
    std::uint64_t width_ = 0;
    std::uint64_t height_ = 0;
    // Cached: the per-point paths skip the homogeneous divide for digital photos.
    bool has_image_transform_ = true;
};

static_assert(std::is_trivially_copyable<CameraTransform>::value,
              "CameraTransform is copied freely into parallel loops and device records");

// Eight corners centre + R (±sx/2, ±sy/2, ±sz/2), x varying fastest, then y, then z, + before -.
void regionCorners(const oriented_bbox3<double>& region, vector3<double> corners[8]);

}  // namespace quarvel
