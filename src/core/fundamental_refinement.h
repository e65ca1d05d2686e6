#pragma once

// Refinements of an initial fundamental matrix (conventions of core/fundamental.h): the
// algebraic error minimised over the epipole, and the maximum-likelihood bundle
// adjustment of a projective camera pair. They keep no state and never throw apart from
// std::bad_alloc.

#include "core/matrix.h"

namespace quarvel {

// The F of least algebraic error over the design rows (nine per pair, `rows` pairs)
// whose right null vector is e. `work` holds six doubles per row. F has unit norm.
void fundamentalWithEpipole(
    const double* e, const double* design, int rows, double* work, double* f);

// Minimises the algebraic error over the epipole of F (three parameters) with the small
// Levenberg-Marquardt solver. Always true.
bool refineFundamentalAlgebraic(double* f,
                                const vector2<double>* x1,
                                const vector2<double>* x2,
                                int n,
                                const unsigned char* mask,
                                int max_iterations,
                                double tolerance);

// Maximum-likelihood refinement: bundle adjustment of the projective pair [I | 0], P2
// and the triangulated points with the sparse Levenberg-Marquardt solver. F comes back
// with unit norm. Always true.
bool refineFundamentalGoldStandard(double* f,
                                   const vector2<double>* x1,
                                   const vector2<double>* x2,
                                   int n,
                                   const unsigned char* mask,
                                   int max_iterations,
                                   double tolerance);

}  // namespace quarvel
