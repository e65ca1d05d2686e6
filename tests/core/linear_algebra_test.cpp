#include "core/linear_algebra.h"

#include "core/matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace quarvel {
namespace {

using Mat = std::vector<double>;

Mat randomMatrix(int m, int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    Mat a(static_cast<std::size_t>(m) * n);
    for (double& v : a) v = dist(rng);
    return a;
}

// Checks A = U diag(w) Vᵀ, orthogonality of both factors and descending values.
void expectValidSvd(const Mat& a, int m, int n, const Mat& w, const Mat& ut, const Mat& vt) {
    const int p = std::min(m, n);
    for (int i = 0; i + 1 < p; ++i) EXPECT_GE(w[i], w[i + 1]);
    for (int i = 0; i < p; ++i) EXPECT_GE(w[i], 0.0);
    for (int r = 0; r < m; ++r)
        for (int c = 0; c < n; ++c) {
            double s = 0;
            for (int k = 0; k < p; ++k) s += ut[k * m + r] * w[k] * vt[k * n + c];
            EXPECT_NEAR(s, a[r * n + c], 1e-12) << r << "," << c;
        }
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < m; ++j) {
            double s = 0;
            for (int k = 0; k < m; ++k) s += ut[i * m + k] * ut[j * m + k];
            EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-12);
        }
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            double s = 0;
            for (int k = 0; k < n; ++k) s += vt[i * n + k] * vt[j * n + k];
            EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-12);
        }
}

TEST(ComputeSvd, ReconstructsTallWideAndSquare) {
    const struct {
        int m, n;
    } shapes[] = {{1, 1}, {3, 3}, {9, 9}, {12, 5}, {5, 9}, {8, 9}, {2, 7}, {30, 30}};
    for (const auto& s : shapes) {
        SCOPED_TRACE(std::to_string(s.m) + "x" + std::to_string(s.n));
        const Mat a = randomMatrix(s.m, s.n, 17u * s.m + s.n);
        Mat work = a;
        Mat w(std::min(s.m, s.n)), ut(s.m * s.m), vt(s.n * s.n), scratch(2 * std::min(s.m, s.n));
        computeSvd(
            work.data(), s.n, s.m, s.n, w.data(), ut.data(), s.m, vt.data(), s.n, scratch.data());
        expectValidSvd(a, s.m, s.n, w, ut, vt);
        if (s.m < s.n) {
            EXPECT_EQ(work, a);  // wide input is left intact
        }
    }
}

TEST(ComputeSvd, CallerScratchGivesTheSameResult) {
    const Mat a = randomMatrix(6, 10, 3);
    Mat a1 = a, a2 = a;
    Mat w1(6), w2(6), u1(36), u2(36), v1(100), v2(100);
    Mat small(12), big(svdWorkSize(6, 10));
    computeSvd(a1.data(), 10, 6, 10, w1.data(), u1.data(), 6, v1.data(), 10, small.data());
    computeSvd(
        a2.data(), 10, 6, 10, w2.data(), u2.data(), 6, v2.data(), 10, big.data(), big.size());
    EXPECT_EQ(w1, w2);
    EXPECT_EQ(u1, u2);
    EXPECT_EQ(v1, v2);
}

