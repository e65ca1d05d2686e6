#include "align/sparse_block_matrix.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace quarvel {
namespace {

std::vector<double> randomValues(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::vector<double> v(n);
    for (double& x : v) x = unit(rng);
    return v;
}

void expectRuntimeError(const std::function<void()>& call, const std::string& message) {
    try {
        call();
        ADD_FAILURE() << "no exception, expected " << message;
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), message);
    }
}

TEST(MatrixRef, NullDataOnlyForEmptyViews) {
    EXPECT_NO_THROW(MatrixRef(0, 5, nullptr));
    EXPECT_NO_THROW(MatrixRef(5, 0, nullptr));
    EXPECT_NO_THROW(VectorRef(0, nullptr));
    expectRuntimeError([] { MatrixRef(2, 3, nullptr); }, "MatrixRef: null data");
    expectRuntimeError([] { VectorRef(2, nullptr); }, "VectorRef: null data");
}

// Each product kernel against a plain triple loop, over shapes that take the unrolled inner
// dimensions (1, 2, 3) and the general one.
TEST(BlockKernels, ProductsMatchDenseReference) {
    for (std::size_t inner : {1u, 2u, 3u, 5u}) {
        SCOPED_TRACE("inner " + std::to_string(inner));
        const std::size_t rows = 4, cols = 3;
        std::vector<double> a = randomValues(rows * inner, 1);
        std::vector<double> b = randomValues(cols * inner, 2);
        std::vector<double> m0 = randomValues(rows * cols, 3);
        std::vector<double> ref(rows * cols, 0.0);
        for (std::size_t i = 0; i < rows; ++i) {
            for (std::size_t j = 0; j < cols; ++j) {
                for (std::size_t k = 0; k < inner; ++k)
                    ref[i * cols + j] += a[i * inner + k] * b[j * inner + k];
            }
        }
        MatrixRef av(rows, inner, a.data()), bv(cols, inner, b.data());
        struct Case {
            const char* name;
            std::function<void(MatrixRef)> run;
            std::function<double(std::size_t, std::size_t, double)> expect;
        };
        const Case cases[] = {
            {"add",
             [&](MatrixRef m) { matrix_add_ABt(m, av, bv); },
             [&](std::size_t i, std::size_t j, double m) { return m + ref[i * cols + j]; }},
            {"sub",
             [&](MatrixRef m) { matrix_sub_ABt(m, av, bv); },
             [&](std::size_t i, std::size_t j, double m) { return m - ref[i * cols + j]; }},
            {"mul",
             [&](MatrixRef m) { matrix_mul_ABt(m, av, bv); },
             [&](std::size_t i, std::size_t j, double) { return ref[i * cols + j]; }},
            {"damped",
             [&](MatrixRef m) { matrix_add_ABt_damped(m, av, bv, 1.5); },
             [&](std::size_t i, std::size_t j, double m) {
                 return m + (i == j ? 1.5 : 1.0) * ref[i * cols + j];
             }},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            std::vector<double> m = m0;
            c.run(MatrixRef(rows, cols, m.data()));
            for (std::size_t i = 0; i < rows; ++i) {
                for (std::size_t j = 0; j < cols; ++j) {
                    EXPECT_NEAR(m[i * cols + j], c.expect(i, j, m0[i * cols + j]), 1e-12);
                }
            }
        }
    }
}

TEST(BlockKernels, VectorProductsMatchDenseReference) {
    const std::size_t rows = 3, cols = 4;
    std::vector<double> a = randomValues(rows * cols, 4);
    std::vector<double> x = randomValues(cols, 5);
    std::vector<double> z = randomValues(rows, 6);
    std::vector<double> y0 = randomValues(rows, 7);
    std::vector<double> w0 = randomValues(cols, 8);
    MatrixRef av(rows, cols, a.data());
    std::vector<double> add = y0, sub = y0, mul = y0, subt = w0;
    vector_add_Ab(VectorRef(rows, add.data()), av, VectorRef(cols, x.data()));
    vector_sub_Ab(VectorRef(rows, sub.data()), av, VectorRef(cols, x.data()));
    vector_mul_Ab(VectorRef(rows, mul.data()), av, VectorRef(cols, x.data()));
    vector_sub_Atb(VectorRef(cols, subt.data()), av, VectorRef(rows, z.data()));
    for (std::size_t i = 0; i < rows; ++i) {
        double ax = 0;
        for (std::size_t k = 0; k < cols; ++k) ax += a[i * cols + k] * x[k];
        EXPECT_NEAR(add[i], y0[i] + ax, 1e-12);
        EXPECT_NEAR(sub[i], y0[i] - ax, 1e-12);
        EXPECT_NEAR(mul[i], ax, 1e-12);
    }
    for (std::size_t j = 0; j < cols; ++j) {
        double atz = 0;
        for (std::size_t k = 0; k < rows; ++k) atz += a[k * cols + j] * z[k];
        EXPECT_NEAR(subt[j], w0[j] - atz, 1e-12);
    }
}

