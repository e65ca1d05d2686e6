#include "align/sparse_block_matrix.h"

#include "core/matrix.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace quarvel {

MatrixRef::MatrixRef(std::size_t rows, std::size_t cols, double* data)
    : rows(rows), cols(cols), data(data) {
    if (rows != 0 && cols != 0 && data == nullptr) throw std::runtime_error("MatrixRef: null data");
}

VectorRef::VectorRef(std::size_t size, double* data) : size(size), data(data) {
    if (size != 0 && data == nullptr) throw std::runtime_error("VectorRef: null data");
}

namespace SFM {

void SparseBlockMatrix::init(const std::vector<std::size_t>& row_sizes,
                             const std::vector<std::size_t>& col_sizes,
                             const unsigned char* mask) {
    rowSizes = row_sizes;
    colSizes = col_sizes;
    const std::size_t nr = rowSizes.size();
    const std::size_t nc = colSizes.size();
    std::size_t blocks = 0;
    std::size_t value_count = 0;
    for (std::size_t i = 0; i < nr; ++i) {
        for (std::size_t j = 0; j < nc; ++j) {
            if (mask[i * nc + j] == 0) continue;
            ++blocks;
            value_count += rowSizes[i] * colSizes[j];
        }
    }
    values.resize(value_count);
    blockOffsets.resize(blocks);
    blockCols.resize(blocks);
    rowStarts.resize(nr + 1);
    std::size_t k = 0;
    std::size_t offset = 0;
    for (std::size_t i = 0; i < nr; ++i) {
        rowStarts[i] = k;
        for (std::size_t j = 0; j < nc; ++j) {
            if (mask[i * nc + j] == 0) continue;
            blockOffsets[k] = offset;
            blockCols[k] = j;
            offset += rowSizes[i] * colSizes[j];
            ++k;
        }
    }
    rowStarts[nr] = k;
}

MatrixRef SparseBlockMatrix::block(std::size_t i, std::size_t j, std::size_t* index) {
    const auto first = blockCols.begin() + static_cast<std::ptrdiff_t>(rowStarts[i]);
    const auto last = blockCols.begin() + static_cast<std::ptrdiff_t>(rowStarts[i + 1]);
    const auto found = std::lower_bound(first, last, j);
    if (found == last || *found != j) {
        if (index != nullptr) *index = SIZE_MAX;
        return MatrixRef(rowSizes[i], colSizes[j], nullptr);
    }
    const auto k = static_cast<std::size_t>(found - blockCols.begin());
    if (index != nullptr) *index = k;
    return storedBlock(i, k);
}

MatrixRef SparseBlockMatrix::storedBlock(std::size_t i, std::size_t k) {
    const std::size_t offset = blockOffsets[k];
    double* data = offset < values.size() ? values.data() + offset : nullptr;
    return MatrixRef(rowSizes[i], colSizes[blockCols[k]], data);
}

void SparseBlockMatrix::setZero() {
    std::fill(values.begin(), values.end(), 0.0);
}

BlockVector::BlockVector(const BlockVector& other)
    : size(other.size), values(other.values), offsets(other.offsets) {
    data = values.empty() ? nullptr : values.data();
}

BlockVector& BlockVector::operator=(const BlockVector& other) {
    size = other.size;
    values = other.values;
    offsets = other.offsets;
    data = values.empty() ? nullptr : values.data();
    return *this;
}

void BlockVector::resize(const std::vector<std::size_t>& block_sizes) {
    offsets.resize(block_sizes.size() + 1);
    std::size_t total = 0;
    for (std::size_t k = 0; k < block_sizes.size(); ++k) {
        offsets[k] = total;
        total += block_sizes[k];
    }
    offsets[block_sizes.size()] = total;
    values.resize(total);
    size = total;
    data = total == 0 ? nullptr : values.data();
}

VectorRef BlockVector::block(std::size_t k) {
    const std::size_t offset = offsets[k];
    return VectorRef(offsets[k + 1] - offset,
                     offset < values.size() ? values.data() + offset : nullptr);
}

void BlockVector::setZero() {
    std::fill(values.begin(), values.end(), 0.0);
}

void BlockDiagonalMatrix::init(const std::vector<std::size_t>& block_sizes) {
    sizes = block_sizes;
    offsets.resize(sizes.size());
    std::size_t total = 0;
    for (std::size_t k = 0; k < sizes.size(); ++k) {
        offsets[k] = total;
        total += sizes[k] * sizes[k];
    }
    values.resize(total);
}

MatrixRef BlockDiagonalMatrix::block(std::size_t k) {
    const std::size_t offset = offsets[k];
    return MatrixRef(sizes[k], sizes[k], offset < values.size() ? values.data() + offset : nullptr);
}

void BlockDiagonalMatrix::setZero() {
    std::fill(values.begin(), values.end(), 0.0);
}

void BlockColumn::reset(const std::size_t* block_rows, std::size_t count, std::size_t columns) {
    blockRows.assign(block_rows, block_rows + count);
    offsets.resize(count);
    cols = columns;
    rows = 0;
    for (std::size_t k = 0; k < count; ++k) {
        offsets[k] = rows * cols;
        rows += block_rows[k];
    }
    values.assign(rows * cols, 0.0);
    data = values.empty() ? nullptr : values.data();
}

MatrixRef BlockColumn::block(std::size_t k) {
    const std::size_t offset = offsets[k];
    return MatrixRef(blockRows[k], cols, offset < values.size() ? values.data() + offset : nullptr);
}

}  // namespace SFM

