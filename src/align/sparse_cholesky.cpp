#include "align/sparse_cholesky.h"

#include <cstdint>
#include <iostream>
#include <new>
#include <stdexcept>

// OpenBLAS's thread-pool controls; the BLAS under CHOLMOD is OpenBLAS on every supported build.
extern "C" {
int openblas_get_num_threads(void);
void openblas_set_num_threads(int count);
}

namespace quarvel {
namespace SparseCholesky {

namespace {

// Runs the BLAS calls of one factorisation on the calling thread. OpenBLAS's own thread pool
// competes with the OpenMP team that has just finished building the system (its threads are
// still spinning), and on a loaded machine that made a 1,200-parameter solve twenty times slower
// than a single-threaded one.
class SingleThreadedBlas {
public:
    SingleThreadedBlas() : previous_(openblas_get_num_threads()) { openblas_set_num_threads(1); }
    ~SingleThreadedBlas() { openblas_set_num_threads(previous_); }
    SingleThreadedBlas(const SingleThreadedBlas&) = delete;
    SingleThreadedBlas& operator=(const SingleThreadedBlas&) = delete;

private:
    int previous_;
};

std::size_t sum(const std::vector<std::size_t>& sizes) {
    std::size_t total = 0;
    for (std::size_t s : sizes) total += s;
    return total;
}

// Frees whatever CHOLMOD objects exist when the call leaves, throwing or not.
struct CholmodObjects {
    cholmod_common& common;
    cholmod_sparse* a = nullptr;
    cholmod_dense* b = nullptr;
    cholmod_dense* x = nullptr;
    cholmod_factor* l = nullptr;