TEST(BlockKernels, WrongDimensionsThrowNamedErrors) {
    std::vector<double> buffer(64, 1.0);
    double* d = buffer.data();
    struct Case {
        std::function<void()> call;
        const char* message;
    };
    const Case cases[] = {
        {[&] { matrix_add(MatrixRef(2, 2, d), MatrixRef(2, 3, d)); },
         "matrix_add: wrong dimensions"},
        {[&] { matrix_add_ABt(MatrixRef(2, 2, d), MatrixRef(2, 3, d), MatrixRef(2, 2, d)); },
         "matrix_add_ABt: wrong dimensions"},
        {[&] {
             matrix_add_ABt_damped(MatrixRef(2, 3, d), MatrixRef(2, 2, d), MatrixRef(2, 2, d), 2);
         },
         "matrix_add_ABt: wrong dimensions"},
        {[&] { matrix_sub_ABt(MatrixRef(3, 2, d), MatrixRef(2, 2, d), MatrixRef(2, 2, d)); },
         "matrix_sub_ABt: wrong dimensions"},
        {[&] { matrix_mul_ABt(MatrixRef(2, 2, d), MatrixRef(2, 2, d), MatrixRef(3, 2, d)); },
         "matrix_mul_ABt: wrong dimensions"},
        {[&] { vector_add_Ab(VectorRef(2, d), MatrixRef(2, 3, d), VectorRef(2, d)); },
         "vector_add_Ab: wrong dimensions"},
        {[&] { vector_sub_Ab(VectorRef(3, d), MatrixRef(2, 3, d), VectorRef(3, d)); },
         "vector_sub_Ab: wrong dimensions"},
        {[&] { vector_mul_Ab(VectorRef(3, d), MatrixRef(2, 3, d), VectorRef(3, d)); },
         "vector_mul_Ab: wrong dimensions"},
        {[&] { vector_sub_Atb(VectorRef(2, d), MatrixRef(2, 3, d), VectorRef(2, d)); },
         "vector_sub_Atb: wrong dimensions"},
        {[&] { matrix_invert(MatrixRef(5, 5, d)); }, "matrix_invert: wrong dimensions"},
        {[&] { matrix_invert(MatrixRef(2, 3, d)); }, "matrix_invert: wrong dimensions"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        expectRuntimeError(c.call, c.message);
    }
}

TEST(BlockKernels, InvertSmallBlocks) {
    std::vector<double> zero{0.0};
    EXPECT_FALSE(matrix_invert(MatrixRef(1, 1, zero.data())));
    EXPECT_EQ(zero[0], 0.0);
    std::vector<double> four{4.0};
    EXPECT_TRUE(matrix_invert(MatrixRef(1, 1, four.data())));
    EXPECT_EQ(four[0], 0.25);
    std::vector<double> twice{1, 2, 3, 1, 2, 3, 0, 1, 5};
    const std::vector<double> before = twice;
    EXPECT_FALSE(matrix_invert(MatrixRef(3, 3, twice.data())));
    EXPECT_EQ(twice, before);
    EXPECT_TRUE(matrix_invert(MatrixRef(0, 0, nullptr)));

    for (std::size_t n = 2; n <= 4; ++n) {
        SCOPED_TRACE("size " + std::to_string(n));
        std::vector<double> a = randomValues(n * n, unsigned(10 + n));
        for (std::size_t i = 0; i < n; ++i) a[i * n + i] += 3.0;
        std::vector<double> inv = a;
        ASSERT_TRUE(matrix_invert(MatrixRef(n, n, inv.data())));
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = 0; j < n; ++j) {
                double s = 0;
                for (std::size_t k = 0; k < n; ++k) s += a[i * n + k] * inv[k * n + j];
                EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-12);
            }
        }
    }
}

TEST(SparseBlockMatrix, InitLaysOutMaskedBlocks) {
    SFM::SparseBlockMatrix m;
    const unsigned char mask[] = {1,
                                  0,
                                  1,  //
                                  0,
                                  0,
                                  0,  //
                                  0,
                                  1,
                                  1};
    m.init({2, 1, 3}, {3, 2, 1}, mask);
    EXPECT_EQ(m.rowStarts, (std::vector<std::size_t>{0, 2, 2, 4}));
    EXPECT_EQ(m.blockCols, (std::vector<std::size_t>{0, 2, 1, 2}));
    EXPECT_EQ(m.blockOffsets, (std::vector<std::size_t>{0, 6, 8, 14}));
    EXPECT_EQ(m.values.size(), 17u);
    std::size_t index = 0;
    MatrixRef b = m.block(2, 1, &index);
    EXPECT_EQ(index, 2u);
    EXPECT_EQ(b.rows, 3u);
    EXPECT_EQ(b.cols, 2u);
    EXPECT_EQ(b.data, m.values.data() + 8);
    expectRuntimeError([&] { m.block(0, 1, &index); }, "MatrixRef: null data");

    SFM::SparseBlockMatrix empty;
    const unsigned char none[] = {0, 0, 0, 0};
    empty.init({2, 2}, {2, 2}, none);
    EXPECT_TRUE(empty.values.empty());
    EXPECT_EQ(empty.rowStarts, (std::vector<std::size_t>{0, 0, 0}));
}

TEST(BlockVector, ResizeAndCopyKeepTheirOwnStorage) {
    SFM::BlockVector v;
    v.resize({2, 0, 3});
    EXPECT_EQ(v.offsets, (std::vector<std::size_t>{0, 2, 2, 5}));
    EXPECT_EQ(v.size, 5u);
    v.block(2)[1] = 7;
    SFM::BlockVector copy = v;
    copy.block(2)[1] = 1;
    EXPECT_EQ(v.values[3], 7);
    EXPECT_EQ(copy.data, copy.values.data());
    EXPECT_EQ(v.block(1).size, 0u);

    SFM::BlockVector none;
    none.resize({0, 0});
    EXPECT_EQ(none.data, nullptr);
}

}  // namespace
}  // namespace quarvel
