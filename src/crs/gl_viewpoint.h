#pragma once

#include "core/matrix.h"
#include "core/vector.h"

namespace quarvel {

// The viewpoint of the 3D view: where the eye is, how it is turned and how large one view unit is.
// It is a plain value of the scene-rendering layer; it lives here because coordinate transforms
// carry viewpoints between chunk and output coordinates and sit below rendering.
struct GLViewpoint {
    vector3<double> position = vector3<double>(0, 0, 0);
    matrix3x3<double> rotation = matrix3x3<double>::identityMatrix();
    double scale = 1.0;
    int width = 0;  // view size in pixels, copied unchanged by the transforms
    int height = 0;
    double view_angle = 30.0;  // degrees, copied unchanged by the transforms

    // The viewpoint mapped by the inverse of m: position through m⁻¹ with the homogeneous divide,
    // rotation turned by the unit-column 3x3 block of m⁻¹, scale divided by similarityScale(m).
    // A singular m gives the zero inverse, as everywhere else in the transforms.
    GLViewpoint inverseTransform(const matrix4x4<double>& m) const;
};

// The scale of a similarity [sR | t]: the square root of one third of the sum of the squares of
// the nine entries of its 3x3 block (exactly s for a similarity).
double similarityScale(const matrix4x4<double>& m);

}  // namespace quarvel
