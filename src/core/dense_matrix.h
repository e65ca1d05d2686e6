#pragma once

#include "core/shared_buffer.h"

namespace quarvel {

// A small dynamic row-major matrix of doubles used by calibration conversions. Element (row, col)
// is at data()[row * rowStep() + col]. Copies share the element buffer (a view onto foreign
// memory has an empty buffer), so writing through one copy shows in all: copy explicitly before
// changing a shared matrix. Not synchronised.
class DenseMatrix {
public:
    DenseMatrix() = default;
    DenseMatrix(int cols, int rows) { resize(cols, rows); }
    // A view onto caller-owned memory; the caller keeps it alive.
    static DenseMatrix view(double* data, int cols, int rows, int row_step);

    // Reallocates (uninitialised) unless the size is unchanged; the row step becomes `cols`.
    // Throws std::invalid_argument "wrong matrix dimensions" for a negative size.
    void resize(int cols, int rows);

    int cols() const { return cols_; }
    int rows() const { return rows_; }
    int rowStep() const { return row_step_; }
    double* data() const { return data_; }
    bool empty() const { return cols_ == 0 || rows_ == 0; }
    double& operator()(int row, int col) const {
        return data_[static_cast<long>(row) * row_step_ + col];
    }

    DenseMatrix transposed() const;
    // Inverse column by column through Gaussian elimination; an empty matrix when this one is
    // empty or not square. A singular matrix gives zeros where the elimination met zero pivots.
    DenseMatrix inverse() const;
    // Throws std::invalid_argument "wrong matrix dimensions" when cols() != other.rows().
    DenseMatrix operator*(const DenseMatrix& other) const;

private:
    int cols_ = 0;
    int rows_ = 0;
    int row_step_ = 0;
    double* data_ = nullptr;
    SharedBuffer buffer_;
};

}  // namespace quarvel
