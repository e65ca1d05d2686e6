#include "core/sparse_matrix.h"

#include "core/least_squares_system.h"
#include "core/sparse_symmetric_matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace quarvel {
namespace {

using geom::Coeff;
using geom::LeastSquaresSystem;
using geom::SparseMatrix;

// Dense Gaussian elimination with partial pivoting, the reference for the sparse solve.
std::vector<double> denseSolve(std::vector<std::vector<double>> a, std::vector<double> b) {
    const size_t n = b.size();
    for (size_t c = 0; c < n; ++c) {
        size_t p = c;
        for (size_t r = c + 1; r < n; ++r) {
            if (std::abs(a[r][c]) > std::abs(a[p][c])) p = r;
        }
        std::swap(a[c], a[p]);
        std::swap(b[c], b[p]);
        for (size_t r = c + 1; r < n; ++r) {
            const double f = a[r][c] / a[c][c];
            for (size_t k = c; k < n; ++k) a[r][k] -= f * a[c][k];
            b[r] -= f * b[c];
        }
    }
    std::vector<double> x(n);
    for (size_t i = n; i-- > 0;) {
        double s = b[i];
        for (size_t k = i + 1; k < n; ++k) s -= a[i][k] * x[k];
        x[i] = s / a[i][i];
    }
    return x;
}

// A sparse symmetric positive definite matrix: a banded random matrix B, then B^T B + I.
std::vector<std::vector<double>> randomSpd(std::mt19937& rng, size_t n) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<std::vector<double>> b(n, std::vector<double>(n, 0.0));
    for (size_t i = 0; i < n; ++i) {
        b[i][i] = 2.0 + u(rng);
        if (i + 3 < n) b[i][i + 3] = u(rng);
        if (i + 7 < n) b[i][i + 7] = u(rng);
    }
    std::vector<std::vector<double>> a(n, std::vector<double>(n, 0.0));
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < n; ++j) {
            for (size_t k = 0; k < n; ++k) a[i][j] += b[k][i] * b[k][j];
        }
        a[i][i] += 1.0;
    }
    return a;
}

TEST(SparseSymmetricMatrix, SolveEqualsDenseSolve) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-5.0, 5.0);
    for (size_t n : {1u, 5u, 40u}) {
        SCOPED_TRACE("n = " + std::to_string(n));
        const auto a = randomSpd(rng, n);
        std::vector<double> b(n);
        for (double& v : b) v = u(rng);
        // Both triangles stored, columns in reverse row order: only the lower triangle counts
        // and the solve sorts what it hands on.
        SparseSymmetricMatrix m(n, n);
        for (size_t j = 0; j < n; ++j) {
            for (size_t i = n; i-- > 0;) {
                if (a[i][j] != 0.0) m.column(j).push_back({a[i][j], int64_t(i)});
            }
        }
        for (bool supernodal : {false, true}) {
            std::vector<double> x(n, 0.0);
            ASSERT_TRUE(m.solve(x.data(), b.data(), supernodal));
            const auto expected = denseSolve(a, b);
            for (size_t i = 0; i < n; ++i) EXPECT_NEAR(x[i], expected[i], 1e-9);
        }
    }
}

TEST(SparseSymmetricMatrix, UsesLowerTriangleAndSumsRepeatedRows) {
    // Lower triangle [[4, .], [1, 3]] written as 4 = 1 + 3 in column 0 and with a garbage
    // upper entry in column 1.
    SparseSymmetricMatrix m(2, 2);
    m.column(0) = {{1.0, 1}, {3.0, 0}, {1.0, 0}};
    m.column(1) = {{3.0, 1}, {100.0, 0}};
    const double b[2] = {5.0, 4.0};
    double x[2] = {0, 0};
    ASSERT_TRUE(m.solve(x, b, false));
    EXPECT_NEAR(x[0], 1.0, 1e-12);
    EXPECT_NEAR(x[1], 1.0, 1e-12);
}

