#pragma once

#include <cstddef>

namespace quarvel {

// Dense linear algebra on caller-owned row-major double arrays. A matrix argument is a pointer
// plus a row step in elements: element (i, j) is at i * step + j. All functions are re-entrant
// and keep no state; failure is reported through the result, never by an exception (apart from
// std::bad_alloc when computeSvd has to allocate its scratch).

// Number of doubles that lets computeSvd work without any allocation of its own.
std::size_t svdWorkSize(int m, int n);

// Singular value decomposition A = U diag(w) Vᵀ of an m x n matrix (Golub-Kahan-Reinsch).
// w receives min(m, n) values in descending order. ut (m x m) receives the left singular vectors
// as rows, vt (n x n) the right singular vectors as rows; either may be null and is then not
// computed. When m >= n, A is destroyed; when m < n it is left intact. `work` holds at least
// 2 * min(m, n) doubles; when `work_size` is at least svdWorkSize(m, n) no memory is allocated
// (hot paths pass such scratch), otherwise small problems use the stack and larger ones allocate.
// Non-convergence after 30 sweeps shows only in the values, which may then be inexact.
void computeSvd(double* a,
                int lda,
                int m,
                int n,
                double* w,
                double* ut,
                int ldut,
                double* vt,
                int ldvt,
                double* work,
                std::size_t work_size = 0);

// X = V diag(1/w) Uᵀ B from a decomposition of an m x n matrix; X has n rows and `bcols`
// columns. Values at or below 2^-51 times their sum are skipped, giving the minimum-norm
// least-squares solution. With b null, X is the pseudo-inverse (n x m) and `bcols` is ignored.
// `work` holds max(bcols, m) doubles.
void svdBackSubstitute(int m,
                       int n,
                       const double* w,
                       const double* ut,
                       int ldut,
                       const double* vt,
                       int ldvt,
                       const double* b,
                       int ldb,
                       int bcols,
                       double* x,
                       int ldx,
                       double* work);

// G = scale (P - D)ᵀ (P - D) for a rows x cols matrix P (G is cols x cols). D is optional: with
// `delta_shape` >= cols it is a rows x cols matrix with row step `lddelta` (step 0 broadcasts one
// row); with `delta_shape` < cols it is one value per row at delta[i * lddelta].
void gramMatrix(const double* p,
                int ldp,
                double* g,
                int ldg,
                const double* delta,
                int lddelta,
                double scale,
                int cols,
                int rows,
                int delta_shape);
// G = scale (P - D)(P - D)ᵀ, rows x rows; D as for gramMatrix.
void gramMatrixRows(const double* p,
                    int ldp,
                    double* g,
                    int ldg,
                    const double* delta,
                    int lddelta,
                    double scale,
                    int cols,
                    int rows,
                    int delta_shape);

// In-place Cholesky factor of an n x n matrix (row step n): lower mode writes L (A = L Lᵀ) into
// the lower triangle, upper mode writes U (A = Uᵀ U) into the upper one; the other triangle is
// left as it was. False for a non-positive pivot, a null array or n < 0; true for n = 0.
bool choleskyDecompose(double* a, int n, bool upper);
// Solves with a factor from choleskyDecompose; b is overwritten by the solution, which is also
// copied to x. False when a diagonal element of the factor is exactly 0.
bool choleskySolve(const double* factor, double* b, int n, bool upper, double* x);
// Symmetric positive definite solve; destroys a and b.
bool solveSpd(double* a, double* b, double* x, int n);

// Gaussian elimination with partial pivoting on an n x n system (row step n); a is destroyed, b
// is kept. Never reports singularity: unknowns whose pivot is zero come out 0. False only for a
// null pointer.
bool gaussSolve(double* a, const double* b, double* x, int n);
// The same with each column's row updates split among the threads of a parallel region.
bool gaussSolveParallel(double* a, const double* b, double* x, int n);

// LU solve with row-scaled partial pivoting; a is destroyed. `work` holds n ints followed by n
// doubles, packed (luWorkSize bytes). False for a null pointer or a row of zeros.
bool luSolve(double* a, const double* b, double* x, int n, void* work);
std::size_t luWorkSize(int n);

// Weighted least-squares polynomial fit of degree d; coefficients[0..d] get the constant term
// first. Weights are 1 / (sigma + 2^-52), 1 without sigma. False for fewer than d + 1 samples or a
// rank-deficient system; the coefficients are then untouched.
bool fitPolynomialWeighted(const double* x,
                           const double* y,
                           const double* sigma,
                           int count,
                           double* coefficients,
                           int degree);

// sqrt(a² + b²) without overflow or destructive underflow.
double safeHypot(double a, double b);

}  // namespace quarvel
