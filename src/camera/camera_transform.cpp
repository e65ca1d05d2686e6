#include "camera/camera_transform.h"

#include "core/rotation.h"

#include <cfloat>
#include <cmath>

namespace quarvel {

namespace {

// Squared distance below which a point counts as sitting on the camera centre (2^-46).
constexpr double kMinSquaredDistance = 1.4210854715202004e-14;

bool isFramed(int type) {
    return type >= 0 && type <= 3;
}

vector3<double> firstThreeRows(const matrix4x4<double>& m, const vector4<double>& p) {
    vector3<double> r;
    for (int i = 0; i < 3; ++i)
        r[i] = m(i, 0) * p[0] + m(i, 1) * p[1] + m(i, 2) * p[2] + m(i, 3) * p[3];
    return r;
}

vector3<double> transformWithDivide(const matrix4x4<double>& m, const vector3<double>& p) {
    return m.transformPoint(p);
}

// Normalised image coordinates of a calibration pixel with the focal step undone and the Brown
// distortion removed, mapped back to pixels.
vector2<double> withoutBrown(const Calibration& c, const vector2<double>& q) {
    const double w2 = 0.5 * static_cast<double>(c.width) + c.cx;
    const double h2 = 0.5 * static_cast<double>(c.height) + c.cy;
    const double fx = c.f + c.b1;
    if (c.f == 0.0 || fx == 0.0 || !std::isfinite(c.f) || !std::isfinite(fx)) return q;
    const double y0 = (q[1] - h2) / c.f;
    const double x0 = (q[0] - w2 - c.b2 * y0) / fx;
    const vector2<double> n = c.brown.undistort({x0, y0});
    return {w2 + fx * n[0] + c.b2 * n[1], h2 + c.f * n[1]};
}

}  // namespace

RollingShutter::RollingShutter(const vector3<double>& rotation_rate,
                               const vector3<double>& translation_rate)
    : R(rotationFromVector(rotation_rate)), O(translation_rate), r(rotation_rate) {}

RollingShutter::RollingShutter(const matrix3x3<double>& rotation,
                               const vector3<double>& translation_rate)
    : R(rotation), O(translation_rate), r(rotationVectorFromMatrix(rotation)) {}

void RollingShutter::update(const vector3<double>& dr, const vector3<double>& dO) {
    r = r + dr;
    O = O + dO;
    R = rotationFromVector(r);
}

matrix3x3<double> RollingShutter::rotation(double t) const {
    return rotationFromVector(r * t);
}

void RollingShutter::rotationDerivatives(double* out, double t) const {
    // Chain rule for the scaling of r by t.
    rotationFromVector(r * t, out);
    for (int k = 0; k < 27; ++k) out[k] *= t;
}

bool RollingShutter::isZero() const {
    return O[0] == 0 && O[1] == 0 && O[2] == 0 && r[0] == 0 && r[1] == 0 && r[2] == 0;
}

double RollingShutter::rowTime(std::uint64_t height, double v) {
    if (height == 0) return v;
    return 2.0 * v / static_cast<double>(height) - 1.0;
}

matrix4x4<double> RollingShutter::poseForTime(double t) const {
    const matrix3x3<double> m = rotationFromVector(r * t);
    const vector3<double> shift = m * (O * t);
    matrix4x4<double> p;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) p(i, j) = m(i, j);
        p(i, 3) = -shift[i];
    }
    p(3, 3) = 1;
    return p;
}

matrix4x4<double> RollingShutter::inversePoseForTime(double t) const {
    const matrix3x3<double> m = rotationFromVector(r * t);
    matrix4x4<double> p;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) p(i, j) = m(j, i);
        p(i, 3) = O[i] * t;
    }
    p(3, 3) = 1;
    return p;
}

CameraTransform::CameraTransform() : region_{DBL_MAX, DBL_MAX, -DBL_MAX, -DBL_MAX} {}

CameraTransform::CameraTransform(const matrix4x4<double>& transform,
                                 const Calibration& calibration,
                                 const RollingShutter& rolling_shutter,
                                 const double region[4],
                                 const matrix3x3<double>& image_transform,
                                 std::uint64_t width,
                                 std::uint64_t height)
    : CameraTransform() {
    init(transform, calibration, rolling_shutter, region, image_transform, width, height);
}