TEST(SparseSymmetricMatrix, RejectsUnusableMatricesAndLeavesSolutionUntouched) {
    struct Case {
        const char* name;
        SparseSymmetricMatrix m;
    };
    std::vector<Case> cases;
    {
        SparseSymmetricMatrix m(2, 2);
        m.column(0) = {{1.0, 0}, {2.0, 1}};
        m.column(1) = {{1.0, 1}};  // determinant 1 - 4 < 0
        cases.push_back({"indefinite", m});
    }
    {
        SparseSymmetricMatrix m(2, 2);
        m.column(0) = {{-1.0, 0}};
        m.column(1) = {{1.0, 1}};
        cases.push_back({"negative pivot", m});
    }
    {
        SparseSymmetricMatrix m(2, 2);
        m.column(0) = {{1.0, 0}};
        cases.push_back({"zero pivot", m});
    }
    {
        SparseSymmetricMatrix m(3, 2);
        cases.push_back({"not square", m});
    }
    {
        SparseSymmetricMatrix m(2, 2);
        m.column(0) = {{1.0, 0}, {0.5, 2}};
        m.column(1) = {{1.0, 1}};
        cases.push_back({"row outside", m});
    }
    {
        SparseSymmetricMatrix m(2, 2);
        m.column(0) = {{std::nan(""), 0}};
        m.column(1) = {{1.0, 1}};
        cases.push_back({"not a number", m});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double b[3] = {1.0, 1.0, 1.0};
        double x[3] = {7.0, 7.0, 7.0};
        EXPECT_FALSE(c.m.solve(x, b, false));
        EXPECT_EQ(x[0], 7.0);
        EXPECT_EQ(x[1], 7.0);
    }
}

TEST(SparseMatrix, AddAccumulatesAndIgnoresZerosAndOutside) {
    SparseMatrix m(2, 3);
    m.add(0, 1, 0.0);
    EXPECT_EQ(m.nonZeroCount(), 0u);
    m.add(0, 1, 1.5);
    m.add(0, 1, 1.5);
    m.add(2, 0, 1.0);
    m.add(0, 3, 1.0);
    m.add(-1, 0, 1.0);
    ASSERT_EQ(m.row(0).size(), 1u);
    EXPECT_EQ(m.row(0)[0].value, 3.0);
    EXPECT_EQ(m.row(0)[0].index, 1);
    EXPECT_EQ(m.nonZeroCount(), 1u);
}

TEST(SparseMatrix, SetRowOutsideChangesNothing) {
    SparseMatrix m(2, 2);
    const Coeff row[2] = {{1.0, 1}, {2.0, 0}};
    EXPECT_TRUE(m.setRow(1, row, 2));
    EXPECT_FALSE(m.setRow(2, row, 2));
    EXPECT_EQ(m.nonZeroCount(), 2u);
    m.sortRows();
    EXPECT_EQ(m.row(1)[0].index, 0);
    EXPECT_EQ(m.row(1)[1].index, 1);
}

TEST(SparseMatrix, TransposeListsEntriesInSourceRowOrder) {
    SparseMatrix m(2, 3);
    m.add(0, 2, 1.0);
    m.add(0, 0, 2.0);
    m.add(1, 2, 3.0);
    m.add(1, 1, 4.0);
    SparseMatrix t;
    ASSERT_TRUE(m.transpose(t));
    ASSERT_EQ(t.rowCount(), 3u);
    EXPECT_EQ(t.columnCount(), 2u);
    ASSERT_EQ(t.row(0).size(), 1u);
    EXPECT_EQ(t.row(0)[0].value, 2.0);
    ASSERT_EQ(t.row(1).size(), 1u);
    EXPECT_EQ(t.row(1)[0].index, 1);
    ASSERT_EQ(t.row(2).size(), 2u);
    EXPECT_EQ(t.row(2)[0].index, 0);
    EXPECT_EQ(t.row(2)[0].value, 1.0);
    EXPECT_EQ(t.row(2)[1].index, 1);
    EXPECT_EQ(t.row(2)[1].value, 3.0);
}

