#pragma once

namespace quarvel {

// Strided kernels over double vectors with the argument conventions of BLAS level 1. Element i
// of a vector with increment inc is at index i * inc; a negative increment starts at index
// (1 - n) * inc and walks backwards. Nothing happens for n <= 0. Re-entrant, no allocation.
// The axpy and dot kernels take a packed SSE2 path for unit increments on 8-byte aligned arrays.

// y += alpha * x; y is not touched when alpha is exactly 0 (even if x holds NaN).
void vectorAxpy(int n, const double* x, int incx, double* y, int incy, double alpha);
// y = x.
void vectorCopy(int n, const double* x, int incx, double* y, int incy);
// Sum of x[i] * y[i]; 0 for n <= 0. The vectorised path may differ from the scalar order in the
// last bits.
double vectorDot(int n, const double* x, int incx, const double* y, int incy);
// x *= alpha in place; nothing for incx <= 0. alpha = 0 still multiplies (NaN stays NaN).
void vectorScale(int n, double* x, int incx, double alpha);
// Exchanges x and y.
void vectorSwap(int n, double* x, int incx, double* y, int incy);

}  // namespace quarvel
