#include "crs/ortho_projection.h"

#include <cmath>

namespace quarvel {

namespace {

matrix4x4<double> inverseOf(const matrix4x4<double>& m) {
    matrix4x4<double> inv;
    m.inverse(inv);
    return inv;
}

}  // namespace

vector3<double> OrthoProjection::applyCylinder(const vector3<double>& p) const {
    if (type != Cylindrical) return p;
    return {std::atan2(p.y(), p.x()) * radius, p.z(), std::hypot(p.x(), p.y()) - radius};
}

vector3<double> OrthoProjection::invertCylinder(const vector3<double>& q) const {
    if (type != Cylindrical) return q;
    const double a = q.x() / radius;
    return {std::cos(a) * (radius + q.z()), std::sin(a) * (radius + q.z()), q.y()};
}

vector3<double> OrthoProjection::project(const vector3<double>& geocentric) const {
    return applyCylinder(matrix.transformPoint(crs.project(geocentric)));
}

vector3<double> OrthoProjection::unproject(const vector3<double>& q) const {
    return crs.unproject(inverseOf(matrix).transformPoint(invertCylinder(q)));
}

vector3<double> OrthoProjection::project(const vector3<double>& point,
                                         const CoordinateSystem& system) const {
    return applyCylinder(matrix.transformPoint(CoordinateSystem::transform(point, system, crs)));
}

vector2<double> OrthoProjection::projectXY(const vector3<double>& point,
                                           const CoordinateSystem& system) const {
    const vector3<double> q = project(point, system);
    return {q.x(), q.y()};
}

vector3<double> OrthoProjection::unproject(const vector3<double>& q,
                                           const CoordinateSystem& system) const {
    return CoordinateSystem::transform(
        inverseOf(matrix).transformPoint(invertCylinder(q)), crs, system);
}

bbox3<double> OrthoProjection::boundingBox(const oriented_bbox3<double>& region) const {
    bbox3<double> box;
    if (region.size.x() == 0 && region.size.y() == 0 && region.size.z() == 0) return box;
    for (int i = 0; i < 8; ++i) {
        const vector3<double> half((i & 1 ? 0.5 : -0.5) * region.size.x(),
                                   (i & 2 ? 0.5 : -0.5) * region.size.y(),
                                   (i & 4 ? 0.5 : -0.5) * region.size.z());
        box.add(project(region.center + region.rotation * half));
    }
    if (type == Cylindrical) {
        box.min.x() = -M_PI * radius;
        box.max.x() = M_PI * radius;
    }
    return box;
}

std::pair<double, double> OrthoProjection::metersPerUnit(const vector2<double>& point) const {
    return crs.metersPerUnit(point);
}

std::pair<double, double> OrthoProjection::metersPerUnit(const vector3<double>& geocentric) const {
    return crs.metersPerUnitGeocentric(geocentric);
}

std::pair<double, double> OrthoProjection::metersPerUnitAt(const vector3<double>& q) const {
    return crs.metersPerUnitGeocentric(crs.unproject(inverseOf(matrix).transformPoint(q)));
}

vector3<double> OrthoProjection::transform(const vector3<double>& p,
                                           const OrthoProjection& source,
                                           const OrthoProjection& target) {
    const vector3<double> s = inverseOf(source.matrix).transformPoint(source.invertCylinder(p));
    const vector3<double> t = CoordinateSystem::transform(s, source.crs, target.crs);
    return target.applyCylinder(target.matrix.transformPoint(t));
}

vector2<double> OrthoProjection::transformXY(const vector2<double>& p,
                                             const OrthoProjection& source,
                                             const OrthoProjection& target) {
    if (source == target) return p;
    const vector3<double> q = transform({p.x(), p.y(), 0}, source, target);
    return {q.x(), q.y()};
}

std::vector<vector3<double>> OrthoProjection::transformPoints(
    const std::vector<vector3<double>>& points,
    const OrthoProjection& source,
    const OrthoProjection& target) {
    std::vector<vector3<double>> out;
    out.reserve(points.size());
    for (const auto& p : points) out.push_back(transform(p, source, target));
    return out;
}

std::vector<vector2<double>> OrthoProjection::transformPointsXY(
    const std::vector<vector2<double>>& points,
    const OrthoProjection& source,
    const OrthoProjection& target) {
    std::vector<vector2<double>> out;
    out.reserve(points.size());
    for (const auto& p : points) out.push_back(transformXY(p, source, target));
    return out;
}

bbox3<double> OrthoProjection::transformBox(const bbox3<double>& box,
                                            const OrthoProjection& source,
                                            const OrthoProjection& target) {
    bbox3<double> out;
    for (int i = 0; i < 8; ++i) {
        const vector3<double> c(i & 1 ? box.max.x() : box.min.x(),
                                i & 2 ? box.max.y() : box.min.y(),
                                i & 4 ? box.max.z() : box.min.z());
        out.add(transform(c, source, target));
    }
    return out;
}

bbox2<double> OrthoProjection::transformBoxXY(const bbox2<double>& box,
                                              const OrthoProjection& source,
                                              const OrthoProjection& target) {
    bbox2<double> out;
    for (int i = 0; i < 4; ++i) {
        const vector2<double> c(i & 1 ? box.max.x() : box.min.x(),
                                i & 2 ? box.max.y() : box.min.y());
        out.add(transformXY(c, source, target));
    }
    return out;
}

matrix4x4<double> OrthoProjection::matrixAt(const vector3<double>& p,
                                            const OrthoProjection& source,
                                            const OrthoProjection& target) {
    const matrix4x4<double> source_inverse = inverseOf(source.matrix);
    const vector3<double> l = source_inverse.transformPoint(p);
    const matrix4x4<double> lin = CoordinateSystem::transformMatrix(l, source.crs, target.crs);
    return target.matrix * lin * source_inverse;
}

matrix4x4<double> OrthoProjection::matrixAtTarget(const OrthoProjection& source,
                                                  const OrthoProjection& target,
                                                  const vector3<double>& q) {
    const vector3<double> l = inverseOf(target.matrix).transformPoint(q);
    const matrix4x4<double> lin =
        CoordinateSystem::transformMatrixAtTarget(source.crs, target.crs, l);
    return target.matrix * lin * inverseOf(source.matrix);
}

bool OrthoProjection::isCompatible(const OrthoProjection& a, const OrthoProjection& b) {
    if (a == b) return true;
    const matrix4x4<double> identity = matrix4x4<double>::identityMatrix();
    if (a.matrix != identity || b.matrix != identity) return false;
    return CoordinateSystem::canTransform(a.crs, b.crs);
}

}  // namespace quarvel
