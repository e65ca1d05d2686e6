#pragma once

#include "core/matrix.h"
#include "core/vector.h"

#include <cstddef>

namespace quarvel {

// Conversions between a fundamental matrix and camera pairs. F is nine doubles, row-major, with
// x2ᵀ F x1 = 0 for homogeneous points x1 of the first image and x2 of the second. Cameras are
// 3x4 projections. Pure functions; none throws.

// F of two known cameras, not normalised; swapping the cameras gives Fᵀ.
void fundamentalFromCameras(double* f, const matrix3x4<double>& p1, const matrix3x4<double>& p2);
// Unit epipoles with F e1 = 0 and e2ᵀ F = 0, signs as the decomposition gives them.
void epipolesOf(const double* f, vector3<double>& e1, vector3<double>& e2);
// The projective pair [I | 0], [[e2]x F | e2].
void canonicalCameras(const double* f, matrix3x4<double>& p1, matrix3x4<double>& p2);
// The calibrated pair K1 [I | 0], K2 [R | t] (unit t) from F and both calibrations: of the four
// decompositions of the essential matrix, the one that puts the most masked pairs in front of
// both cameras (ties to the earlier). Points are Euclidean image points; mask may be null.
bool camerasFromFundamental(const double* f,
                            matrix3x4<double>& p1,
                            matrix3x4<double>& p2,
                            const matrix3x3<double>& k1,
                            const matrix3x3<double>& k2,
                            const vector2<double>* x1,
                            const vector2<double>* x2,
                            std::size_t n,
                            const unsigned char* mask);
// Both focal lengths from F alone, for square pixels, no skew and principal points at the image
// origin (shift coordinates first). False, outputs untouched, when a squared focal length comes
// out negative or an epipole lies at infinity or at the origin (no focal length follows then).
bool focalLengthsFromFundamental(const double* f, double& f1, double& f2);

}  // namespace quarvel
