#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quarvel {

namespace geom {

// One entry of a sparse matrix: in a row-compressed matrix the index is the column, in a
// column-compressed one the row, in an equation the variable number.
struct Coeff {
    double value;
    int64_t index;
};

struct CoeffIndexCompare {
    bool operator()(const Coeff& a, const Coeff& b) const { return a.index < b.index; }
};

}  // namespace geom

// A sparse symmetric matrix held column by column; only the lower triangle (row index not
// below the column) takes part, so callers may store both triangles or one. Plain value,
// not synchronised.
class SparseSymmetricMatrix {
public:
    SparseSymmetricMatrix() = default;
    // columnCount columns for an n by n matrix; the two differ only for malformed input,
    // which solve() rejects.
    SparseSymmetricMatrix(size_t column_count, size_t dimension)
        : dimension_(dimension), columns_(column_count) {}

    size_t dimension() const { return dimension_; }
    size_t columnCount() const { return columns_.size(); }
    std::vector<geom::Coeff>& column(size_t j) { return columns_[j]; }
    const std::vector<geom::Coeff>& column(size_t j) const { return columns_[j]; }
    size_t nonZeroCount() const;

    // Solves A x = b by a sparse Cholesky factorisation (CHOLMOD); x and b hold dimension()
    // values. Returns false and leaves x untouched when the matrix is not square, holds a
    // row index outside 0..n-1, is not positive definite or the factorisation fails.
    // Entries of a column may come in any order; repeated rows are summed. allowSupernodal
    // lets CHOLMOD choose a supernodal factorisation; otherwise it is simplicial.
    bool solve(double* x, const double* b, bool allowSupernodal) const;

private:
    size_t dimension_ = 0;
    std::vector<std::vector<geom::Coeff>> columns_;
};

}  // namespace quarvel
