#include "core/sparse_symmetric_matrix.h"

#include <cholmod.h>

#include <algorithm>
#include <cmath>

namespace quarvel {

namespace {

// Owns a CHOLMOD workspace and the objects made in it, releasing them in the right order on
// every return path.
class CholmodSession {
public:
    CholmodSession() { cholmod_l_start(&common); }
    ~CholmodSession() {
        if (factor) cholmod_l_free_factor(&factor, &common);
        if (matrix) cholmod_l_free_sparse(&matrix, &common);
        if (solution) cholmod_l_free_dense(&solution, &common);
        if (rhs) cholmod_l_free_dense(&rhs, &common);
        cholmod_l_finish(&common);
    }
    CholmodSession(const CholmodSession&) = delete;
    CholmodSession& operator=(const CholmodSession&) = delete;

    cholmod_common common{};
    cholmod_sparse* matrix = nullptr;
    cholmod_dense* rhs = nullptr;
    cholmod_dense* solution = nullptr;
    cholmod_factor* factor = nullptr;
};

}  // namespace

size_t SparseSymmetricMatrix::nonZeroCount() const {
    size_t count = 0;
    for (const auto& c : columns_) count += c.size();
    return count;
}

bool SparseSymmetricMatrix::solve(double* x, const double* b, bool allowSupernodal) const {
    const size_t n = dimension_;
    if (columns_.size() != n) return false;
    if (n == 0) return true;
    const int64_t rows = static_cast<int64_t>(n);
    for (const auto& c : columns_) {
        for (const geom::Coeff& e : c) {
            if (e.index < 0 || e.index >= rows) return false;
        }
    }

    CholmodSession s;
    if (!allowSupernodal) s.common.supernodal = CHOLMOD_SIMPLICIAL;
    // The simplicial default is LDL', which factorises indefinite matrices without a word;
    // asking for LL' makes a zero or negative pivot report the matrix not positive definite.
    s.common.final_ll = 1;

    // CHOLMOD is told the columns are sorted, so they are sorted here, and repeated rows are
    // summed so that the packed matrix has one entry per position.
    s.matrix = cholmod_l_allocate_sparse(n, n, nonZeroCount(), 1, 1, -1, CHOLMOD_REAL, &s.common);
    s.rhs = cholmod_l_allocate_dense(n, 1, n, CHOLMOD_REAL, &s.common);
    if (!s.matrix || !s.rhs) return false;

    auto* starts = static_cast<SuiteSparse_long*>(s.matrix->p);
    auto* row_index = static_cast<SuiteSparse_long*>(s.matrix->i);
    auto* values = static_cast<double*>(s.matrix->x);
    std::vector<geom::Coeff> scratch;
    SuiteSparse_long filled = 0;
    for (size_t j = 0; j < n; ++j) {
        starts[j] = filled;
        scratch.clear();
        for (const geom::Coeff& e : columns_[j]) {
            if (e.index >= static_cast<int64_t>(j)) scratch.push_back(e);
        }
        std::sort(scratch.begin(), scratch.end(), geom::CoeffIndexCompare());
        for (size_t k = 0; k < scratch.size(); ++k) {
            if (k > 0 && scratch[k].index == scratch[k - 1].index) {
                values[filled - 1] += scratch[k].value;
                continue;
            }
            row_index[filled] = scratch[k].index;
            values[filled] = scratch[k].value;
            ++filled;
        }
    }
    starts[n] = filled;
    std::copy(b, b + n, static_cast<double*>(s.rhs->x));

    s.factor = cholmod_l_analyze(s.matrix, &s.common);
    if (!s.factor) return false;
    s.common.try_catch = 1;
    if (!cholmod_l_factorize(s.matrix, s.factor, &s.common)) return false;
    if (s.common.status == CHOLMOD_NOT_POSDEF || s.factor->minor < n) return false;
    s.solution = cholmod_l_solve(CHOLMOD_A, s.factor, s.rhs, &s.common);
    if (!s.solution) return false;
    const double* solved = static_cast<const double*>(s.solution->x);
    // A matrix holding NaN or infinities factorises without complaint; its solution is
    // refused rather than handed on.
    for (size_t k = 0; k < n; ++k) {
        if (!std::isfinite(solved[k])) return false;
    }
    std::copy(solved, solved + n, x);
    return true;
}

}  // namespace quarvel
