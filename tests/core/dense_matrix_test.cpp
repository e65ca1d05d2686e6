#include "core/dense_matrix.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quarvel {
namespace {

DenseMatrix fromRows(int cols, int rows, std::initializer_list<double> values) {
    DenseMatrix m(cols, rows);
    int k = 0;
    for (double v : values) {
        m(k / cols, k % cols) = v;
        ++k;
    }
    return m;
}

TEST(DenseMatrix, TransposeProductAndInverse) {
    const DenseMatrix a = fromRows(3, 2, {1, 2, 3, 4, 5, 6});  // 2 rows, 3 cols
    const DenseMatrix t = a.transposed();
    EXPECT_EQ(t.rows(), 3);
    EXPECT_EQ(t.cols(), 2);
    EXPECT_EQ(t.rowStep(), 2);
    EXPECT_EQ(t(2, 1), 6);
    const DenseMatrix p = a * t;  // 2x2
    EXPECT_EQ(p(0, 0), 14);
    EXPECT_EQ(p(0, 1), 32);
    EXPECT_EQ(p(1, 1), 77);
    EXPECT_TRUE(a.inverse().empty());
    EXPECT_EQ(a.inverse().cols(), 0);

    const DenseMatrix sq = fromRows(2, 2, {4, 7, 2, 6});
    const DenseMatrix inv = sq.inverse();
    const DenseMatrix id = sq * inv;
    EXPECT_NEAR(id(0, 0), 1, 1e-14);
    EXPECT_NEAR(id(0, 1), 0, 1e-14);
    EXPECT_NEAR(id(1, 0), 0, 1e-14);
    EXPECT_NEAR(id(1, 1), 1, 1e-14);
}

TEST(DenseMatrix, WrongDimensionsThrow) {
    const DenseMatrix a(3, 2), b(3, 2);
    try {
        (void)(a * b);
        FAIL() << "expected std::invalid_argument";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "wrong matrix dimensions");
    }
    DenseMatrix c;
    EXPECT_THROW(c.resize(-1, 2), std::invalid_argument);
}

TEST(DenseMatrix, CopiesShareAndResizeReallocates) {
    DenseMatrix a(2, 2);
    a(0, 0) = 5;
    DenseMatrix b = a;
    b(0, 0) = 9;
    EXPECT_EQ(a(0, 0), 9);  // shared buffer
    double* before = b.data();
    b.resize(2, 2);
    EXPECT_EQ(b.data(), before);  // same size keeps the buffer
    b.resize(3, 2);
    EXPECT_NE(b.data(), before);
    EXPECT_EQ(a(0, 0), 9);  // the other holder keeps the old elements
}

}  // namespace
}  // namespace quarvel