namespace {

bool fitsABt(const MatrixRef& m, const MatrixRef& a, const MatrixRef& b) {
    return a.cols == b.cols && m.rows == a.rows && m.cols == b.rows;
}

bool fitsAb(const VectorRef& y, const MatrixRef& a, const VectorRef& b) {
    return a.cols == b.size && a.rows == y.size;
}

// Row i of A dotted with row j of B over an inner dimension known at compile time; the common
// image observation has two residuals and the common point three coordinates.
template <std::size_t N>
inline double dotFixed(const double* a, const double* b) {
    double s = 0;
    for (std::size_t k = 0; k < N; ++k) s += a[k] * b[k];
    return s;
}

inline double dot(const double* a, const double* b, std::size_t n) {
    double s = 0;
    for (std::size_t k = 0; k < n; ++k) s += a[k] * b[k];
    return s;
}

// sign * A Bᵀ into M (assign or accumulate), diagonal of the product scaled by diag.
template <std::size_t N, bool Assign>
void abtFixed(MatrixRef m, MatrixRef a, MatrixRef b, double sign, double diag) {
    for (std::size_t i = 0; i < m.rows; ++i) {
        const double* ai = a.data + i * N;
        double* mi = m.data + i * m.cols;
        for (std::size_t j = 0; j < m.cols; ++j) {
            double v = dotFixed<N>(ai, b.data + j * N) * sign;
            if (i == j) v *= diag;
            if (Assign) {
                mi[j] = v;
            } else {
                mi[j] += v;
            }
        }
    }
}

template <bool Assign>
void abt(MatrixRef m, MatrixRef a, MatrixRef b, double sign, double diag) {
    switch (a.cols) {
        case 1:
            return abtFixed<1, Assign>(m, a, b, sign, diag);
        case 2:
            return abtFixed<2, Assign>(m, a, b, sign, diag);
        case 3:
            return abtFixed<3, Assign>(m, a, b, sign, diag);
        default:
            break;
    }
    const std::size_t n = a.cols;
    for (std::size_t i = 0; i < m.rows; ++i) {
        const double* ai = a.data + i * n;
        double* mi = m.data + i * m.cols;
        for (std::size_t j = 0; j < m.cols; ++j) {
            double v = dot(ai, b.data + j * n, n) * sign;
            if (i == j) v *= diag;
            if (Assign) {
                mi[j] = v;
            } else {
                mi[j] += v;
            }
        }
    }
}

}  // namespace

