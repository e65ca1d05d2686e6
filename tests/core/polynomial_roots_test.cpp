#include "core/polynomial_roots.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace quarvel {
namespace {

// Ascending coefficients of the product of (x - r) over the roots.
std::vector<double> fromRoots(const std::vector<double>& rs, double lead = 1.0) {
    std::vector<double> c = {lead};
    for (double r : rs) {
        std::vector<double> n(c.size() + 1, 0.0);
        for (std::size_t i = 0; i < c.size(); ++i) {
            n[i + 1] += c[i];
            n[i] -= r * c[i];
        }
        c = n;
    }
    return c;
}

TEST(FindRealRoots, Cases) {
    struct Case {
        const char* name;
        std::vector<double> coefficients;
        std::vector<double> roots;
        double tol;
    };
    const Case cases[] = {
        {"five simple", fromRoots({-3, -1, 0.5, 2, 7}), {-3, -1, 0.5, 2, 7}, 1e-10},
        {"double root", fromRoots({1, 1, 2}), {1, 2}, 1e-7},
        {"no real roots", {1, 0, 1}, {}, 0},
        {"constant", {5}, {}, 0},
        {"zero leading dropped", {-1, 1, 0, 0}, {1}, 1e-14},
        {"wide range", fromRoots({-2e8, 3, 1e5}), {-2e8, 3, 1e5}, 1e-6},
        {"x squared", {0, 0, 1}, {0}, 1e-14},
        {"degree ten",
         fromRoots({-4, -2.5, -1, -0.3, 0.1, 0.7, 1.2, 2, 3.3, 5}, 0.01),
         {-4, -2.5, -1, -0.3, 0.1, 0.7, 1.2, 2, 3.3, 5},
         1e-8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double roots[12] = {};
        const int n =
            findRealRoots(c.coefficients.data(), static_cast<int>(c.coefficients.size()), roots);
        ASSERT_EQ(n, static_cast<int>(c.roots.size()));
        for (int i = 0; i < n; ++i)
            EXPECT_NEAR(roots[i], c.roots[i], c.tol * std::max(1.0, std::fabs(c.roots[i])));
    }
    // A root at 1e40 lies beyond the search bounds.
    const std::vector<double> far = {-1e40, 1};
    double r[1];
    EXPECT_EQ(findRealRoots(far.data(), 2, r), 0);
    EXPECT_EQ(findRealRoots(nullptr, 3, r), 0);
    const double zeros[3] = {0, 0, 0};
    EXPECT_EQ(findRealRoots(zeros, 3, r), 0);
}

TEST(SolveCubic, Cases) {
    struct Case {
        const char* name;
        std::vector<double> c;
        int result;
        std::vector<double> roots;
    };
    const Case cases[] = {
        {"x^3 - x", {0, -1, 0, 1}, 3, {-1, 1, 0}},
        {"monic count 3", {-6, 11, -6}, 3, {1, 3, 2}},
        {"quadratic", {1, 3, 2, 0}, 2, {-1, -0.5}},
        {"quadratic c0 = 0", {0, 2, 1, 0}, 2, {-2, 0}},
        {"linear", {4, 2, 0, 0}, 1, {-2}},
        {"constant", {5, 0, 0, 0}, 0, {}},
        {"zero", {0, 0, 0, 0}, -1, {0, 0, 0}},
        {"one real root", {-2, 0, 0, 1}, 1, {std::cbrt(2.0)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double roots[3] = {9, 9, 9};
        const int count = c.c.size() == 3 ? 3 : 4;
        ASSERT_EQ(solveCubic(c.c.data(), count, roots), c.result);
        for (std::size_t i = 0; i < c.roots.size(); ++i) EXPECT_NEAR(roots[i], c.roots[i], 1e-9);
    }
    double roots[3] = {9, 9, 9};
    const double c[4] = {1, 1, 1, 1};
    EXPECT_EQ(solveCubic(c, 5, roots), 0);
    EXPECT_EQ(roots[0], 9);
}

TEST(SolveQuartic, Cases) {
    struct Case {
        const char* name;
        std::vector<double> c;
        std::vector<double> roots;  // in branch order when `ordered`
        bool ordered;
    };
    const Case cases[] = {
        {"biquadratic", fromRoots({1, -1, 2, -2}), {2, -2, 1, -1}, true},
        {"x(x-1)(x-2)(x+3)", fromRoots({0, 1, 2, -3}), {0, 1, 2, -3}, false},
        {"general", fromRoots({0.5, -1.5, 2.5, 4}, 3.0), {0.5, -1.5, 2.5, 4}, false},
        {"no real roots", {5, 0, 3, 0, 1}, {}, false},
        {"leading zero falls back to cubic", {0, -1, 0, 1, 0}, {-1, 1, 0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double roots[4];
        const int n = solveQuartic(c.c.data(), static_cast<int>(c.c.size()), roots);
        ASSERT_EQ(n, static_cast<int>(c.roots.size()));
        std::vector<double> got(roots, roots + n), want = c.roots;
        if (!c.ordered) {
            std::sort(got.begin(), got.end());
            std::sort(want.begin(), want.end());
        }
        for (int i = 0; i < n; ++i) EXPECT_NEAR(got[i], want[i], 1e-9);
    }
    double two[2];
    EXPECT_EQ(solveQuadraticMonic(two, -3, 2), 2);
    EXPECT_EQ(two[0], 2);
    EXPECT_EQ(two[1], 1);
    EXPECT_EQ(solveQuadraticMonic(two, 2, 1), 1);
    EXPECT_EQ(two[0], -1);
    EXPECT_EQ(solveQuadraticMonic(two, 0, 1), 0);
}

}  // namespace
}  // namespace quarvel
