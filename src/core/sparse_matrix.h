#pragma once

#include "core/sparse_symmetric_matrix.h"

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <vector>

namespace quarvel {
namespace geom {

// A row-compressed sparse matrix with the products and the transpose that normal equations
// need. Entries of a row need not be sorted and may repeat an index (they then add up);
// operations that index other arrays by entry index return false when an index lies
// outside them. Plain value, not synchronised.
class SparseMatrix {
public:
    SparseMatrix() = default;
    SparseMatrix(uint64_t rows, uint64_t columns) { init(rows, columns); }

    // Frees all rows and creates `rows` empty ones.
    void init(uint64_t rows, uint64_t columns);
    void clear();
    // Empties every row, keeping the counts.
    void releaseEntries();

    uint64_t rowCount() const { return rows_.size(); }
    uint64_t columnCount() const { return columns_; }
    const std::vector<Coeff>& row(uint64_t r) const { return rows_[r]; }

    // Adds value at (row, column); exact zeros and positions outside the matrix are ignored.
    void add(int32_t row, int32_t column, double value);
    // Replaces a row by a copy of the given entries; false for a row outside the matrix.
    bool setRow(uint64_t row, const Coeff* entries, uint64_t count);
    // Sorts each row by index (unstable for repeated indices).
    void sortRows();

    // out = transpose, row k listing its entries in increasing source row.
    bool transpose(SparseMatrix& out) const;
    // out = this * other, n by n with n = rowCount(); meant for products of a matrix with its
    // own transpose. Result rows list indices in the order they were first reached.
    bool multiply(const SparseMatrix& other, SparseMatrix& out) const;
    // y = this * x.
    bool multiplyVector(const std::vector<double>& x, std::vector<double>& y) const;
    // y = M x for the symmetric M whose entries on and above the diagonal are stored here;
    // entries below the diagonal are ignored.
    bool multiplySymmetricVector(const std::vector<double>& x, std::vector<double>& y) const;
    uint64_t nonZeroCount() const;

    // Binary form, little-endian: rows and columns (int32), then per row its entry count
    // (int32) and per entry index (int32) and value (float64). False, with nothing written,
    // for a matrix whose counts or indices do not fit the format.
    bool write(std::ostream& out) const;
    // Reads the binary form. Throws std::length_error for a negative row or column count
    // and std::runtime_error for data that ends early or an index outside the columns; the
    // matrix is unchanged then.
    bool read(std::istream& in);

    // The square matrix as a column-compressed symmetric one, for the Cholesky solve; rows
    // become columns, which is the same matrix when this one is symmetric.
    SparseSymmetricMatrix toSymmetric() const;

private:
    uint64_t columns_ = 0;
    std::vector<std::vector<Coeff>> rows_;
};

}  // namespace geom
}  // namespace quarvel
