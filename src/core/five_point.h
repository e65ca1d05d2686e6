#pragma once

#include "core/matrix.h"
#include "core/vector.h"

#include <cstdint>

namespace quarvel {

// Relative pose of two calibrated photos from point correspondences. A correspondence is a pair
// of rays (x1 in the first camera, x2 in the second; any positive scale) or, in the unit-z forms,
// of normalised image points (u, v) standing for (u, v, 1). Essential matrices are nine doubles,
// row-major, with x2ᵀ E x1 = 0, not normalised. Thresholds are small angles (radians) compared
// with the sine of the angle between a ray and its epipolar plane. Everything is re-entrant and
// works on fixed-size arrays; the estimators draw samples from rand() and never seed it.

// Polynomials in x, y, z: Poly1 (1, x, y, z); Poly2 (1, x, y, z, x², y², z², xy, xz, yz); Poly3 in
// the column order of the elimination: x³, y³, x²y, xy², x²z, x², y²z, y², xyz, xy, x, xz, xz²,
// y, yz, yz², 1, z, z², z³.
using Poly1 = double[4];
using Poly2 = double[10];
using Poly3 = double[20];

// out = a * b.
void multiplyQuadraticLinear(double* out, const double* a, const double* b);

// Every essential matrix consistent with five correspondences (at most ten) written into `out`
// (room for 90 doubles); returns their number.
int solveFivePoint(double* out, const vector3<double>* x1, const vector3<double>* x2);
int solveFivePointUnitZ(double* out, const vector2<double>* p1, const vector2<double>* p2);

// Five distinct indices below n from rand(); false when a slot stays a duplicate after 1000 draws.
bool drawFivePointSample(int* out, std::uint64_t n);
// min(limit, log(1 - p) / log(1 - w⁵)) for 0 < p < 1, else the limit; an unbounded quotient
// (w⁵ lost against 1) keeps the limit.
int fivePointIterationLimit(int limit, double w, double p);

// RANSAC over five-point samples. Returns the inlier count of the best model, 0 when none (E and
// mask are then left as the caller set them); fewer than six correspondences give 0 at once.
// t1 and t2 are the angular thresholds of the first and second photo; p the confidence.
std::uint64_t essentialRansac(double* e,
                              const vector3<double>* x1,
                              const vector3<double>* x2,
                              std::uint64_t n,
                              unsigned char* mask,
                              double t1,
                              double t2,
                              double p);
// The same on normalised image points with point-to-line distances.
std::uint64_t essentialRansacUnitZ(double* e,
                                   const vector2<double>* p1,
                                   const vector2<double>* p2,
                                   std::uint64_t n,
                                   unsigned char* mask,
                                   double t1,
                                   double t2,
                                   double p);
// Least median of squares over a fixed number of samples. Returns floor(n / 2) without a mask,
// else the number of pairs strictly below the best median; 0 when n < 6. Allocates n floats.
std::int64_t essentialLMedS(double* e,
                            const vector3<double>* x1,
                            const vector3<double>* x2,
                            std::uint64_t n,
                            unsigned char* mask,
                            double t1,
                            double t2,
                            double p);

// Splits E into P1 = [I | 0] and the P2 = [R | t] (unit t) of its four decompositions that puts
// the most (masked) pairs in front of both cameras; ties go to the earlier candidate. A point X
// of the first camera's frame is R X + t in the second's.
bool poseFromEssential(const double* e,
                       matrix3x4<double>& p1,
                       matrix3x4<double>& p2,
                       const vector3<double>* x1,
                       const vector3<double>* x2,
                       std::uint64_t n,
                       const unsigned char* mask);

}  // namespace quarvel