void matrix_add(MatrixRef m, MatrixRef a) {
    if (m.rows != a.rows || m.cols != a.cols) {
        throw std::runtime_error("matrix_add: wrong dimensions");
    }
    const std::size_t n = m.rows * m.cols;
    for (std::size_t k = 0; k < n; ++k) m.data[k] += a.data[k];
}

void matrix_add_ABt(MatrixRef m, MatrixRef a, MatrixRef b) {
    if (!fitsABt(m, a, b)) throw std::runtime_error("matrix_add_ABt: wrong dimensions");
    abt<false>(m, a, b, 1.0, 1.0);
}

void matrix_add_ABt_damped(MatrixRef m, MatrixRef a, MatrixRef b, double factor) {
    if (!fitsABt(m, a, b)) throw std::runtime_error("matrix_add_ABt: wrong dimensions");
    abt<false>(m, a, b, 1.0, factor);
}

void matrix_sub_ABt(MatrixRef m, MatrixRef a, MatrixRef b) {
    if (!fitsABt(m, a, b)) throw std::runtime_error("matrix_sub_ABt: wrong dimensions");
    abt<false>(m, a, b, -1.0, 1.0);
}

void matrix_mul_ABt(MatrixRef m, MatrixRef a, MatrixRef b) {
    if (!fitsABt(m, a, b)) throw std::runtime_error("matrix_mul_ABt: wrong dimensions");
    abt<true>(m, a, b, 1.0, 1.0);
}

void vector_add_Ab(VectorRef y, MatrixRef a, VectorRef b) {
    if (!fitsAb(y, a, b)) throw std::runtime_error("vector_add_Ab: wrong dimensions");
    for (std::size_t i = 0; i < a.rows; ++i) y.data[i] += dot(a.data + i * a.cols, b.data, a.cols);
}

void vector_sub_Ab(VectorRef y, MatrixRef a, VectorRef b) {
    if (!fitsAb(y, a, b)) throw std::runtime_error("vector_sub_Ab: wrong dimensions");
    for (std::size_t i = 0; i < a.rows; ++i) y.data[i] -= dot(a.data + i * a.cols, b.data, a.cols);
}

void vector_mul_Ab(VectorRef y, MatrixRef a, VectorRef b) {
    if (!fitsAb(y, a, b)) throw std::runtime_error("vector_mul_Ab: wrong dimensions");
    for (std::size_t i = 0; i < a.rows; ++i) y.data[i] = dot(a.data + i * a.cols, b.data, a.cols);
}

void vector_sub_Atb(VectorRef y, MatrixRef a, VectorRef b) {
    if (a.rows != b.size || a.cols != y.size) {
        throw std::runtime_error("vector_sub_Atb: wrong dimensions");
    }
    for (std::size_t i = 0; i < a.rows; ++i) {
        const double bi = b.data[i];
        const double* ai = a.data + i * a.cols;
        for (std::size_t j = 0; j < a.cols; ++j) y.data[j] -= ai[j] * bi;
    }
}

bool invert2x2(const double* src, double* dst) {
    const double a = src[0], b = src[1], c = src[2], d = src[3];
    const double e = a * d - b * c;
    if (e == 0) return false;
    dst[0] = d / e;
    dst[1] = -b / e;
    dst[2] = -c / e;
    dst[3] = a / e;
    return true;
}

bool matrix_invert(MatrixRef a) {
    if (a.rows != a.cols || a.rows > 4) throw std::runtime_error("matrix_invert: wrong dimensions");
    switch (a.rows) {
        case 0:
            return true;
        case 1:
            if (a.data[0] == 0) return false;
            a.data[0] = 1.0 / a.data[0];
            return true;
        case 2:
            return invert2x2(a.data, a.data);
        case 3:
            return invert3x3(a.data, a.data);
        default:
            return invert4x4(a.data, a.data);
    }
}

}  // namespace quarvel
