#pragma once

#include "core/matrix.h"
#include "core/vector.h"

#include <cstddef>

namespace quarvel {

// Triangulation of a 3D point from 3x4 cameras. Results are homogeneous points (four doubles,
// X1..X4; the Euclidean point is X / X4). The routines never fail: degenerate views give whatever
// unit vector the decomposition yields, so X4 may be 0 and callers dividing by it must expect
// non-finite coordinates. Re-entrant.

// Linear least squares over any number of views, homogeneous image points (x, y, w); unit result.
bool triangulatePoint(double* x,
                      const matrix3x4<double>* cameras,
                      const vector3<double>* points,
                      std::size_t n);
bool triangulatePointEuclidean(double* x,
                               const matrix3x4<double>* cameras,
                               const vector2<double>* points,
                               std::size_t n);
bool triangulatePair(double* x,
                     const matrix3x4<double>& p1,
                     const matrix3x4<double>& p2,
                     const vector2<double>& x1,
                     const vector2<double>& x2);
bool triangulatePairHomogeneous(double* x,
                                const matrix3x4<double>& p1,
                                const matrix3x4<double>& p2,
                                const vector3<double>& x1,
                                const vector3<double>& x2);
bool triangulateTriple(double* x,
                       const matrix3x4<double>& p1,
                       const matrix3x4<double>& p2,
                       const matrix3x4<double>& p3,
                       const vector2<double>& x1,
                       const vector2<double>& x2,
                       const vector2<double>& x3);
// X3 fixed to 1 (projective reconstructions with the first camera [I | 0]); parallel equations
// give (0, 0, 1, 0).
bool triangulatePairUnitZ(double* x,
                          const matrix3x4<double>& p1,
                          const matrix3x4<double>& p2,
                          const vector2<double>& x1,
                          const vector2<double>& x2);
bool triangulateTripleUnitZ(double* x,
                            const matrix3x4<double>& p1,
                            const matrix3x4<double>& p2,
                            const matrix3x4<double>& p3,
                            const vector2<double>& x1,
                            const vector2<double>& x2,
                            const vector2<double>& x3);
// Minimal squared image distance under the epipolar constraint (polynomial method), then the
// linear triangulation of the corrected points.
bool triangulatePairOptimal(double* x,
                            const matrix3x4<double>& p1,
                            const matrix3x4<double>& p2,
                            const vector2<double>& x1,
                            const vector2<double>& x2);
// In [0, 1]: near 0 when the cameras fix the point poorly along some direction. 0 below two views.
double triangulationConditioning(const double* x, const matrix3x4<double>* cameras, std::size_t n);

// Levenberg-Marquardt refinement of a homogeneous point against measured image points; true when
// the solver succeeded. Uses solverVerbosity().
bool refinePoint(double* x,
                 const matrix3x4<double>* cameras,
                 const vector2<double>* points,
                 std::size_t n,
                 int max_iterations,
                 double tolerance);
bool refinePointTwoViews(double* x,
                         const matrix3x4<double>& p1,
                         const matrix3x4<double>& p2,
                         const vector2<double>& x1,
                         const vector2<double>& x2,
                         int max_iterations,
                         double tolerance);
bool refinePointThreeViews(double* x,
                           const matrix3x4<double>& p1,
                           const matrix3x4<double>& p2,
                           const matrix3x4<double>& p3,
                           const vector2<double>& x1,
                           const vector2<double>& x2,
                           const vector2<double>& x3,
                           int max_iterations,
                           double tolerance);

}  // namespace quarvel
