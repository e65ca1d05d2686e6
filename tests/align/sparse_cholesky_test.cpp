#include "align/sparse_cholesky.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace quarvel {
namespace {

// Dense symmetric matrix to its upper block triangle with every upper block stored.
SFM::SparseBlockMatrix upperBlocks(const std::vector<double>& dense,
                                   const std::vector<std::size_t>& sizes) {
    const std::size_t nb = sizes.size();
    std::vector<unsigned char> mask(nb * nb, 0);
    for (std::size_t i = 0; i < nb; ++i) {
        for (std::size_t j = i; j < nb; ++j) mask[i * nb + j] = 1;
    }
    SFM::SparseBlockMatrix s;
    s.init(sizes, sizes, mask.data());
    std::size_t n = 0;
    std::vector<std::size_t> start;
    for (std::size_t z : sizes) {
        start.push_back(n);
        n += z;
    }
    for (std::size_t i = 0; i < nb; ++i) {
        for (std::size_t j = i; j < nb; ++j) {
            MatrixRef b = s.block(i, j);
            for (std::size_t r = 0; r < b.rows; ++r) {
                for (std::size_t c = 0; c < b.cols; ++c)
                    b(r, c) = dense[(start[i] + r) * n + start[j] + c];
            }
        }
    }
    return s;
}

// A well-conditioned symmetric positive definite 5 x 5 matrix.
std::vector<double> spd5() {
    const double l[25] = {2, 0, 0,   0,    0,   0.5, 1.5, 0,   0,   0,    -0.3, 0.2, 1.8,
                          0, 0, 0.1, -0.4, 0.3, 1.2, 0,   0.7, 0.1, -0.2, 0.5,  1.1};
    std::vector<double> a(25, 0.0);
    for (int i = 0; i < 5; ++i) {
        for (int j = 0; j < 5; ++j) {
            for (int k = 0; k < 5; ++k) a[i * 5 + j] += l[i * 5 + k] * l[j * 5 + k];
        }
    }
    return a;
}

TEST(SparseCholesky, SolvesOneByOne) {
    SFM::SparseBlockMatrix s = upperBlocks({4.0}, {1});
    CholmodWorkspace w;
    const double b = 2;
    double x = 0;
    ASSERT_TRUE(SparseCholesky::solve(w.get(), s, &b, &x));
    EXPECT_DOUBLE_EQ(x, 0.5);
}

TEST(SparseCholesky, SolvesBlockSystemLikeDense) {
    const std::vector<double> a = spd5();
    SFM::SparseBlockMatrix s = upperBlocks(a, {3, 2});
    const std::vector<double> b{1, -2, 0.5, 3, -1};
    std::vector<double> x(5, 0.0);
    CholmodWorkspace w;
    std::ostringstream captured;
    std::streambuf* old = std::cout.rdbuf(captured.rdbuf());
    cholmod_sparse* as = SparseCholesky::toSparse(w.get(), s);
    std::cout.rdbuf(old);
    ASSERT_NE(as, nullptr);
    EXPECT_EQ(static_cast<SuiteSparse_long*>(as->p)[5], 15);
    EXPECT_EQ(captured.str(), "");
    cholmod_l_free_sparse(&as, &w.get());

    ASSERT_TRUE(SparseCholesky::solve(w.get(), s, b.data(), x.data()));
    for (int i = 0; i < 5; ++i) {
        double ax = 0;
        for (int j = 0; j < 5; ++j) ax += a[i * 5 + j] * x[j];
        EXPECT_NEAR(ax, b[i], 1e-12);
    }
}

TEST(SparseCholesky, InverseBlocksMatchDenseInverse) {
    const std::vector<double> a = spd5();
    SFM::SparseBlockMatrix s = upperBlocks(a, {3, 2});
    SFM::SparseBlockMatrix p;
    // Only (0, 1) and (1, 1): block row 0 needs its three solves, block row 1 two.
    const unsigned char mask[] = {0, 1, 0, 1};
    p.init({3, 2}, {3, 2}, mask);
    CholmodWorkspace w;
    ASSERT_TRUE(SparseCholesky::inverseBlocks(w.get(), s, p));
    // Check S · (column c of the inverse) for the columns covered by block column 1.
    for (int c = 3; c < 5; ++c) {
        std::vector<double> col(5);
        for (int r = 0; r < 3; ++r) col[r] = p.block(0, 1)(r, c - 3);
        for (int r = 3; r < 5; ++r) col[r] = p.block(1, 1)(r - 3, c - 3);
        for (int i = 0; i < 5; ++i) {
            double v = 0;
            for (int j = 0; j < 5; ++j) v += a[i * 5 + j] * col[j];
            EXPECT_NEAR(v, i == c ? 1.0 : 0.0, 1e-12);
        }
    }
}

TEST(SparseCholesky, NotPositiveDefiniteIsAFailureNotAnError) {
    SFM::SparseBlockMatrix s = upperBlocks({1, 0, 0, -2}, {1, 1});
    const double b[2] = {1, 1};
    double x[2] = {0, 0};
    CholmodWorkspace w;
    EXPECT_FALSE(SparseCholesky::solve(w.get(), s, b, x));
    SFM::SparseBlockMatrix p = s;
    EXPECT_FALSE(SparseCholesky::inverseBlocks(w.get(), s, p));
}

TEST(SparseCholesky, RefusesLowerTriangleAndNonSquare) {
    SFM::SparseBlockMatrix s = upperBlocks({4.0}, {1});
    CholmodWorkspace w;
    const double b = 1;
    double x = 0;
    try {
        SparseCholesky::solve(w.get(), s, &b, &x, false);
        ADD_FAILURE() << "lower triangle accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "lower triangular matrix: not implemented");
    }
    SFM::SparseBlockMatrix rect;
    const unsigned char mask[] = {1};
    rect.init({2}, {3}, mask);
    EXPECT_EQ(SparseCholesky::toSparse(w.get(), rect), nullptr);
    double xs[3] = {0, 0, 0};
    const double bs[3] = {1, 1, 1};
    try {
        SparseCholesky::solve(w.get(), rect, bs, xs);
        ADD_FAILURE() << "non-square system accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Invalid input");
    }
}

}  // namespace
}  // namespace quarvel
