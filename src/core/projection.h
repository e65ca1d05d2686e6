#pragma once

// Camera projection matrices P = K [R | -R O] (K upper-triangular calibration, R rotation,
// O centre): building and splitting them, moving camera sets into the first camera's
// frame, and refining calibrated camera pairs and triples together with their
// triangulated points. Image points are in pixels; masks hold one byte per
// correspondence (non-zero = used / inlier). Nothing here keeps state or throws.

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

// Bundle adjustment of the second camera's pose (rotation vector and centre) and of the
// points triangulated from the used correspondences, with both calibrations fixed. Both
// cameras come back in the first camera's frame. Always true.
bool refineCameraPair(matrix3x4<double>& p1,
                      matrix3x4<double>& p2,
                      const vector2<double>* x1,
                      const vector2<double>* x2,
                      int n,
                      const unsigned char* mask,
                      double tolerance,
                      int max_iterations);

// The same for three cameras: the poses of the second and third are refined.
bool refineCameraTriple(matrix3x4<double>& p1,
                        matrix3x4<double>& p2,
                        matrix3x4<double>& p3,
                        const vector2<double>* x1,
                        const vector2<double>* x2,
                        const vector2<double>* x3,
                        int n,
                        const unsigned char* mask,
                        double tolerance,
                        int max_iterations);

// Re-scores correspondences against the epipolar geometry of two known cameras; returns
// how many mask entries changed.
int fundamentalInliersFromCameras(const matrix3x4<double>& p1,
                                  const matrix3x4<double>& p2,
                                  const vector2<double>* x1,
                                  const vector2<double>* x2,
                                  int n,
                                  unsigned char* mask,
                                  double threshold);

// Re-scores point triples against three known cameras; returns how many mask entries
// changed.
int trifocalInliersFromCameras(const matrix3x4<double>& p1,
                               const matrix3x4<double>& p2,
                               const matrix3x4<double>& p3,
                               const vector2<double>* x1,
                               const vector2<double>* x2,
                               const vector2<double>* x3,
                               int n,
                               unsigned char* mask,
                               double threshold);

}  // namespace quarvel
