#pragma once

#include "camera/calibration.h"
#include "core/matrix.h"
#include "core/vector.h"

#include <cstddef>

namespace quarvel {

// Least-squares refinement of a camera pose on its inlier correspondences, and the inlier update
// with a refined pose. Two models: a full pose [R | t] (camera point R·X + t) over 3D points,
// and a rotation about a known centre over directions. Reentrant.

// On the masked pairs (all n without a mask): false, with the pose unchanged, for fewer than three
// pairs or a failed solve.
bool refinePose(matrix3x4<double>& pose,
                const Calibration& calibration,
                const vector3<double>* points,
                const vector2<double>* pixels,
                std::size_t n,
                const unsigned char* mask,
                int iterations,
                double tolerance);
// The same for a rotation; needs two pairs.
bool refineRotation(matrix3x3<double>& rotation,
                    const Calibration& calibration,
                    const vector3<double>* directions,
                    const vector2<double>* pixels,
                    std::size_t n,
                    const unsigned char* mask,
                    int iterations,
                    double tolerance);

// Rewrites the mask: pair i is an inlier when i < trusted or its reprojection error is below
// threshold (strictly). Returns how many entries changed.
std::size_t updatePoseInliers(const matrix3x4<double>& pose,
                              const Calibration& calibration,
                              const vector3<double>* points,
                              const vector2<double>* pixels,
                              std::size_t n,
                              unsigned char* mask,
                              std::size_t trusted,
                              double threshold);
std::size_t updateRotationInliers(const matrix3x3<double>& rotation,
                                  const Calibration& calibration,
                                  const vector3<double>* directions,
                                  const vector2<double>* pixels,
                                  std::size_t n,
                                  unsigned char* mask,
                                  std::size_t trusted,
                                  double threshold);

}  // namespace quarvel
