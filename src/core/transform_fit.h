#pragma once

// Point-to-point transforms between two images or two 3D frames, fitted from
// corresponding points: pair i is (source[i], target[i]). Results are row-major:
// 3x3 matrices (nine doubles) map homogeneous source points (x, y, 1) to target points,
// the 4x4 projective transform (sixteen doubles) maps (X, Y, Z, 1). A mask of n bytes
// selects the pairs that take part (non-zero); null means all pairs. The functions keep
// no state and never throw; failure shows in the result.

#include "core/matrix.h"

namespace quarvel {

// Direct linear transform, at least four masked pairs; H[2][2] = 1. Returns false for
// too few pairs and for target points without spread along an axis.
bool fitHomography(double* h,
                   const vector2<double>* source,
                   const vector2<double>* target,
                   int n,
                   const unsigned char* mask);

// Least-squares rotation, uniform scale and translation:
// [[a, -b, tx], [b, a, ty], [0, 0, 1]]. Needs two distinct source points.
bool fitSimilarity2D(double* h,
                     const vector2<double>* source,
                     const vector2<double>* target,
                     int n,
                     const unsigned char* mask);

// Least-squares affine transform [[a00, a01, tx], [a10, a11, ty], [0, 0, 1]]. Needs
// three non-collinear source points.
bool fitAffine2D(double* h,
                 const vector2<double>* source,
                 const vector2<double>* target,
                 int n,
                 const unsigned char* mask);

// Direct linear transform in 3D, at least five masked pairs; H[3][3] = 1.
bool fitProjective3D(double* h,
                     const vector3<double>* source,
                     const vector3<double>* target,
                     int n,
                     const unsigned char* mask);

// RANSAC over samples of four pairs; a pair is an inlier when its squared transfer
// error is below threshold^2. Returns the inlier count of the best homography, 0 when
// none was found (h and mask untouched then). The mask, when given, receives 1/0 flags.
int homographyRansac(double* h,
                     const vector2<double>* source,
                     const vector2<double>* target,
                     int n,
                     unsigned char* mask,
                     double threshold,
                     double confidence);

// RANSAC over samples of two pairs fitted with fitSimilarity2D; as homographyRansac.
int similarityRansac(double* h,
                     const vector2<double>* source,
                     const vector2<double>* target,
                     int n,
                     unsigned char* mask,
                     double threshold,
                     double confidence);

// Rewrites the mask with the inlier flags of any 3x3 model of this file and returns how
// many entries changed.
int updateHomographyInliers(const double* h,
                            const vector2<double>* source,
                            const vector2<double>* target,
                            int n,
                            unsigned char* mask,
                            double threshold);

}  // namespace quarvel
