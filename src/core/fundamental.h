#pragma once

// Estimation of the fundamental matrix F of two uncalibrated views. F is nine doubles,
// row-major, with x2^T F x1 = 0 for homogeneous points x1 = (x, y, 1) of the first image
// and x2 of the second. Correspondence i is (x1[i], x2[i]); a mask of n bytes selects
// the pairs that take part (non-zero), null means all. A pair is an inlier for a
// threshold t when both points lie closer than t to the epipolar line of the other.
// The functions keep no state and never throw apart from std::bad_alloc.

#include "core/matrix.h"

namespace quarvel {

// Minimal solver on exactly seven pairs: writes one to three matrices (27 doubles, each
// scaled to F[2][2] = 1 unless that entry vanishes) and returns their number, or the
// cubic solver's 0 / -1 when it finds no usable root (nothing written then).
int fundamentalSevenPoint(double* f3, const vector2<double>* x1, const vector2<double>* x2);

// Normalised eight-point algorithm with the rank-2 constraint; F has unit Frobenius
// norm. Returns the number of pairs used, 0 on failure (F untouched).
int fundamentalEightPoint(double* f,
                          const vector2<double>* x1,
                          const vector2<double>* x2,
                          int n,
                          const unsigned char* mask);

// RANSAC over seven-pair samples (at most 500). Returns the inlier count of the best F,
// 0 when none was found (F and mask untouched).
int fundamentalRansac(double* f,
                      const vector2<double>* x1,
                      const vector2<double>* x2,
                      int n,
                      unsigned char* mask,
                      double threshold,
                      double confidence);

// Least median of squares over seven-pair samples, then re-fits on the inliers while
// their number grows. Returns the inlier count of the result, 0 on failure (F and mask
// untouched).
int fundamentalLMedS(double* f,
                     const vector2<double>* x1,
                     const vector2<double>* x2,
                     int n,
                     unsigned char* mask,
                     double threshold,
                     double confidence);

// Rewrites the mask with the inlier flags of F; returns how many entries changed.
int updateFundamentalInliers(const double* f,
                             const vector2<double>* x1,
                             const vector2<double>* x2,
                             int n,
                             unsigned char* mask,
                             double threshold);

// Sum of the squared algebraic residuals x2^T F x1 over the masked pairs.
double fundamentalAlgebraicError(const double* f,
                                 const vector2<double>* x1,
                                 const vector2<double>* x2,
                                 int n,
                                 const unsigned char* mask);

// l2 = F (x, y, 1), the epipolar line in the second image of a first-image point.
void epipolarLineInSecond(const double* f, const vector2<double>& point, double* line);
// l1 = F^T (x, y, 1), the epipolar line in the first image of a second-image point.
void epipolarLineInFirst(const double* f, const vector2<double>& point, double* line);

}  // namespace quarvel