TEST(ComputeSvd, KnownDecompositions) {
    struct Case {
        const char* name;
        Mat a;
        Mat w;
    };
    const double c = std::cos(0.3), s = std::sin(0.3);
    const Case cases[] = {
        {"rotation", {c, -s, 0, s, c, 0, 0, 0, 1}, {1, 1, 1}},
        {"diag(1,3,2)", {1, 0, 0, 0, 3, 0, 0, 0, 2}, {3, 2, 1}},
        {"diag(-2,1,1)", {-2, 0, 0, 0, 1, 0, 0, 0, 1}, {2, 1, 1}},
        {"zero", {0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Mat a = k.a, w(3), ut(9), vt(9), work(6);
        computeSvd(a.data(), 3, 3, 3, w.data(), ut.data(), 3, vt.data(), 3, work.data());
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(w[i], k.w[i], 1e-14);
        expectValidSvd(k.a, 3, 3, w, ut, vt);
    }
    // Zero matrix: identity factors.
    Mat z(9, 0.0), w(3), ut(9), vt(9), work(6);
    computeSvd(z.data(), 3, 3, 3, w.data(), ut.data(), 3, vt.data(), 3, work.data());
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(ut[i], i % 4 == 0 ? 1.0 : 0.0);
        EXPECT_EQ(vt[i], i % 4 == 0 ? 1.0 : 0.0);
    }
    // Rotation: U Vᵀ is the rotation itself.
    Mat r = cases[0].a;
    computeSvd(r.data(), 3, 3, 3, w.data(), ut.data(), 3, vt.data(), 3, work.data());
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double v = 0;
            for (int k = 0; k < 3; ++k) v += ut[k * 3 + i] * vt[k * 3 + j];
            EXPECT_NEAR(v, cases[0].a[i * 3 + j], 1e-14);
        }
}

TEST(ComputeSvd, NullSpaceOfDltSystem) {
    // Eight rows orthogonal to a chosen vector: the last row of Vᵀ must be that vector.
    Mat h = {0.3, -0.2, 0.5, 0.1, 0.7, -0.4, 0.2, 0.05, 1.0};
    double norm = 0;
    for (double v : h) norm += v * v;
    norm = std::sqrt(norm);
    Mat a = randomMatrix(8, 9, 11);
    for (int r = 0; r < 8; ++r) {
        double d = 0;
        for (int c = 0; c < 9; ++c) d += a[r * 9 + c] * h[c];
        for (int c = 0; c < 9; ++c) a[r * 9 + c] -= d * h[c] / (norm * norm);
    }
    const Mat keep = a;
    Mat w(8), vt(81), work(16);
    computeSvd(a.data(), 9, 8, 9, w.data(), nullptr, 0, vt.data(), 9, work.data());
    EXPECT_EQ(a, keep);
    double dot = 0;
    for (int c = 0; c < 9; ++c) dot += vt[72 + c] * h[c] / norm;
    EXPECT_NEAR(std::fabs(dot), 1.0, 1e-12);
}

TEST(SvdBackSubstitute, PseudoInverseAndMinimumNorm) {
    // Rank 2 matrix 4x3: third column = first + second.
    Mat a = randomMatrix(4, 3, 5);
    for (int r = 0; r < 4; ++r) a[r * 3 + 2] = a[r * 3] + a[r * 3 + 1];
    Mat d = a, w(3), ut(16), vt(9), work(6);
    computeSvd(d.data(), 3, 4, 3, w.data(), ut.data(), 4, vt.data(), 3, work.data());
    Mat pinv(12), bw(4);
    svdBackSubstitute(
        4, 3, w.data(), ut.data(), 4, vt.data(), 3, nullptr, 0, 0, pinv.data(), 4, bw.data());
    // A A⁺ A = A
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c) {
            double s = 0;
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 4; ++j) s += a[r * 3 + i] * pinv[i * 4 + j] * a[j * 3 + c];
            EXPECT_NEAR(s, a[r * 3 + c], 1e-12);
        }
    // The solution for b = A (1, 1, 1) is minimum norm, so orthogonal to the null vector (1,1,-1).
    Mat b(4), x(3);
    for (int r = 0; r < 4; ++r) b[r] = a[r * 3] + a[r * 3 + 1] + a[r * 3 + 2];
    svdBackSubstitute(
        4, 3, w.data(), ut.data(), 4, vt.data(), 3, b.data(), 1, 1, x.data(), 1, bw.data());
    EXPECT_NEAR(x[0] + x[1] - x[2], 0.0, 1e-12);
    for (int r = 0; r < 4; ++r)
        EXPECT_NEAR(a[r * 3] * x[0] + a[r * 3 + 1] * x[1] + a[r * 3 + 2] * x[2], b[r], 1e-12);
}

