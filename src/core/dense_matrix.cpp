#include "core/dense_matrix.h"

#include "core/linear_algebra.h"

#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

namespace quarvel {

DenseMatrix DenseMatrix::view(double* data, int cols, int rows, int row_step) {
    if (cols < 0 || rows < 0 || row_step < cols)
        throw std::invalid_argument("wrong matrix dimensions");
    DenseMatrix m;
    m.cols_ = cols;
    m.rows_ = rows;
    m.row_step_ = row_step;
    m.data_ = data;
    return m;
}

void DenseMatrix::resize(int cols, int rows) {
    if (cols < 0 || rows < 0) throw std::invalid_argument("wrong matrix dimensions");
    if (cols == cols_ && rows == rows_ && !buffer_.empty()) return;
    const std::size_t count = static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows);
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(double) - 16)
        throw std::bad_alloc();
    SharedBuffer fresh(count * sizeof(double));
    buffer_ = fresh;
    data_ = reinterpret_cast<double*>(buffer_.data());
    cols_ = cols;
    rows_ = rows;
    row_step_ = cols;
}

DenseMatrix DenseMatrix::transposed() const {
    DenseMatrix t(rows_, cols_);
    for (int i = 0; i < rows_; ++i)
        for (int j = 0; j < cols_; ++j) t(j, i) = (*this)(i, j);
    return t;
}

DenseMatrix DenseMatrix::inverse() const {
    if (empty() || cols_ != rows_) return DenseMatrix();
    const int n = cols_;
    std::vector<double> a(static_cast<std::size_t>(n) * n), work(a.size()), e(n), x(n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) a[static_cast<std::size_t>(i) * n + j] = (*this)(i, j);
    DenseMatrix inv(n, n);
    for (int j = 0; j < n; ++j) {
        work = a;
        std::fill(e.begin(), e.end(), 0.0);
        e[j] = 1.0;
        gaussSolve(work.data(), e.data(), x.data(), n);
        for (int i = 0; i < n; ++i) inv(i, j) = x[i];
    }
    return inv;
}

DenseMatrix DenseMatrix::operator*(const DenseMatrix& other) const {
    if (cols_ != other.rows_) throw std::invalid_argument("wrong matrix dimensions");
    DenseMatrix r(other.cols_, rows_);
    for (int i = 0; i < rows_; ++i)
        for (int j = 0; j < other.cols_; ++j) {
            double s = 0.0;
            for (int k = 0; k < cols_; ++k) s += (*this)(i, k) * other(k, j);
            r(i, j) = s;
        }
    return r;
}

}  // namespace quarvel
