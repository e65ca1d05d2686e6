#pragma once

// Camera projection matrices P = K [R | -R O] (K upper-triangular calibration, R rotation,
// O centre): building and splitting them and moving camera sets into the first camera's
// frame. Nothing here keeps state or throws.

#include "core/matrix.h"

namespace quarvel {

// P = K [R | -R O].
void composeProjection(matrix3x4<double>& p,
                       const matrix3x3<double>& k,
                       const matrix3x3<double>& r,
                       const vector3<double>& o);

// O = -M^-1 p4; a singular left block gives (0, 0, 0).
vector3<double> projectionCentre(const matrix3x4<double>& p);

// Rebuilds P with its calibration divided by k22 (left as it is when k22 is 0).
void normalizeProjection(matrix3x4<double>& p);

// Moves the cameras into the first camera's frame: P1 becomes K1 [I | 0], Pi becomes
// Ki [Ri R1^T | -Ri R1^T R1 (Oi - O1)]. The scale of the scene is kept.
void alignToFirstCamera(matrix3x4<double>& p1, matrix3x4<double>& p2);
void alignToFirstCamera(matrix3x4<double>& p1, matrix3x4<double>& p2, matrix3x4<double>& p3);

}  // namespace quarvel
