#pragma once

// The trifocal tensor of three uncalibrated views: 27 doubles, T[i][j][k] at 9 i + 3 j + k,
// slice Ti = T[i][.][.]. For a space point with images x1, x2, x3 and any lines l2
// through x2 and l3 through x3, sum x1[i] l2[j] l3[k] T[i][j][k] = 0. Triplet i is
// (x1[i], x2[i], x3[i]); a mask of n bytes selects the triplets that take part (non-zero),
// null means all. Cameras are 3x4 row-major. The functions keep no state and never throw.

#include "core/matrix.h"

namespace quarvel {

void trifocalFromCameras(double* t,
                         const matrix3x4<double>& p1,
                         const matrix3x4<double>& p2,
                         const matrix3x4<double>& p3);

// e2: the first camera's centre seen in the second image, e3: in the third (unit vectors).
void epipolesFromTrifocal(const double* t, double* e2, double* e3);

// A projective camera triple with P1 = [I | 0] that reproduces the tensor up to scale.
void camerasFromTrifocal(const double* t,
                         matrix3x4<double>& p1,
                         matrix3x4<double>& p2,
                         matrix3x4<double>& p3);

// The tensor after the images are mapped by x1 -> H1 x1, x2 -> H2 x2, x3 -> H3 x3. A
// singular H1 gives the zero tensor.
void transformTrifocal(double* t,
                       const matrix3x3<double>& h1,
                       const matrix3x3<double>& h2,
                       const matrix3x3<double>& h3);

// Normalised linear estimate followed by algebraic minimisation over the epipoles; at
// least seven triplets with spread in every image. Not rescaled to unit norm.
bool trifocalLinear(double* t,
                    const vector2<double>* x1,
                    const vector2<double>* x2,
                    const vector2<double>* x3,
                    int n,
                    const unsigned char* mask);

// Minimal solver on six triplets (points 2..5 of each view form the projective basis):
// writes one to three tensors (81 doubles) and returns their number, or the cubic
// solver's 0 / -1 when it finds no usable root.
int trifocalSixPoint(double* t3,
                     const vector2<double>* x1,
                     const vector2<double>* x2,
                     const vector2<double>* x3);

// The homography taking the four points to (1,0,0), (0,1,0), (0,0,1) and (1,1,1).
bool basisHomography(const vector2<double>* points, matrix3x3<double>& h);

// The camera that projects six homogeneous space points (four doubles each) to six image
// points, by the direct linear transform.
bool resectionSixPoint(matrix3x4<double>& p,
                       const double* space_points,
                       const vector2<double>* image_points);

// Largest squared reprojection error over the three views of the point triangulated
// from the triplet. A point that projects to infinity gives the largest double.
double trifocalPointError(const matrix3x4<double>& p1,
                          const matrix3x4<double>& p2,
                          const matrix3x4<double>& p3,
                          const vector2<double>& x1,
                          const vector2<double>& x2,
                          const vector2<double>& x3);

// Rewrites the mask: inlier when trifocalPointError under the tensor's cameras is below
// threshold^2. Returns how many entries changed.
int updateTrifocalInliers(const double* t,
                          const vector2<double>* x1,
                          const vector2<double>* x2,
                          const vector2<double>* x3,
                          int n,
                          unsigned char* mask,
                          double threshold);

// RANSAC over six-triplet samples (at most 500). A candidate must have more than seven
// inliers. Returns the inlier count of the best tensor, 0 when none (t and mask untouched).
int trifocalRansac(double* t,
                   const vector2<double>* x1,
                   const vector2<double>* x2,
                   const vector2<double>* x3,
                   int n,
                   unsigned char* mask,
                   double threshold,
                   double confidence);

}  // namespace quarvel