TEST(GramMatrix, ColumnsAndRowsProducts) {
    const Mat p = randomMatrix(5, 3, 9);
    Mat g(9), gr(25);
    gramMatrix(p.data(), 3, g.data(), 3, nullptr, 0, 2.0, 3, 5, 3);
    gramMatrixRows(p.data(), 3, gr.data(), 5, nullptr, 0, 1.0, 3, 5, 3);
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) {
            double s = 0;
            for (int i = 0; i < 5; ++i) s += p[i * 3 + a] * p[i * 3 + b];
            EXPECT_NEAR(g[a * 3 + b], 2 * s, 1e-14);
        }
    for (int a = 0; a < 5; ++a)
        for (int b = 0; b < 5; ++b) {
            double s = 0;
            for (int j = 0; j < 3; ++j) s += p[a * 3 + j] * p[b * 3 + j];
            EXPECT_NEAR(gr[a * 5 + b], s, 1e-14);
        }
    // A broadcast offset row (step 0) subtracts the same value from every row.
    const Mat mean = {0.1, -0.2, 0.3};
    gramMatrix(p.data(), 3, g.data(), 3, mean.data(), 0, 1.0, 3, 5, 3);
    double s = 0;
    for (int i = 0; i < 5; ++i) s += (p[i * 3] - 0.1) * (p[i * 3 + 2] - 0.3);
    EXPECT_NEAR(g[2], s, 1e-14);
    EXPECT_NEAR(g[6], s, 1e-14);
}

TEST(Cholesky, DecomposeSolveBothModes) {
    // SPD matrix B Bᵀ + I.
    const Mat b = randomMatrix(4, 4, 21);
    Mat a(16);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            double s = i == j ? 1.0 : 0.0;
            for (int k = 0; k < 4; ++k) s += b[i * 4 + k] * b[j * 4 + k];
            a[i * 4 + j] = s;
        }
    const Mat rhs = {1, -2, 0.5, 3};
    for (bool upper : {false, true}) {
        SCOPED_TRACE(upper ? "upper" : "lower");
        Mat f = a, r = rhs, x(4);
        ASSERT_TRUE(choleskyDecompose(f.data(), 4, upper));
        ASSERT_TRUE(choleskySolve(f.data(), r.data(), 4, upper, x.data()));
        for (int i = 0; i < 4; ++i) {
            double s = 0;
            for (int j = 0; j < 4; ++j) s += a[i * 4 + j] * x[j];
            EXPECT_NEAR(s, rhs[i], 1e-12);
        }
    }
    Mat one = {4}, b1 = {8}, x1(1);
    ASSERT_TRUE(choleskyDecompose(one.data(), 1, false));
    EXPECT_EQ(one[0], 2.0);
    ASSERT_TRUE(choleskySolve(one.data(), b1.data(), 1, false, x1.data()));
    EXPECT_EQ(x1[0], 2.0);

    Mat notpd = {1, 2, 2, 1};
    EXPECT_FALSE(choleskyDecompose(notpd.data(), 2, false));
    Mat zero = {0, 0, 0, 1};
    EXPECT_FALSE(choleskyDecompose(zero.data(), 2, true));
    EXPECT_FALSE(choleskyDecompose(nullptr, 2, false));
    EXPECT_TRUE(choleskyDecompose(one.data(), 0, false));
    Mat s = a, sb = rhs, sx(4);
    EXPECT_TRUE(solveSpd(s.data(), sb.data(), sx.data(), 4));
}