CameraTransform::CameraTransform(const matrix4x4<double>& transform,
                                 const Calibration& calibration,
                                 const RollingShutter& rolling_shutter,
                                 const double region[4])
    : CameraTransform(transform,
                      calibration,
                      rolling_shutter,
                      region,
                      matrix3x3<double>::identityMatrix(),
                      calibration.width,
                      calibration.height) {}

CameraTransform::CameraTransform(const matrix4x4<double>& transform,
                                 const Calibration& calibration,
                                 const RollingShutter& rolling_shutter)
    : CameraTransform() {
    const double region[4] = {
        0, 0, static_cast<double>(calibration.width), static_cast<double>(calibration.height)};
    init(transform,
         calibration,
         rolling_shutter,
         region,
         matrix3x3<double>::identityMatrix(),
         calibration.width,
         calibration.height);
}

CameraTransform::CameraTransform(const matrix4x4<double>& transform, const Calibration& calibration)
    : CameraTransform(transform, calibration, RollingShutter()) {}

void CameraTransform::init(const matrix4x4<double>& transform,
                           const Calibration& calibration,
                           const RollingShutter& rolling_shutter,
                           const double region[4],
                           const matrix3x3<double>& image_transform,
                           std::uint64_t width,
                           std::uint64_t height) {
    setTransform(transform);
    calibration_ = calibration;
    rolling_shutter_ = rolling_shutter;
    setImageRegion(region);
    setImageTransform(image_transform);
    width_ = width;
    height_ = height;
}

void CameraTransform::setTransform(const matrix4x4<double>& transform) {
    transform_ = transform;
    transform_.inverse(inverse_transform_);
}

void CameraTransform::setImageRegion(const double region[4]) {
    for (int i = 0; i < 4; ++i) region_[i] = region[i];
}

void CameraTransform::setImageTransform(const matrix3x3<double>& h) {
    image_transform_ = h;
    has_image_transform_ = h != matrix3x3<double>::identityMatrix();
}

vector3<double> CameraTransform::center() const {
    const double w = transform_(3, 3);
    return {transform_(0, 3) / w, transform_(1, 3) / w, transform_(2, 3) / w};
}

matrix3x4<double> CameraTransform::pose() const {
    matrix3x4<double> p;
    const vector3<double> c = center();
    for (int row = 0; row < 3; ++row) {
        // Row `row` of R is column `row` of the transform's rotation block, made unit length.
        vector3<double> axis(transform_(0, row), transform_(1, row), transform_(2, row));
        const double len = axis.norm();
        if (len != 0.0) axis *= 1.0 / len;
        for (int j = 0; j < 3; ++j) p(row, j) = axis[j];
        p(row, 3) = -axis.dot(c);
    }
    return p;
}

vector2<double> CameraTransform::toCalibrationPixel(const vector2<double>& pixel) const {
    if (!hasImageTransform()) return pixel;
    matrix3x3<double> inv;
    image_transform_.inverse(inv);
    const vector3<double> q = inv * vector3<double>(pixel[0], pixel[1], 1.0);
    return {q[0] / q[2], q[1] / q[2]};
}

bool CameraTransform::fromCalibrationPixel(const vector2<double>& uv,
                                           vector2<double>& pixel) const {
    if (!has_image_transform_) {
        if (!std::isfinite(uv[0]) || !std::isfinite(uv[1])) return false;
        pixel = uv;
        return true;
    }
    const matrix3x3<double>& h = image_transform_;
    const double s = h(2, 0) * uv[0] + h(2, 1) * uv[1] + h(2, 2);
    const double u = (h(0, 0) * uv[0] + h(0, 1) * uv[1] + h(0, 2)) / s;
    const double v = (h(1, 0) * uv[0] + h(1, 1) * uv[1] + h(1, 2)) / s;
    if (!std::isfinite(u) || !std::isfinite(v)) return false;
    pixel = {u, v};
    return true;
}

