#pragma once

#include "core/matrix.h"
#include "core/vector.h"

#include <cstddef>
#include <cstdint>

namespace quarvel {

// Closed-form solvers that random samples feed, and the sampling rules every robust estimator of
// the alignment shares. Degenerate input yields no solution, never an exception. The sampling
// draws from the process-wide rand(), so results repeat only on one thread.

// Grunert's three-point pose: up to four poses [R | t] (R·X + t in camera axes) from three world
// points and their rays. 0 for points closer than 1e-4 or rays less than about 0.008° apart.
int solveP3P(const vector3<double> world[3],
             const vector3<double> rays[3],
             matrix3x4<double> poses[4]);

// The rotation and centre with camera ≈ R·(world − c) that best fit three point pairs.
void alignThreePoints(const vector3<double> world[3],
                      const vector3<double> camera[3],
                      matrix3x3<double>& rotation,
                      vector3<double>& centre);

// R taking the frame of (a1, a2) (normal, sum, their cross product) onto that of (b1, b2).
matrix3x3<double> rotationFromTwoDirections(const vector3<double>& a1,
                                            const vector3<double>& a2,
                                            const vector3<double>& b1,
                                            const vector3<double>& b2);

// Draws k distinct indices below n into sample; false when a slot still repeats after 999
// redraws (the iteration is then abandoned).
bool drawSample(std::size_t n, int k, std::size_t* sample);

// The iteration limit after an improvement to `best` inliers of n: log(1 − p)/log(1 − wᵏ) when
// that is finite and below the current limit and p lies strictly between 0 and 1.
std::int64_t updateIterationLimit(
    std::int64_t limit, std::size_t best, std::size_t n, int k, double confidence);

// Robust similarity between two point sets: inliers are pairs with |T·source − target| below
// their tolerance. Returns the inlier count of the best transform (0 when n < 3 or nothing
// fitted; the outputs are untouched then).
std::size_t estimateSimilarityRansac(matrix4x4<double>& out,
                                     const vector3<double>* source,
                                     const vector3<double>* target,
                                     std::size_t n,
                                     unsigned char* mask,
                                     const double* tolerances,
                                     double confidence);

}  // namespace quarvel
