#pragma once

// Refinement of calibrated camera pairs and triples together with their triangulated
// points, and the re-scoring of correspondences against known cameras. Image points are
// in pixels; masks hold one byte per correspondence (non-zero = used / inlier). Nothing
// here keeps state or throws apart from std::bad_alloc.

#include "core/matrix.h"

namespace quarvel {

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