    explicit CholmodObjects(cholmod_common& c) : common(c) {}
    ~CholmodObjects() {
        if (l != nullptr) cholmod_l_free_factor(&l, &common);
        if (a != nullptr) cholmod_l_free_sparse(&a, &common);
        if (x != nullptr) cholmod_l_free_dense(&x, &common);
        if (b != nullptr) cholmod_l_free_dense(&b, &common);
    }
    CholmodObjects(const CholmodObjects&) = delete;
    CholmodObjects& operator=(const CholmodObjects&) = delete;
};

void analyseAndFactorise(cholmod_common& common, CholmodObjects& objects) {
    if (common.status != 0) return;
    if (objects.a == nullptr || objects.b == nullptr) {
        common.status = CHOLMOD_INVALID;
        return;
    }
    objects.l = cholmod_l_analyze(objects.a, &common);
    if (common.status != 0) return;
    // A matrix that is not positive definite must come back as a status only, without the
    // library printing or calling an error handler.
    common.try_catch = 1;
    cholmod_l_factorize(objects.a, objects.l, &common);
    if (common.status != 0 || objects.l->is_super || objects.l->is_ll) return;
    // The library's default simplicial factorisation is LDLᵀ, which goes through an indefinite
    // matrix without complaint; the solver needs to know, so a pivot that is not positive
    // counts as the library's own not-positive-definite warning.
    const auto* p = static_cast<const SuiteSparse_long*>(objects.l->p);
    const auto* x = static_cast<const double*>(objects.l->x);
    for (std::size_t j = 0; j < objects.l->n; ++j) {
        if (!(x[p[j]] > 0)) {
            common.status = CHOLMOD_NOT_POSDEF;
            return;
        }
    }
}

void checkUpper(bool upper) {
    if (!upper) throw std::runtime_error("lower triangular matrix: not implemented");
}

}  // namespace

cholmod_sparse* toSparse(cholmod_common& workspace, SFM::SparseBlockMatrix& s) {
    const std::size_t n = sum(s.rowSizes);
    if (n != sum(s.colSizes)) return nullptr;
    const std::size_t block_rows = s.rowSizes.size();
    std::vector<std::size_t> col_start(s.colSizes.size() + 1, 0);
    for (std::size_t j = 0; j < s.colSizes.size(); ++j) {
        col_start[j + 1] = col_start[j] + s.colSizes[j];
    }
    std::size_t count = 0;
    for (std::size_t i = 0; i < block_rows; ++i) {
        for (std::size_t k = s.rowStarts[i]; k < s.rowStarts[i + 1]; ++k) {
            const std::size_t j = s.blockCols[k];
            if (s.blockOffsets[k] >= s.values.size() && s.rowSizes[i] * s.colSizes[j] != 0) {
                continue;
            }
            if (j == i) {
                count += s.rowSizes[i] * (s.rowSizes[i] + 1) / 2;
            } else if (j > i) {
                count += s.rowSizes[i] * s.colSizes[j];
            }
        }
    }
    cholmod_sparse* a = cholmod_l_allocate_sparse(n, n, count, 1, 1, -1, CHOLMOD_REAL, &workspace);
    if (a == nullptr) return nullptr;
    auto* p = static_cast<SuiteSparse_long*>(a->p);
    auto* row_index = static_cast<SuiteSparse_long*>(a->i);
    auto* x = static_cast<double*>(a->x);
    std::size_t filled = 0;
    std::size_t row_start = 0;
    for (std::size_t i = 0; i < block_rows; ++i) {
        const std::size_t rows = s.rowSizes[i];
        for (std::size_t k = 0; k < rows; ++k) {
            const std::size_t j = row_start + k;
            p[j] = static_cast<SuiteSparse_long>(filled);
            for (std::size_t b = s.rowStarts[i]; b < s.rowStarts[i + 1]; ++b) {
                const std::size_t bc = s.blockCols[b];
                const std::size_t cols = s.colSizes[bc];
                if (s.blockOffsets[b] >= s.values.size()) continue;
                const double* block = s.values.data() + s.blockOffsets[b];
                for (std::size_t t = 0; t < cols; ++t) {
                    const std::size_t c = col_start[bc] + t;
                    if (c < j || filled >= count) continue;
                    row_index[filled] = static_cast<SuiteSparse_long>(c);
                    x[filled] = block[k * cols + t];
                    ++filled;
                }
            }
        }
        row_start += rows;
    }
    p[n] = static_cast<SuiteSparse_long>(filled);
    if (filled != count) std::cout << "nnz = " << count << ", count = " << filled << std::endl;
    return a;
}

cholmod_dense* toDense(cholmod_common& workspace, const double* b, std::size_t n) {
    cholmod_dense* d = cholmod_l_allocate_dense(n, 1, n, CHOLMOD_REAL, &workspace);
    if (d == nullptr) return nullptr;
    auto* x = static_cast<double*>(d->x);
    for (std::size_t i = 0; i < n; ++i) x[i] = b[i];
    return d;
}

void throwStatus(const cholmod_common& /*workspace*/, int status) {
    switch (status) {
        case CHOLMOD_NOT_INSTALLED:
            throw std::runtime_error("Method not installed");
        case CHOLMOD_OUT_OF_MEMORY:
            throw std::bad_alloc();
        case CHOLMOD_TOO_LARGE:
            throw std::runtime_error("Problem too large");
        case CHOLMOD_INVALID:
            throw std::runtime_error("Invalid input");
        case CHOLMOD_GPU_PROBLEM:
            throw std::runtime_error("GPU fatal error");
        default:
            break;
    }
}

bool solve(
    cholmod_common& workspace, SFM::SparseBlockMatrix& s, const double* b, double* x, bool upper) {
    checkUpper(upper);
    workspace.status = CHOLMOD_OK;
    const std::size_t n = sum(s.rowSizes);
    bool result = false;
    int status = 0;
    {
        SingleThreadedBlas blas;
        CholmodObjects objects(workspace);
        objects.a = toSparse(workspace, s);
        if (workspace.status == 0) objects.b = toDense(workspace, b, n);
        analyseAndFactorise(workspace, objects);
        if (workspace.status == 0) {
            objects.x = cholmod_l_solve(CHOLMOD_A, objects.l, objects.b, &workspace);
            if (objects.x == nullptr && workspace.status == 0) workspace.status = CHOLMOD_INVALID;
            if (objects.x != nullptr && workspace.status == 0) {
                const auto* values = static_cast<const double*>(objects.x->x);
                for (std::size_t i = 0; i < n; ++i) x[i] = values[i];
                result = true;
            }
        }
        status = workspace.status;
    }
    if (status < 0) throwStatus(workspace, status);
    return result;
}

bool inverseBlocks(cholmod_common& workspace,
                   SFM::SparseBlockMatrix& s,
                   SFM::SparseBlockMatrix& p,
                   bool upper) {
    checkUpper(upper);
    workspace.status = CHOLMOD_OK;
    const std::size_t n = sum(s.colSizes);
    bool result = false;
    int status = 0;
    {
        SingleThreadedBlas blas;
        CholmodObjects objects(workspace);
        // Block sizes that differ from S's would index past the solution column.
        if (p.rowSizes == s.rowSizes && p.colSizes == s.colSizes) {
            objects.a = toSparse(workspace, s);
        }
        if (workspace.status == 0 && objects.a != nullptr) {
            objects.b = cholmod_l_allocate_dense(n, 1, n, CHOLMOD_REAL, &workspace);
        }
        analyseAndFactorise(workspace, objects);
        if (workspace.status == 0) {
            auto* rhs = static_cast<double*>(objects.b->x);
            for (std::size_t i = 0; i < n; ++i) rhs[i] = 0;
            std::vector<std::size_t> col_start(p.colSizes.size() + 1, 0);
            for (std::size_t j = 0; j < p.colSizes.size(); ++j) {
                col_start[j + 1] = col_start[j] + p.colSizes[j];
            }
            result = true;
            std::size_t c = 0;
            for (std::size_t i = 0; i < p.rowSizes.size() && result; ++i) {
                const std::size_t rows = p.rowSizes[i];
                if (p.rowStarts[i] == p.rowStarts[i + 1]) {
                    c += rows;
                    continue;
                }
                for (std::size_t k = 0; k < rows; ++k) {
                    if (c + k >= n) {
                        workspace.status = CHOLMOD_INVALID;
                        result = false;
                        break;
                    }
                    rhs[c + k] = 1;
                    objects.x = cholmod_l_solve(CHOLMOD_A, objects.l, objects.b, &workspace);
                    rhs[c + k] = 0;
                    if (objects.x == nullptr && workspace.status == 0) {
                        workspace.status = CHOLMOD_INVALID;
                    }
                    if (objects.x != nullptr && workspace.status == 0) {
                        const auto* column = static_cast<const double*>(objects.x->x);
                        for (std::size_t b = p.rowStarts[i]; b < p.rowStarts[i + 1]; ++b) {
                            MatrixRef block = p.storedBlock(i, b);
                            const std::size_t j = p.blockCols[b];
                            for (std::size_t t = 0; t < block.cols; ++t) {
                                block(k, t) = column[col_start[j] + t];
                            }
                        }
                    }
                    if (objects.x != nullptr) cholmod_l_free_dense(&objects.x, &workspace);
                    if (workspace.status != 0) {
                        result = false;
                        break;
                    }
                }
                c += rows;
            }
        }
        status = workspace.status;
    }
    if (status < 0) throwStatus(workspace, status);
    return result;
}

}  // namespace SparseCholesky
}  // namespace quarvel
