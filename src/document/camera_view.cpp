#include "core/text_format.h"
#include "document/camera.h"
#include "document/meta_data.h"

#include <algorithm>
#include <cmath>

namespace quarvel {

namespace {

vector4<double> times(const matrix4x4<double>& t, const vector4<double>& p) {
    vector4<double> out;
    for (int r = 0; r < 4; ++r)
        out[r] = t(r, 0) * p[0] + t(r, 1) * p[1] + t(r, 2) * p[2] + t(r, 3) * p[3];
    return out;
}

// "far_plane" of the camera's metadata; 0 (points at infinity) when absent.
double farDistance(const CameraBase& camera) {
    std::shared_ptr<MetaData> meta = camera.meta();
    if (!meta) return 0;
    const double d = parseDouble(meta->value("far_plane", formatDouble(0)));
    return std::isfinite(d) ? d : 0;
}

}  // namespace

CameraTransform CameraBase::cameraTransform() const {
    const vector4<double> r = imageRegion();
    const double region[4] = {r[0], r[1], r[2], r[3]};
    const Calibration calib = calibration();
    return CameraTransform(transform(),
                           calib,
                           rollingShutter(),
                           region,
                           matrix3x3<double>::identityMatrix(),
                           calib.width,
                           calib.height);
}

bool CameraBase::intersectsRegion(const oriented_bbox3<double>& region) const {
    return cameraTransform().intersectsRegion(region);
}

bool CameraBase::intersectsFrustum(const std::vector<vector4<double>>& points) const {
    return cameraTransform().intersectsFrustum(points);
}

bool CameraBase::intersectsFrustum(const std::vector<vector3<double>>& points) const {
    return cameraTransform().intersectsFrustum(points);
}

bool CameraBase::projectInImage(const vector4<double>& point) const {
    return cameraTransform().isInImage(point);
}

bool CameraBase::projectInImage(const vector3<double>& point) const {
    return cameraTransform().isInImage(point);
}

bool CameraBase::project(const vector4<double>& point, vector2<double>& pixel) const {
    return cameraTransform().projectHomogeneous(point, pixel);
}

vector3<double> CameraBase::unproject(const vector2<double>& pixel) const {
    return cameraTransform().unproject(pixel);
}

vector2<float> CameraBase::undistort(const vector2<float>& pixel) const {
    const vector2<double> p = cameraTransform().undistortPixel(vector2<double>(pixel[0], pixel[1]));
    return vector2<float>(static_cast<float>(p[0]), static_cast<float>(p[1]));
}

vector2<double> CameraBase::reprojectionError(const vector4<double>& point,
                                              const vector2<double>& observed) const {
    return cameraTransform().reprojectionError(point, observed);
}

bool CameraBase::frustumsIntersect(const std::shared_ptr<CameraBase>& other) const {
    const Calibration a = calibration();
    const Calibration b = other->calibration();
    if (a.type > 3 || b.type > 3) return true;
    std::vector<vector4<double>> points;
    frustumPoints(b, other->imageRegion(), other->transform(), farDistance(*other), points);
    if (!intersectsFrustum(points)) return false;
    frustumPoints(a, imageRegion(), transform(), farDistance(*this), points);
    return other->intersectsFrustum(points);
}

void CameraBase::frustumPoints(const Calibration& k,
                               const vector4<double>& region,
                               const matrix4x4<double>& t,
                               double far_distance,
                               std::vector<vector4<double>>& points) {
    const double x0 = region[0], y0 = region[1], x1 = region[2], y1 = region[3];
    const double xm = (x0 + x1) / 2, ym = (y0 + y1) / 2;
    vector2<double> boundary[8] = {
        {x0, y0}, {x0, y1}, {x1, y0}, {x1, y1}, {x0, ym}, {x1, ym}, {xm, y0}, {xm, y1}};
    const double w2 = static_cast<double>(k.width) / 2, h2 = static_cast<double>(k.height) / 2;
    const double fx = k.f + k.b1;
    if (k.type >= 1 && k.type <= 3 && k.f != 0 && fx != 0) {
        for (vector2<double>& p : boundary) {
            const double yd = (p[1] - h2 - k.cy) / k.f;
            const double xd = (p[0] - w2 - k.cx - k.b2 * yd) / fx;
            const vector2<double> u = k.brown.undistort(vector2<double>(xd, yd));
            p = vector2<double>(w2 + k.cx + u[0] * fx + k.b2 * u[1], h2 + k.cy + u[1] * k.f);
        }
    }
    double xmin = boundary[0][0], xmax = xmin, ymin = boundary[0][1], ymax = ymin;
    for (const vector2<double>& p : boundary) {
        xmin = std::min(xmin, p[0]);
        xmax = std::max(xmax, p[0]);
        ymin = std::min(ymin, p[1]);
        ymax = std::max(ymax, p[1]);
    }
    // Rays through the corners: the inverse of the pinhole matrix with depth 1.
    const double corners[4][2] = {{xmin, ymin}, {xmax, ymin}, {xmax, ymax}, {xmin, ymax}};
    double s = far_distance != 0 ? 1 / far_distance : 0;
    if (!std::isfinite(s)) s = 0;
    points.resize(5);
    for (int i = 0; i < 4; ++i) {
        const double y = k.f != 0 ? (corners[i][1] - h2 - k.cy) / k.f : 0;
        const double x = fx != 0 ? (corners[i][0] - w2 - k.cx - k.b2 * y) / fx : 0;
        points[i] = times(t, vector4<double>(x, y, 1, s));
    }
    points[4] = times(t, vector4<double>(0, 0, 0, 1));
}

}  // namespace quarvel