TEST(SparseMatrix, NormalProductMatchesDense) {
    // A is 3 x 2; A^T A computed through the transpose must equal the dense product.
    SparseMatrix a(3, 2);
    const double dense[3][2] = {{1, 2}, {0, 3}, {4, 0}};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 2; ++j) a.add(i, j, dense[i][j]);
    }
    SparseMatrix t, n;
    ASSERT_TRUE(a.transpose(t));
    ASSERT_TRUE(t.multiply(a, n));
    ASSERT_EQ(n.rowCount(), 2u);
    double got[2][2] = {{0, 0}, {0, 0}};
    for (int i = 0; i < 2; ++i) {
        for (const Coeff& c : n.row(i)) got[i][c.index] += c.value;
    }
    EXPECT_EQ(got[0][0], 17.0);
    EXPECT_EQ(got[0][1], 2.0);
    EXPECT_EQ(got[1][0], 2.0);
    EXPECT_EQ(got[1][1], 13.0);

    std::vector<double> y;
    ASSERT_TRUE(a.multiplyVector({1.0, -1.0}, y));
    EXPECT_EQ(y, (std::vector<double>{-1.0, -3.0, 4.0}));
    EXPECT_FALSE(a.multiplyVector({1.0}, y));
}

TEST(SparseMatrix, SymmetricProductIgnoresEntriesBelowDiagonal) {
    SparseMatrix m(2, 2);
    m.add(0, 0, 2.0);
    m.add(0, 1, 1.0);
    m.add(1, 1, 3.0);
    m.add(1, 0, 100.0);  // below the diagonal: ignored
    std::vector<double> y;
    ASSERT_TRUE(m.multiplySymmetricVector({1.0, 2.0}, y));
    EXPECT_EQ(y, (std::vector<double>{4.0, 7.0}));
}

std::string bytesOf(const std::vector<int32_t>& ints) {
    return std::string(reinterpret_cast<const char*>(ints.data()), ints.size() * 4);
}

TEST(SparseMatrix, BinaryFormRoundTrips) {
    SparseMatrix m(3, 4);
    m.add(0, 3, -2.5);
    m.add(2, 0, 1e-300);
    m.add(2, 1, 7.0);
    std::stringstream s;
    ASSERT_TRUE(m.write(s));
    EXPECT_EQ(s.str().size(), 8u + 3 * 4 + 3 * 12);
    SparseMatrix r;
    ASSERT_TRUE(r.read(s));
    ASSERT_EQ(r.rowCount(), 3u);
    EXPECT_EQ(r.columnCount(), 4u);
    for (uint64_t i = 0; i < 3; ++i) {
        ASSERT_EQ(r.row(i).size(), m.row(i).size());
        for (size_t k = 0; k < r.row(i).size(); ++k) {
            EXPECT_EQ(r.row(i)[k].index, m.row(i)[k].index);
            EXPECT_EQ(r.row(i)[k].value, m.row(i)[k].value);
        }
    }
}

TEST(SparseMatrix, WriteRefusesIndicesOutsideTheFormat) {
    SparseMatrix m(1, 2);
    const Coeff row[1] = {{1.0, int64_t(1) << 33}};
    m.setRow(0, row, 1);
    std::stringstream s;
    EXPECT_FALSE(m.write(s));
    EXPECT_TRUE(s.str().empty());
}