bool CameraTransform::projectCamera(const vector4<double>& p, vector3<double>& pixel_depth) const {
    const Calibration& c = calibration_;
    const bool framed = isFramed(c.type);
    const vector3<double> x(p[0], p[1], p[2]);
    const double n2 = x.squaredNorm();
    if (framed && (!(x[2] > 0) || n2 < kMinSquaredDistance)) return false;
    vector2<double> uv = c.project(x);
    if (!rolling_shutter_.isZero()) {
        double du = 0, dv = 0;
        for (int round = 0; round < 5; ++round) {
            const matrix4x4<double> pose = rolling_shutter_.poseForRow(c.height, uv[1]);
            const vector3<double> moved = firstThreeRows(pose, p);
            if (framed && (!(moved[2] > 0) || moved.squaredNorm() < kMinSquaredDistance))
                return false;
            const vector2<double> next = c.project(moved);
            du = next[0] - uv[0];
            dv = next[1] - uv[1];
            uv = next;
        }
        if (!(du * du + dv * dv <= 1.0)) return false;
    }
    vector2<double> pixel = uv;
    if (has_image_transform_) {
        if (!fromCalibrationPixel(uv, pixel)) return false;
    } else if (!std::isfinite(uv[0] + uv[1])) {
        return false;
    }
    pixel_depth = {pixel[0], pixel[1], framed ? x[2] : std::sqrt(n2)};
    return true;
}

bool CameraTransform::projectCamera(const vector4<double>& point, vector2<double>& pixel) const {
    vector3<double> r;
    if (!projectCamera(point, r)) return false;
    pixel = {r[0], r[1]};
    return true;
}

bool CameraTransform::projectCamera(const vector3<double>& point,
                                    vector3<double>& pixel_depth) const {
    return projectCamera(vector4<double>(point[0], point[1], point[2], 1.0), pixel_depth);
}

bool CameraTransform::projectCamera(const vector3<double>& point, vector2<double>& pixel) const {
    return projectCamera(vector4<double>(point[0], point[1], point[2], 1.0), pixel);
}

bool CameraTransform::projectHomogeneous(const vector4<double>& point,
                                         vector2<double>& pixel) const {
    vector4<double> c;
    for (int i = 0; i < 4; ++i)
        c[i] = inverse_transform_(i, 0) * point[0] + inverse_transform_(i, 1) * point[1] +
               inverse_transform_(i, 2) * point[2] + inverse_transform_(i, 3) * point[3];
    return projectCamera(c, pixel);
}

bool CameraTransform::project(const vector3<double>& point, vector2<double>& pixel) const {
    return projectHomogeneous(vector4<double>(point[0], point[1], point[2], 1.0), pixel);
}

bool CameraTransform::projectWithDepth(const vector4<double>& point,
                                       vector3<double>& pixel_depth) const {
    vector4<double> c;
    for (int i = 0; i < 4; ++i)
        c[i] = inverse_transform_(i, 0) * point[0] + inverse_transform_(i, 1) * point[1] +
               inverse_transform_(i, 2) * point[2] + inverse_transform_(i, 3) * point[3];
    return projectCamera(c, pixel_depth);
}

bool CameraTransform::projectWithDepth(const vector3<double>& point,
                                       vector3<double>& pixel_depth) const {
    return projectWithDepth(vector4<double>(point[0], point[1], point[2], 1.0), pixel_depth);
}

vector2<double> CameraTransform::reprojectionError(const vector4<double>& point,
                                                   const vector2<double>& observed) const {
    const vector2<double> q = toCalibrationPixel(observed);
    vector4<double> c;
    for (int i = 0; i < 4; ++i)
        c[i] = inverse_transform_(i, 0) * point[0] + inverse_transform_(i, 1) * point[1] +
               inverse_transform_(i, 2) * point[2] + inverse_transform_(i, 3) * point[3];
    vector3<double> x(c[0], c[1], c[2]);
    if (!rolling_shutter_.isZero())
        x = firstThreeRows(rolling_shutter_.poseForRow(calibration_.height, q[1]), c);
    const vector2<double> e = calibration_.reprojectionError(x, q);
    const matrix3x3<double>& h = image_transform_;
    return {h(0, 0) * e[0] + h(0, 1) * e[1], h(1, 0) * e[0] + h(1, 1) * e[1]};
}

vector2<double> CameraTransform::reprojectionError(const vector3<double>& point,
                                                   const vector2<double>& observed) const {
    return reprojectionError(vector4<double>(point[0], point[1], point[2], 1.0), observed);
}

