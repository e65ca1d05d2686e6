#pragma once

#include <cstdint>

namespace quarvel {

// The shared steps of the robust estimators (RANSAC and least median of squares): drawing a
// minimal sample of distinct correspondences and shortening the run as the inlier ratio grows.
// Samples come from the process-wide rand() generator, which the solvers never seed; concurrent
// estimations are safe but then draw interleaved samples.

// Fills `indices` with k distinct values below n. Each slot after the first redraws duplicates,
// at most 1000 draws per slot; false when a slot is still a duplicate after that (the iteration
// is then spent). n must be positive.
bool drawRobustSample(int* indices, int k, std::uint64_t n);

// New iteration limit for confidence p after finding an inlier ratio w with samples of size k:
// min(limit, log(1 - p) / log(1 - w^k)) truncated toward zero. p outside (0, 1) keeps the limit.
// When w^k is too small to change 1 - w^k the quotient is unbounded and the limit is kept.
int robustIterationLimit(int limit, double w, int k, double p);

}  // namespace quarvel
