#pragma once

// Routines that start from a trifocal tensor (27 doubles, see core/trifocal.h): its
// maximum-likelihood refinement from point triplets and the metric camera triple it
// implies once the three calibrations are known. Neither keeps state nor throws.

#include "core/matrix.h"

namespace quarvel {

// Bundle adjustment of the projective triple [I | 0], P2, P3 (24 parameters) and the
// triangulated points (x, y, rho) of the masked triplets with the sparse
// Levenberg-Marquardt solver; the tensor is rebuilt from the refined cameras. Always true.
bool refineTrifocalGoldStandard(double* t,
                                const vector2<double>* x1,
                                const vector2<double>* x2,
                                const vector2<double>* x3,
                                int n,
                                const unsigned char* mask,
                                double tolerance,
                                int max_iterations);

// Metric cameras P1 = K1 [I | 0], P2 (unit baseline, chosen by the points of the first
// two views lying in front) and P3 = K3 [R | -R O] consistent with the tensor. The
// third-view points are not needed: the third camera follows from the tensor's epipolar
// geometry. Always true.
bool metricCamerasFromTrifocal(const double* t,
                               matrix3x4<double>& p1,
                               matrix3x4<double>& p2,
                               matrix3x4<double>& p3,
                               const matrix3x3<double>& k1,
                               const matrix3x3<double>& k2,
                               const matrix3x3<double>& k3,
                               const vector2<double>* x1,
                               const vector2<double>* x2,
                               const vector2<double>* x3,
                               int n,
                               const unsigned char* mask);

}  // namespace quarvel
