#pragma once

#include "core/matrix.h"
#include "core/vector.h"

#include <cstddef>

namespace quarvel {

// Least-squares similarity (or rigid) transform T with T a = s R a + t carrying source points
// onto target points, and its robust forms. Masks: non-zero bytes take part; robust forms write 1
// for inliers and 0 for outliers. Re-entrant; the robust forms draw from rand().

// False for fewer than three masked pairs, a total weight of 0 or a zero spread; `out` is then
// unspecified. Weights (null: all 1) enter the centroids once and the covariance squared.
bool absoluteOrientation(matrix4x4<double>& out,
                         const vector3<double>* source,
                         const vector3<double>* target,
                         std::size_t n,
                         const unsigned char* mask,
                         bool with_scale,
                         const double* weights);
// Inlier count of the best three-pair model (|T a - b|² < threshold²), 0 when none; the
// transform and mask are untouched then.
std::size_t absoluteOrientationRansac(matrix4x4<double>& out,
                                      const vector3<double>* source,
                                      const vector3<double>* target,
                                      std::size_t n,
                                      unsigned char* mask,
                                      bool with_scale,
                                      double threshold,
                                      double confidence);
// Least median of squares over exactly 1000 samples; inliers are pairs whose squared distance is
// below three times the best median.
std::size_t absoluteOrientationLMedS(matrix4x4<double>& out,
                                     const vector3<double>* source,
                                     const vector3<double>* target,
                                     std::size_t n,
                                     unsigned char* mask,
                                     bool with_scale);
// Rewrites the mask from |T a - b|² < threshold² and returns how many entries changed.
std::size_t updateOrientationInliers(const matrix4x4<double>& transform,
                                     const vector3<double>* source,
                                     const vector3<double>* target,
                                     std::size_t n,
                                     unsigned char* mask,
                                     double threshold);

}  // namespace quarvel