TEST(GaussSolve, PivotsAndZeroesSingularUnknowns) {
    for (bool parallel : {false, true}) {
        SCOPED_TRACE(parallel ? "parallel" : "serial");
        auto solve = parallel ? gaussSolveParallel : gaussSolve;
        Mat swap = {0, 1, 1, 0};
        const Mat b = {2, 3};
        Mat x(2);
        ASSERT_TRUE(solve(swap.data(), b.data(), x.data(), 2));
        EXPECT_EQ(x, (Mat{3, 2}));
        Mat singular = {1, 2, 2, 4};
        const Mat bs = {1, 2};
        ASSERT_TRUE(solve(singular.data(), bs.data(), x.data(), 2));
        EXPECT_EQ(x[1], 0.0);
        EXPECT_NEAR(x[0], 1.0, 1e-15);  // 2 x0 + 4 x1 = 2 with x1 = 0
        EXPECT_FALSE(solve(nullptr, b.data(), x.data(), 2));

        // Large enough to use the parallel row updates.
        const int n = 150;
        const Mat a = randomMatrix(n, n, 8);
        Mat rhs(n), sol(n), work = a;
        for (int i = 0; i < n; ++i) rhs[i] = std::sin(i);
        ASSERT_TRUE(solve(work.data(), rhs.data(), sol.data(), n));
        for (int i = 0; i < n; ++i) {
            double s = 0;
            for (int j = 0; j < n; ++j) s += a[i * n + j] * sol[j];
            ASSERT_NEAR(s, rhs[i], 1e-9);
        }
    }
}

TEST(LuSolve, SolvesAndRejectsZeroRow) {
    const Mat a = {2, 1, 1, 4, -6, 0, -2, 7, 2};
    const Mat b = {5, -2, 9};
    Mat m = a, x(3);
    std::vector<unsigned char> work(luWorkSize(3));  // exactly 3 ints and 3 doubles, odd size
    ASSERT_TRUE(luSolve(m.data(), b.data(), x.data(), 3, work.data()));
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(a[i * 3] * x[0] + a[i * 3 + 1] * x[1] + a[i * 3 + 2] * x[2], b[i], 1e-12);
    Mat z = {1, 2, 3, 0, 0, 0, 1, 0, 1};
    EXPECT_FALSE(luSolve(z.data(), b.data(), x.data(), 3, work.data()));
    // Leading zeros of b.
    Mat m2 = a;
    const Mat b2 = {0, 0, 1};
    ASSERT_TRUE(luSolve(m2.data(), b2.data(), x.data(), 3, work.data()));
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(a[i * 3] * x[0] + a[i * 3 + 1] * x[1] + a[i * 3 + 2] * x[2], b2[i], 1e-12);
}

TEST(FitPolynomialWeighted, RecoversCoefficients) {
    const Mat xs = {-2, -1, 0, 0.5, 1, 2, 3};
    Mat ys;
    for (double x : xs) ys.push_back(1.5 - 2 * x + 0.25 * x * x);
    Mat c(3, 99.0);
    ASSERT_TRUE(fitPolynomialWeighted(xs.data(), ys.data(), nullptr, 7, c.data(), 2));
    EXPECT_NEAR(c[0], 1.5, 1e-9);
    EXPECT_NEAR(c[1], -2, 1e-9);
    EXPECT_NEAR(c[2], 0.25, 1e-9);
    // A wild sample with a huge sigma barely matters.
    Mat yb = ys, sig(7, 0.01);
    yb[3] += 100;
    sig[3] = 1e6;
    ASSERT_TRUE(fitPolynomialWeighted(xs.data(), yb.data(), sig.data(), 7, c.data(), 2));
    EXPECT_NEAR(c[0], 1.5, 1e-3);
    Mat untouched(3, 7.0);
    EXPECT_FALSE(fitPolynomialWeighted(xs.data(), ys.data(), nullptr, 2, untouched.data(), 2));
    EXPECT_EQ(untouched, Mat(3, 7.0));
}

}  // namespace
}  // namespace quarvel
