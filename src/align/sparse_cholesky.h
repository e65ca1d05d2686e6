#pragma once

#include "align/sparse_block_matrix.h"

#include <cholmod.h>

namespace quarvel {

// Sparse Cholesky solves of a symmetric block-sparse system through CHOLMOD's 64-bit index
// interface. The caller owns the workspace: cholmod_l_start before, cholmod_l_finish after (see
// CholmodWorkspace). Only the upper block triangle of S is read. Every call analyses and
// factorises anew with the library's default settings.
namespace SparseCholesky {

// x = S⁻¹ b, b and x of n doubles (n = sum of S's block row sizes). False when the library
// reports S not positive definite or a tiny diagonal; a negative library status throws
// (throwStatus). With upper false throws "lower triangular matrix: not implemented".
bool solve(cholmod_common& workspace,
           SFM::SparseBlockMatrix& s,
           const double* b,
           double* x,
           bool upper = true);
// Fills every stored block (i, j) of p, which has S's block sizes, with block (i, j) of S⁻¹.
// Results and exceptions as for solve.
bool inverseBlocks(cholmod_common& workspace,
                   SFM::SparseBlockMatrix& s,
                   SFM::SparseBlockMatrix& p,
                   bool upper = true);
// S as a CHOLMOD matrix with its lower triangle stored (S's upper triangle transposed), sorted
// and packed; null when S is not square or the allocation failed. The caller frees it.
cholmod_sparse* toSparse(cholmod_common& workspace, SFM::SparseBlockMatrix& s);
// A new dense column holding a copy of b (n values); null when the allocation failed.
cholmod_dense* toDense(cholmod_common& workspace, const double* b, std::size_t n);
// Raises the exception of a negative CHOLMOD status; other values raise nothing.
void throwStatus(const cholmod_common& workspace, int status);

}  // namespace SparseCholesky

// A started CHOLMOD workspace for one call, finished on every path out of the scope.
class CholmodWorkspace {
public:
    CholmodWorkspace() { cholmod_l_start(&common_); }
    ~CholmodWorkspace() { cholmod_l_finish(&common_); }
    CholmodWorkspace(const CholmodWorkspace&) = delete;
    CholmodWorkspace& operator=(const CholmodWorkspace&) = delete;

    cholmod_common& get() { return common_; }

private:
    cholmod_common common_;
};

}  // namespace quarvel
