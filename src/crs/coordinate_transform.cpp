#include "crs/coordinate_transform.h"

#include <cmath>

namespace quarvel {

namespace {

matrix4x4<double> inverseOf(const matrix4x4<double>& m) {
    matrix4x4<double> inv;
    m.inverse(inv);
    return inv;
}

matrix3x3<double> block(const matrix4x4<double>& m) {
    matrix3x3<double> r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r(i, j) = m(i, j);
    return r;
}

// Columns scaled to unit length; a zero column stays zero.
matrix3x3<double> normalizedColumns(matrix3x3<double> a) {
    for (int j = 0; j < 3; ++j) {
        const double len = std::sqrt(a(0, j) * a(0, j) + a(1, j) * a(1, j) + a(2, j) * a(2, j));
        if (len == 0) continue;
        for (int i = 0; i < 3; ++i) a(i, j) /= len;
    }
    return a;
}

const vector3<double> kOrigin(0, 0, 0);

}  // namespace

CoordinateTransform::CoordinateTransform(const matrix4x4<double>& input,
                                         const CoordinateSystem& crs,
                                         const matrix4x4<double>& output) {
    set(input, OrthoProjection(crs, matrix4x4<double>::identityMatrix()), output);
}

CoordinateTransform::CoordinateTransform(const matrix4x4<double>& chunk_matrix,
                                         const CoordinateSystem& source,
                                         const CoordinateSystem& target,
                                         const matrix4x4<double>& output) {
    init(chunk_matrix, source, target, output);
}

CoordinateTransform::CoordinateTransform(const matrix4x4<double>& chunk_matrix,
                                         const CoordinateSystem& source,
                                         const OrthoProjection& target,
                                         const matrix4x4<double>& output) {
    init(chunk_matrix, source, target, output);
}

void CoordinateTransform::set(const matrix4x4<double>& matrix) {
    input_ = matrix;
    output_ = matrix4x4<double>::identityMatrix();
    has_projection_ = false;
}

void CoordinateTransform::set(const matrix4x4<double>& input,
                              const OrthoProjection& projection,
                              const matrix4x4<double>& output) {
    input_ = input;
    projection_ = projection;
    output_ = output;
    has_projection_ = true;
}

void CoordinateTransform::init(const matrix4x4<double>& chunk_matrix,
                               const CoordinateSystem& source,
                               const CoordinateSystem& target,
                               const matrix4x4<double>& output) {
    // Everything that can throw comes before the first member is written.
    const matrix4x4<double> d = CoordinateSystem::datumTransformation(source, target);
    const matrix4x4<double> to_geocentric =
        d * inverseOf(source.projectMatrix(kOrigin)) * chunk_matrix;
    const OrthoProjection projection(target, matrix4x4<double>::identityMatrix());
    if (target.isGeographic() || target.isProjected()) {
        set(to_geocentric, projection, output);
        return;
    }
    const matrix4x4<double> plain = output * target.projectMatrix(kOrigin) * to_geocentric;
    set(plain);
    projection_ = projection;
}

void CoordinateTransform::init(const matrix4x4<double>& chunk_matrix,
                               const CoordinateSystem& source,
                               const OrthoProjection& target,
                               const matrix4x4<double>& output) {
    const CoordinateSystem& t = target.crs;
    const matrix4x4<double> d = CoordinateSystem::datumTransformation(source, t);
    const matrix4x4<double> to_geocentric =
        d * inverseOf(source.projectMatrix(kOrigin)) * chunk_matrix;
    if (!t.isGeographic() && !t.isProjected() && target.type == OrthoProjection::Planar) {
        const matrix4x4<double> plain =
            output * target.matrix * t.projectMatrix(kOrigin) * to_geocentric;
        set(plain);
        projection_ = target;
        return;
    }
    set(to_geocentric, target, output);
}

void CoordinateTransform::prependMatrix(const matrix4x4<double>& m) {
    input_ = input_ * m;
}

void CoordinateTransform::appendMatrix(const matrix4x4<double>& m) {
    if (has_projection_)
        output_ = m * output_;
    else
        input_ = m * input_;
}

vector3<double> CoordinateTransform::transform(const vector3<double>& p) const {
    if (!has_projection_) return input_.transformPoint(p);
    return output_.transformPoint(projection_.project(input_.transformPoint(p)));
}

vector3<double> CoordinateTransform::inverseTransform(const vector3<double>& q) const {
    if (!has_projection_) return inverseOf(input_).transformPoint(q);
    const vector3<double> g = projection_.unproject(inverseOf(output_).transformPoint(q));
    return inverseOf(input_).transformPoint(g);
}

bbox3<double> CoordinateTransform::projectedBox(const oriented_bbox3<double>& geocentric) const {
    const bbox3<double> box = projection_.boundingBox(geocentric);
    // A region of no size has no projected box; the output matrix is not applied to it.
    if (box.isEmpty()) return box;
    bbox3<double> out;
    for (int i = 0; i < 8; ++i)
        out.add(output_.transformPoint({i & 1 ? box.max.x() : box.min.x(),
                                        i & 2 ? box.max.y() : box.min.y(),
                                        i & 4 ? box.max.z() : box.min.z()}));
    return out;
}

bbox3<double> CoordinateTransform::transformBox(const bbox3<double>& box) const {
    if (box.isEmpty()) return bbox3<double>();
    if (!has_projection_) {
        bbox3<double> out;
        for (int i = 0; i < 8; ++i)
            out.add(transform({i & 1 ? box.max.x() : box.min.x(),
                               i & 2 ? box.max.y() : box.min.y(),
                               i & 4 ? box.max.z() : box.min.z()}));
        return out;
    }
    oriented_bbox3<double> g;
    g.center = input_.transformPoint((box.min + box.max) * 0.5);
    g.rotation = normalizedColumns(block(input_));
    g.size = (box.max - box.min) * similarityScale(input_);
    return projectedBox(g);
}

bbox3<double> CoordinateTransform::transformRegion(const oriented_bbox3<double>& region) const {
    if (region.size.x() == 0 && region.size.y() == 0 && region.size.z() == 0)
        return bbox3<double>();
    if (!has_projection_) {
        bbox3<double> out;
        for (int i = 0; i < 8; ++i) {
            const vector3<double> half((i & 1 ? 0.5 : -0.5) * region.size.x(),
                                       (i & 2 ? 0.5 : -0.5) * region.size.y(),
                                       (i & 4 ? 0.5 : -0.5) * region.size.z());
            out.add(transform(region.center + region.rotation * half));
        }
        return out;
    }
    oriented_bbox3<double> g;
    g.center = input_.transformPoint(region.center);
    g.rotation = normalizedColumns(block(input_)) * region.rotation;
    g.size = region.size * similarityScale(input_);
    return projectedBox(g);
}

oriented_bbox3<double> CoordinateTransform::inverseTransformBox(const bbox3<double>& box) const {
    oriented_bbox3<double> r;
    if (box.isEmpty()) return r;
    const vector3<double> c = (box.min + box.max) * 0.5;
    const matrix4x4<double> a = inverseOf(matrixAt(inverseTransform(c)));
    r.rotation = normalizedColumns(block(a));
    r.center = a.transformPoint(c);
    const vector3<double> v = block(a) * (box.max - box.min);
    for (int i = 0; i < 3; ++i)
        r.size[i] = r.rotation(0, i) * v[0] + r.rotation(1, i) * v[1] + r.rotation(2, i) * v[2];
    return r;
}

matrix3x3<double> CoordinateTransform::rotationAt(const vector3<double>& p) const {
    if (!has_projection_) return normalizedColumns(block(input_));
    const matrix4x4<double> frame = projection_.crs.localFrame(input_.transformPoint(p), true);
    return normalizedColumns(block(output_ * frame * input_));
}

matrix4x4<double> CoordinateTransform::matrixAt(const vector3<double>& p) const {
    if (!has_projection_) return input_;
    return output_ * projection_.crs.projectMatrix(input_.transformPoint(p)) * input_;
}

GLViewpoint CoordinateTransform::transformViewpoint(const GLViewpoint& viewpoint) const {
    if (!has_projection_) return viewpoint.inverseTransform(inverseOf(input_));
    GLViewpoint out = viewpoint;
    out.rotation = rotationAt(viewpoint.position) * viewpoint.rotation;
    out.position = transform(viewpoint.position);
    out.scale = viewpoint.scale * similarityScale(output_ * input_);
    return out;
}

}  // namespace quarvel
