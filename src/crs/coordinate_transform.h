#pragma once

#include "core/bbox.h"
#include "core/matrix.h"
#include "core/vector.h"
#include "crs/coordinate_system.h"
#include "crs/gl_viewpoint.h"
#include "crs/ortho_projection.h"

namespace quarvel {

// Carries geometry from chunk coordinates into the output coordinates of one operation: an input
// matrix (chunk to geocentric metres on the target's datum, or straight to the output when no
// projection stage is used), an optional projection stage and an output matrix applied last.
// Built once per operation, then applied to every point; a plain value without caches, so const
// use from several threads is safe.
class CoordinateTransform {
public:
    CoordinateTransform() = default;
    explicit CoordinateTransform(const matrix4x4<double>& matrix) { set(matrix); }
    CoordinateTransform(const matrix4x4<double>& input,
                        const CoordinateSystem& crs,
                        const matrix4x4<double>& output);
    // Throw std::runtime_error "Unsupported datum transformation" when the datums differ and one
    // side has no shift to WGS 84.
    CoordinateTransform(const matrix4x4<double>& chunk_matrix,
                        const CoordinateSystem& source,
                        const CoordinateSystem& target,
                        const matrix4x4<double>& output);
    CoordinateTransform(const matrix4x4<double>& chunk_matrix,
                        const CoordinateSystem& source,
                        const OrthoProjection& target,
                        const matrix4x4<double>& output);

    // Matrix only: output matrix identity, projection stage unused (its record is kept).
    void set(const matrix4x4<double>& matrix);
    void set(const matrix4x4<double>& input,
             const OrthoProjection& projection,
             const matrix4x4<double>& output);
    void init(const matrix4x4<double>& chunk_matrix,
              const CoordinateSystem& source,
              const CoordinateSystem& target,
              const matrix4x4<double>& output);
    void init(const matrix4x4<double>& chunk_matrix,
              const CoordinateSystem& source,
              const OrthoProjection& target,
              const matrix4x4<double>& output);
    void prependMatrix(const matrix4x4<double>& m);
    void appendMatrix(const matrix4x4<double>& m);

    bool hasProjection() const { return has_projection_; }
    const matrix4x4<double>& inputMatrix() const { return input_; }
    const matrix4x4<double>& outputMatrix() const { return output_; }
    const OrthoProjection& projection() const { return projection_; }
    const CoordinateSystem& crs() const { return projection_.crs; }

    vector3<double> transform(const vector3<double>& p) const;
    vector3<double> inverseTransform(const vector3<double>& q) const;
    bbox3<double> transformBox(const bbox3<double>& box) const;
    bbox3<double> transformRegion(const oriented_bbox3<double>& region) const;
    oriented_bbox3<double> inverseTransformBox(const bbox3<double>& box) const;
    matrix3x3<double> rotationAt(const vector3<double>& p) const;
    matrix4x4<double> matrixAt(const vector3<double>& p) const;
    // A 3D view's viewpoint carried into output coordinates; view size and angle are kept.
    GLViewpoint transformViewpoint(const GLViewpoint& viewpoint) const;

private:
    bbox3<double> projectedBox(const oriented_bbox3<double>& geocentric) const;

    matrix4x4<double> input_ = matrix4x4<double>::identityMatrix();
    OrthoProjection projection_;
    matrix4x4<double> output_ = matrix4x4<double>::identityMatrix();
    bool has_projection_ = false;
};

}  // namespace quarvel
