#pragma once

#include <cstddef>
#include <vector>

namespace quarvel {

// Non-owning row-major view of a dense block; element (i, j) at data[i * cols + j]. A view with a
// zero dimension may have null data; any other view with null data throws
// std::runtime_error "MatrixRef: null data" when constructed.
struct MatrixRef {
    std::size_t rows = 0;
    std::size_t cols = 0;
    double* data = nullptr;

    MatrixRef(std::size_t rows, std::size_t cols, double* data);

    double& operator()(std::size_t i, std::size_t j) const { return data[i * cols + j]; }
};

// Non-owning view of a dense vector; non-zero size with null data throws "VectorRef: null data".
struct VectorRef {
    std::size_t size = 0;
    double* data = nullptr;

    VectorRef(std::size_t size, double* data);

    double& operator[](std::size_t i) const { return data[i]; }
};

namespace SFM {

// A block-sparse matrix in compressed block rows. Blocks are stored row by row, columns ascending
// within a row, each block row-major. The reduced system keeps only its upper block triangle.
// A plain value; concurrent readers are safe, writers to distinct blocks are safe.
struct SparseBlockMatrix {
    std::vector<std::size_t> rowSizes;
    std::vector<std::size_t> colSizes;
    std::vector<double> values;
    std::vector<std::size_t> blockOffsets;
    std::vector<std::size_t> blockCols;
    // One entry per block row plus a final entry with the number of stored blocks.
    std::vector<std::size_t> rowStarts;

    // mask holds one byte per block position, (i, j) at i * colSizes.size() + j, non-zero where a
    // block is stored. Values of the blocks are zero after a first init.
    void init(const std::vector<std::size_t>& row_sizes,
              const std::vector<std::size_t>& col_sizes,
              const unsigned char* mask);
    // View of block (i, j); a block that is not stored has null data (and so throws unless one of
    // its dimensions is zero). index receives the stored block number, or SIZE_MAX.
    MatrixRef block(std::size_t i, std::size_t j, std::size_t* index = nullptr);
    // View of stored block number k of block row i.
    MatrixRef storedBlock(std::size_t i, std::size_t k);
    std::size_t blockRowCount() const { return rowSizes.size(); }
    std::size_t blockColCount() const { return colSizes.size(); }
    void setZero();
};

// A dense vector split into consecutive blocks.
struct BlockVector {
    std::size_t size = 0;
    double* data = nullptr;
    std::vector<double> values;
    // Start of each block plus a final entry equal to size.
    std::vector<std::size_t> offsets;

    BlockVector() = default;
    BlockVector(const BlockVector& other);
    BlockVector& operator=(const BlockVector& other);

    void resize(const std::vector<std::size_t>& block_sizes);
    VectorRef block(std::size_t k);
    std::size_t blockCount() const { return offsets.empty() ? 0 : offsets.size() - 1; }
    void setZero();
};

// Square dense blocks on the diagonal only.
struct BlockDiagonalMatrix {
    std::vector<std::size_t> sizes;
    std::vector<double> values;
    std::vector<std::size_t> offsets;

    void init(const std::vector<std::size_t>& block_sizes);
    MatrixRef block(std::size_t k);
    void setZero();
};

// A vertical stack of dense blocks sharing one column count: a term's transposed Jacobian (one
// block per parameter block) or the coupling blocks of one point with its cameras. Set up in place
// by its user through reset().
struct BlockColumn {
    std::size_t rows = 0;
    std::size_t cols = 0;
    double* data = nullptr;
    std::vector<double> values;
    std::vector<std::size_t> blockRows;
    std::vector<std::size_t> offsets;

    // Lays out blocks of the given row counts with `cols` columns, all zero. Keeps the capacity of
    // the vectors, so a buffer reused from term to term stops allocating once it has grown.
    void reset(const std::size_t* block_rows, std::size_t count, std::size_t cols);
    MatrixRef block(std::size_t k);
};

}  // namespace SFM

// Dense block kernels. Each checks the dimensions of its views first and throws
// std::runtime_error "<name>: wrong dimensions" when they do not fit; none allocates.
void matrix_add(MatrixRef m, MatrixRef a);
// M += A Bᵀ.
void matrix_add_ABt(MatrixRef m, MatrixRef a, MatrixRef b);
// M += A Bᵀ with every diagonal element of the product scaled by `factor` (damped normal blocks).
void matrix_add_ABt_damped(MatrixRef m, MatrixRef a, MatrixRef b, double factor);
// M -= A Bᵀ.
void matrix_sub_ABt(MatrixRef m, MatrixRef a, MatrixRef b);
// M = A Bᵀ.
void matrix_mul_ABt(MatrixRef m, MatrixRef a, MatrixRef b);
// y += A b, y -= A b, y = A b.
void vector_add_Ab(VectorRef y, MatrixRef a, VectorRef b);
void vector_sub_Ab(VectorRef y, MatrixRef a, VectorRef b);
void vector_mul_Ab(VectorRef y, MatrixRef a, VectorRef b);
// y -= Aᵀ b.
void vector_sub_Atb(VectorRef y, MatrixRef a, VectorRef b);
// Inverts a square block of at most 4 rows in place by the adjugate. False, block unchanged, when
// the determinant is exactly zero (a NaN determinant is not zero); throws
// "matrix_invert: wrong dimensions" for other shapes.
bool matrix_invert(MatrixRef a);
// [a b; c d] in src to its inverse in dst (src may be dst); false and nothing written when the
// determinant is exactly zero.
bool invert2x2(const double* src, double* dst);

}  // namespace quarvel
