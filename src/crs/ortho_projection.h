#pragma once

#include "core/bbox.h"
#include "core/matrix.h"
#include "core/vector.h"
#include "crs/coordinate_system.h"

#include <utility>
#include <vector>

namespace quarvel {

// The projection of an elevation model or orthomosaic: a coordinate system, a 4x4 matrix applied
// after its projection, and a surface type (planar, or a cylinder around the matrix frame's z
// axis). A plain value; nothing is cached, so any thread may use its own copy or share a const
// one. Exceptions of the coordinate conversions (vertical datums) pass through.
class OrthoProjection {
public:
    enum Type { Planar = 0, Cylindrical = 1 };

    OrthoProjection() = default;
    OrthoProjection(const CoordinateSystem& crs, const matrix4x4<double>& matrix)
        : crs(crs), matrix(matrix) {}

    vector3<double> applyCylinder(const vector3<double>& p) const;
    vector3<double> invertCylinder(const vector3<double>& q) const;

    vector3<double> project(const vector3<double>& geocentric) const;
    vector3<double> unproject(const vector3<double>& q) const;
    vector3<double> project(const vector3<double>& point, const CoordinateSystem& system) const;
    vector2<double> projectXY(const vector3<double>& point, const CoordinateSystem& system) const;
    vector3<double> unproject(const vector3<double>& q, const CoordinateSystem& system) const;

    // The box of a geocentric region in projection coordinates; empty for a region of no size.
    bbox3<double> boundingBox(const oriented_bbox3<double>& region) const;

    std::pair<double, double> metersPerUnit(const vector2<double>& point) const;
    std::pair<double, double> metersPerUnit(const vector3<double>& geocentric) const;
    std::pair<double, double> metersPerUnitAt(const vector3<double>& q) const;

    static vector3<double> transform(const vector3<double>& p,
                                     const OrthoProjection& source,
                                     const OrthoProjection& target);
    static vector2<double> transformXY(const vector2<double>& p,
                                       const OrthoProjection& source,
                                       const OrthoProjection& target);
    static std::vector<vector3<double>> transformPoints(const std::vector<vector3<double>>& points,
                                                        const OrthoProjection& source,
                                                        const OrthoProjection& target);
    static std::vector<vector2<double>> transformPointsXY(
        const std::vector<vector2<double>>& points,
        const OrthoProjection& source,
        const OrthoProjection& target);
    static bbox3<double> transformBox(const bbox3<double>& box,
                                      const OrthoProjection& source,
                                      const OrthoProjection& target);
    static bbox2<double> transformBoxXY(const bbox2<double>& box,
                                        const OrthoProjection& source,
                                        const OrthoProjection& target);
    // Source projection coordinates to target ones, linearised at a point of the source (of the
    // target for matrixAtTarget). The cylindrical mapping takes no part.
    static matrix4x4<double> matrixAt(const vector3<double>& p,
                                      const OrthoProjection& source,
                                      const OrthoProjection& target);
    static matrix4x4<double> matrixAtTarget(const OrthoProjection& source,
                                            const OrthoProjection& target,
                                            const vector3<double>& q);
    // Whether data of one projection can be shown in the other.
    static bool isCompatible(const OrthoProjection& a, const OrthoProjection& b);

    // Equal systems and equal matrices; type and radius take no part.
    bool operator==(const OrthoProjection& other) const {
        return crs == other.crs && matrix == other.matrix;
    }
    bool operator!=(const OrthoProjection& other) const { return !(*this == other); }

    CoordinateSystem crs;
    matrix4x4<double> matrix = matrix4x4<double>::identityMatrix();
    int type = Planar;
    double radius = 1;  // of the cylinder, in units of the matrix's output
};

}  // namespace quarvel
