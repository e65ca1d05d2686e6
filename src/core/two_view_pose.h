#pragma once

#include "core/matrix.h"
#include "core/vector.h"

#include <cstddef>

namespace quarvel {

// Refinement and inlier tests of a calibrated photo pair given as two projections
// P1 = K1 [I | 0] and P2 = K2 [R | −R·c] over ideal (distortion-free) pixels. Re-entrant.

// Two-view bundle adjustment over the masked pairs: the rotation and centre of the second photo
// and one triangulated point per pair are adjusted to the four pixel coordinates of each pair;
// the first photo stays. Both projections are rewritten from the result (the first as it was).
// False, with nothing changed, for fewer than two masked pairs or a failed solve.
bool refineTwoViewPose(matrix3x4<double>& p1,
                       matrix3x4<double>& p2,
                       const vector2<double>* pixels1,
                       const vector2<double>* pixels2,
                       std::size_t n,
                       const unsigned char* mask,
                       double tolerance,
                       int iterations);

// Rewrites the mask: a pair is an inlier when each pixel lies nearer than threshold (strictly) to
// the epipolar line of the other. Returns how many entries changed.
std::size_t updateEpipolarInliers(const matrix3x4<double>& p1,
                                  const matrix3x4<double>& p2,
                                  const vector2<double>* pixels1,
                                  const vector2<double>* pixels2,
                                  std::size_t n,
                                  unsigned char* mask,
                                  double threshold);

// Re-expresses the pair so that the first becomes K1 [I | 0] and the second keeps its pose
// relative to the first.
void normalizeTwoViewPair(matrix3x4<double>& p1, matrix3x4<double>& p2);

}  // namespace quarvel