TEST(SparseMatrix, ReadRejectsBadData) {
    // Little-endian int32 fields; this machine is little-endian, so int32 arrays serve.
    const double one = 1.0;
    const std::string entry_value(reinterpret_cast<const char*>(&one), 8);
    struct Case {
        const char* name;
        std::string data;
        bool length_error;
    };
    const std::vector<Case> cases = {
        {"empty", "", false},
        {"negative columns", bytesOf({1, -3}), true},
        {"negative rows", bytesOf({-1, 3}), true},
        {"huge row count", bytesOf({2000000000, 3}), false},
        {"huge entry count", bytesOf({1, 3, 2000000000}), false},
        {"entry cut short", bytesOf({1, 3, 1, 0}) + "abc", false},
        {"column index outside", bytesOf({1, 3, 1, 3}) + entry_value, false},
        {"negative column index", bytesOf({1, 3, 1, -1}) + entry_value, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SparseMatrix m(1, 1);
        m.add(0, 0, 5.0);
        std::istringstream in(c.data);
        if (c.length_error) {
            EXPECT_THROW(m.read(in), std::length_error);
        } else {
            try {
                m.read(in);
                ADD_FAILURE() << "no exception";
            } catch (const std::runtime_error& e) {
                EXPECT_NE(std::string(e.what()).find("Cannot read sparse matrix"),
                          std::string::npos);
            }
        }
        // The matrix is unchanged.
        ASSERT_EQ(m.rowCount(), 1u);
        EXPECT_EQ(m.row(0)[0].value, 5.0);
    }
    // A negative entry count leaves its row empty.
    std::istringstream in(bytesOf({2, 3, -4, 1, 2}) + entry_value);
    SparseMatrix m;
    ASSERT_TRUE(m.read(in));
    EXPECT_EQ(m.row(0).size(), 0u);
    ASSERT_EQ(m.row(1).size(), 1u);
    EXPECT_EQ(m.row(1)[0].index, 2);
}

TEST(LeastSquaresSystem, FixedVariableMovesToRightHandSide) {
    LeastSquaresSystem s(2, 2);
    s.variables()[0].value = 2.0;
    s.variables()[0].fixed = true;
    s.setup();
    EXPECT_EQ(s.variables()[1].index, 0);
    EXPECT_EQ(s.freeCount(), 1u);
    Coeff row1[2] = {{1.0, 0}, {1.0, 1}};
    EXPECT_EQ(s.addRow(row1, 2, 5.0), 3.0);
    EXPECT_EQ(row1[0].index, 0);  // the free term, renumbered and moved to the front
    EXPECT_EQ(row1[0].value, 1.0);
    Coeff row2[1] = {{1.0, 1}};
    EXPECT_EQ(s.addRow(row2, 1, 2.5), 2.5);
    ASSERT_TRUE(s.solve());
    EXPECT_DOUBLE_EQ(s.variables()[1].value, 2.75);
    EXPECT_EQ(s.variables()[0].value, 2.0);
}

TEST(LeastSquaresSystem, FitsLineThroughNoisyPoints) {
    // y = a x + b with a = 0.5, b = -1 from 50 points with noise; compare with the closed form.
    std::mt19937 rng(11);
    std::normal_distribution<double> noise(0.0, 0.1);
    const int count = 50;
    LeastSquaresSystem s(count, 2);
    s.setup();
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (int i = 0; i < count; ++i) {
        const double x = i * 0.2;
        const double y = 0.5 * x - 1.0 + noise(rng);
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
        Coeff row[2] = {{x, 0}, {1.0, 1}};
        s.addRow(row, 2, y);
    }
    ASSERT_TRUE(s.solve());
    const double a = (count * sxy - sx * sy) / (count * sxx - sx * sx);
    const double b = (sy - a * sx) / count;
    EXPECT_NEAR(s.variables()[0].value, a, 1e-10);
    EXPECT_NEAR(s.variables()[1].value, b, 1e-10);
    EXPECT_NEAR(a, 0.5, 0.05);

    std::vector<double> v(2, 0.0);
    s.variablesToVector(v);
    EXPECT_EQ(v[0], s.variables()[0].value);
    s.vectorToVariables({1.0, 2.0});
    EXPECT_EQ(s.variables()[1].value, 2.0);
}

TEST(LeastSquaresSystem, UnderdeterminedSystemFailsAndKeepsValues) {
    LeastSquaresSystem s(1, 2);
    s.variables()[0].value = 4.0;
    s.variables()[1].value = 6.0;
    s.setup();
    Coeff row[2] = {{1.0, 0}, {1.0, 1}};
    s.addRow(row, 2, 1.0);
    EXPECT_FALSE(s.solve());
    EXPECT_EQ(s.variables()[0].value, 4.0);
    EXPECT_EQ(s.variables()[1].value, 6.0);
}

TEST(LeastSquaresSystem, RejectsExtraEquationsAndUnknownVariables) {
    LeastSquaresSystem s(1, 2);
    s.setup();
    Coeff bad[1] = {{1.0, 2}};
    EXPECT_THROW(s.addRow(bad, 1, 1.0), std::runtime_error);
    EXPECT_EQ(s.equationsAdded(), 0u);
    Coeff row[1] = {{1.0, 0}};
    s.addRow(row, 1, 1.0);
    Coeff extra[1] = {{1.0, 1}};
    try {
        s.addRow(extra, 1, 1.0);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("set up for 1"), std::string::npos);
    }
    EXPECT_EQ(s.equationsAdded(), 1u);
}

}  // namespace
}  // namespace quarvel