void CameraTransform::pointDerivatives(double out[6],
                                       const vector3<double>& point,
                                       const vector2<double>& observed) const {
    const vector4<double> p(point[0], point[1], point[2], 1.0);
    vector3<double> c = firstThreeRows(inverse_transform_, p);
    matrix3x3<double> q = inverse_transform_.rotation();
    if (!rolling_shutter_.isZero()) {
        const matrix4x4<double> pose =
            rolling_shutter_.poseForTime(RollingShutter::rowTime(calibration_.height, observed[1]));
        c = pose.transformPoint(c);
        q = pose.rotation() * q;
    }
    Calibration::Derivatives d;
    d.clear();
    calibration_.projectionDerivatives(d, c);
    double j[2][3];
    for (int k = 0; k < 3; ++k) {
        j[0][k] = d.du(k);
        j[1][k] = d.dv(k);
    }
    double jq[2][3];
    for (int r = 0; r < 2; ++r)
        for (int k = 0; k < 3; ++k)
            jq[r][k] = j[r][0] * q(0, k) + j[r][1] * q(1, k) + j[r][2] * q(2, k);
    const matrix3x3<double>& h = image_transform_;
    for (int k = 0; k < 3; ++k) {
        out[k] = h(0, 0) * jq[0][k] + h(0, 1) * jq[1][k];
        out[3 + k] = h(1, 0) * jq[0][k] + h(1, 1) * jq[1][k];
    }
}

vector3<double> CameraTransform::unprojectToCamera(const vector2<double>& pixel) const {
    const vector2<double> q = toCalibrationPixel(pixel);
    vector3<double> d = calibration_.unproject(q);
    if (!rolling_shutter_.isZero())
        d = rolling_shutter_.inversePoseForRow(calibration_.height, q[1]).transformPoint(d);
    return d;
}

vector3<double> CameraTransform::unproject(const vector2<double>& pixel) const {
    return transformWithDivide(transform_, unprojectToCamera(pixel));
}

void CameraTransform::unprojectRay(const vector2<double>& pixel,
                                   vector3<double>& origin,
                                   vector3<double>& point) const {
    const vector2<double> q = toCalibrationPixel(pixel);
    vector3<double> d = calibration_.unproject(q);
    vector3<double> o;
    if (!rolling_shutter_.isZero()) {
        const matrix4x4<double> inv = rolling_shutter_.inversePoseForRow(calibration_.height, q[1]);
        d = inv.transformPoint(d);
        o = inv.transformPoint(o);
    }
    origin = transformWithDivide(transform_, o);
    point = transformWithDivide(transform_, d);
}

vector2<double> CameraTransform::undistortPixel(const vector2<double>& pixel) const {
    const Calibration& c = calibration_;
    vector2<double> q = pixel;
    if (!rolling_shutter_.isZero()) {
        vector3<double> d = c.unproject(q);
        d = rolling_shutter_.inversePoseForRow(c.height, q[1]).transformPoint(d);
        q = c.project(d);
    }
    if (c.type >= 1 && c.type <= 3) return withoutBrown(c, q);
    return q;
}

bool CameraTransform::frustumPlanes(vector4<double> planes[5]) const {
    const Calibration& c = calibration_;
    const double xmin = region_[0], ymin = region_[1], xmax = region_[2], ymax = region_[3];
    const double xm = 0.5 * (xmin + xmax), ym = 0.5 * (ymin + ymax);
    const vector2<double> boundary[8] = {{xmin, ymin},
                                         {xmin, ymax},
                                         {xmax, ymin},
                                         {xmax, ymax},
                                         {xmin, ym},
                                         {xmax, ym},
                                         {xm, ymin},
                                         {xm, ymax}};
    double x0 = DBL_MAX, y0 = DBL_MAX, x1 = -DBL_MAX, y1 = -DBL_MAX;
    for (const auto& b : boundary) {
        const vector2<double> p = c.type >= 1 && c.type <= 3 ? withoutBrown(c, b) : b;
        x0 = std::min(x0, p[0]);
        y0 = std::min(y0, p[1]);
        x1 = std::max(x1, p[0]);
        y1 = std::max(y1, p[1]);
    }
    matrix3x3<double> k_inverse = matrix3x3<double>::identityMatrix();
    if (isFramed(c.type)) {
        const matrix3x3<double> k(c.f + c.b1,
                                  c.b2,
                                  0.5 * static_cast<double>(c.width) + c.cx,
                                  0,
                                  c.f,
                                  0.5 * static_cast<double>(c.height) + c.cy,
                                  0,
                                  0,
                                  1);
        k.inverse(k_inverse);
    }
    const vector3<double> corners[4] = {k_inverse * vector3<double>(x0, y0, 1),
                                        k_inverse * vector3<double>(x1, y0, 1),
                                        k_inverse * vector3<double>(x1, y1, 1),
                                        k_inverse * vector3<double>(x0, y1, 1)};
    for (int i = 0; i < 4; ++i) {
        const vector3<double> n = corners[i].cross(corners[(i + 1) % 4]).normalized();
        planes[i] = {n[0], n[1], n[2], 0};
    }
    planes[4] = {0, 0, 1, 0};
    return true;
}

namespace {

vector4<double> asHomogeneous(const vector3<double>& p) {
    return {p[0], p[1], p[2], 1.0};
}

// Camera-frame point for the frustum test: homogeneous points go through the inverse as they
// are; 3D points with w = 1, and through a homogeneous divide for the fisheye direction.
vector3<double> cameraPoint(const matrix4x4<double>& inv, const vector3<double>& p, bool divide) {
    return divide ? inv.transformPoint(p) : firstThreeRows(inv, asHomogeneous(p));
}
vector3<double> cameraPoint(const matrix4x4<double>& inv, const vector4<double>& p, bool) {
    return firstThreeRows(inv, p);
}

}  // namespace

template <class Point>
bool CameraTransform::intersectsFrustumImpl(const Point* points, std::size_t count) const {
    const int type = calibration_.type;
    if (!isFramed(type)) return true;
    if (count == 0) return false;
    vector4<double> planes[5];
    frustumPlanes(planes);
    const bool fisheye = type == kCameraFisheye;
    for (int k = 0; k < 5; ++k) {
        const vector4<double>& pl = planes[k];
        bool inside = false;
        for (std::size_t i = 0; i < count && !inside; ++i) {
            vector3<double> c = cameraPoint(inverse_transform_, points[i], fisheye);
            if (fisheye) {
                c = c.normalized();
                const double theta = std::acos(std::max(-1.0, std::min(1.0, c[2])));
                const double rho = std::sqrt(c[0] * c[0] + c[1] * c[1]);
                if (k < 4 && theta > 0 && rho > 0)
                    c = {c[0] * theta / rho, c[1] * theta / rho, 1.0};
            }
            inside = pl[0] * c[0] + pl[1] * c[1] + pl[2] * c[2] + pl[3] > 0;
        }
        if (!inside) return false;
    }
    return true;
}

bool CameraTransform::intersectsFrustum(const vector3<double>* points, std::size_t count) const {
    return intersectsFrustumImpl(points, count);
}

bool CameraTransform::intersectsFrustum(const vector4<double>* points, std::size_t count) const {
    return intersectsFrustumImpl(points, count);
}

bool CameraTransform::intersectsRegion(const oriented_bbox3<double>& region) const {
    vector3<double> corners[8];
    regionCorners(region, corners);
    return intersectsFrustum(corners, 8);
}

bool CameraTransform::isInImage(const vector4<double>& p) const {
    const vector3<double> c = firstThreeRows(inverse_transform_, p);
    // Every frame and fisheye code rejects points behind or at the centre: their projections
    // divide by Z and would mirror such points into the image.
    if (isFramed(calibration_.type)) {
        if (!(c[2] > 0)) return false;
        if (p.dot(p) * kMinSquaredDistance > c.squaredNorm()) return false;
    }
    const vector2<double> uv = calibration_.project(c);
    return region_[0] <= uv[0] && uv[0] <= region_[2] && region_[1] <= uv[1] && uv[1] <= region_[3];
}

bool CameraTransform::isInImage(const vector3<double>& p) const {
    return isInImage(vector4<double>(p[0], p[1], p[2], 1.0));
}

void regionCorners(const oriented_bbox3<double>& region, vector3<double> corners[8]) {
    const vector3<double>& size = region.size;
    for (int i = 0; i < 8; ++i) {
        const vector3<double> local((i & 1) ? -0.5 * size[0] : 0.5 * size[0],
                                    (i & 2) ? -0.5 * size[1] : 0.5 * size[1],
                                    (i & 4) ? -0.5 * size[2] : 0.5 * size[2]);
        corners[i] = region.center + region.rotation * local;
    }
}

}  // namespace quarvel
