#include "core/fundamental_refinement.h"

#include "core/fundamental.h"
#include "support/multiview_scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace quarvel {
namespace {

using test::alignment;
using test::makeScene;
using test::Scene;

void trueFundamental(const Scene& s, int a, int b, double* f) {
    const matrix3x3<double> rel = s.r[b] * s.r[a].transposedCopy();
    const vector3<double> t = s.r[b] * (s.o[a] - s.o[b]);
    const matrix3x3<double> e = crossProductMatrix(t) * rel;
    matrix3x3<double> ka_inv;
    matrix3x3<double> kb_inv;
    s.k[a].inverse(ka_inv);
    s.k[b].inverse(kb_inv);
    const matrix3x3<double> result = kb_inv.transposedCopy() * e * ka_inv;
    std::copy(result.data(), result.data() + 9, f);
}

// Signed distance of b from the epipolar line of a.
double epipolarResidual(const double* f, const vector2<double>& a, const vector2<double>& b) {
    double line[3];
    epipolarLineInSecond(f, a, line);
    return (b[0] * line[0] + b[1] * line[1] + line[2]) / std::hypot(line[0], line[1]);
}

double largestEpipolarDistance(const double* f, const Scene& s, int from) {
    double largest = 0.0;
    for (std::size_t i = from; i < s.points.size(); ++i) {
        largest = std::max(largest, std::fabs(epipolarResidual(f, s.x[0][i], s.x[1][i])));
    }
    return largest;
}

double determinant(const double* f) {
    return f[0] * (f[4] * f[8] - f[5] * f[7]) - f[1] * (f[3] * f[8] - f[5] * f[6]) +
           f[2] * (f[3] * f[7] - f[4] * f[6]);
}

TEST(FundamentalRefinement, AlgebraicRefinementKeepsRankTwoAndLowersTheError) {
    const Scene s = makeScene(60, 0.5, 0, 8);
    double f[9];
    ASSERT_GT(fundamentalEightPoint(f, s.x[0].data(), s.x[1].data(), 60, nullptr), 0);
    // Start from a disturbed matrix so that there is something to refine.
    f[1] += 1e-7;
    f[5] -= 2e-5;
    double start[9];
    std::copy(f, f + 9, start);
    double norm = 0.0;
    for (double v : start) {
        norm += v * v;
    }
    const double before =
        fundamentalAlgebraicError(start, s.x[0].data(), s.x[1].data(), 60, nullptr) / norm;
    EXPECT_TRUE(
        refineFundamentalAlgebraic(f, s.x[0].data(), s.x[1].data(), 60, nullptr, 50, 1e-12));
    const double after = fundamentalAlgebraicError(f, s.x[0].data(), s.x[1].data(), 60, nullptr);
    EXPECT_LT(after, before);
    EXPECT_NEAR(determinant(f), 0.0, 1e-12);
    EXPECT_LT(largestEpipolarDistance(f, s, 0), 3.0);
}

TEST(FundamentalRefinement, MaskedPairsTakeNoPart) {
    Scene s = makeScene(30, 0.0, 0, 13);
    double truth[9];
    trueFundamental(s, 0, 1, truth);
    std::vector<unsigned char> mask(30, 1);
    for (int i : {2, 11, 17}) {
        s.x[1][i][1] += 80.0;
        mask[i] = 0;
    }
    for (auto refine : {refineFundamentalAlgebraic, refineFundamentalGoldStandard}) {
        double f[9];
        std::copy(truth, truth + 9, f);
        EXPECT_TRUE(refine(f, s.x[0].data(), s.x[1].data(), 30, mask.data(), 30, 1e-12));
        EXPECT_NEAR(alignment(truth, f, 9), 1.0, 1e-9);
    }
    // With no pair at all there is nothing to refine.
    const std::vector<unsigned char> none(30, 0);
    double f[9];
    std::copy(truth, truth + 9, f);
    EXPECT_TRUE(
        refineFundamentalAlgebraic(f, s.x[0].data(), s.x[1].data(), 30, none.data(), 30, 1e-12));
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(f[i], truth[i]);
    }
}

TEST(FundamentalRefinement, GoldStandardRefinement) {
    {
        SCOPED_TRACE("exact data stays put");
        const Scene s = makeScene(25, 0.0, 0, 9);
        double truth[9];
        trueFundamental(s, 0, 1, truth);
        double f[9];
        std::copy(truth, truth + 9, f);
        EXPECT_TRUE(
            refineFundamentalGoldStandard(f, s.x[0].data(), s.x[1].data(), 25, nullptr, 20, 1e-12));
        EXPECT_NEAR(alignment(truth, f, 9), 1.0, 1e-9);
    }
    {
        SCOPED_TRACE("exact data pulls a disturbed matrix back to the truth");
        const Scene s = makeScene(30, 0.0, 0, 12);
        double truth[9];
        trueFundamental(s, 0, 1, truth);
        // The matrix of a slightly wrong second camera.
        Scene wrong = s;
        wrong.r[1] = test::rotationAbout(0.004, -0.006, 0.003) * s.r[1];
        wrong.o[1] = s.o[1] + vector3<double>(0.1, 0.05, -0.1);
        double f[9];
        trueFundamental(wrong, 0, 1, f);
        ASSERT_LT(alignment(truth, f, 9), 1.0 - 1e-6);
        EXPECT_TRUE(refineFundamentalGoldStandard(
            f, s.x[0].data(), s.x[1].data(), 30, nullptr, 100, 1e-14));
        EXPECT_NEAR(alignment(truth, f, 9), 1.0, 1e-9);
    }
    {
        SCOPED_TRACE("noisy data: the geometric error does not grow");
        const Scene s = makeScene(80, 0.7, 0, 10);
        double f[9];
        ASSERT_GT(fundamentalEightPoint(f, s.x[0].data(), s.x[1].data(), 80, nullptr), 0);
        auto sumSquared = [&](const double* m) {
            double sum = 0.0;
            for (int i = 0; i < 80; ++i) {
                const double d = epipolarResidual(m, s.x[0][i], s.x[1][i]);
                sum += d * d;
            }
            return sum;
        };
        const double before = sumSquared(f);
        EXPECT_TRUE(
            refineFundamentalGoldStandard(f, s.x[0].data(), s.x[1].data(), 80, nullptr, 30, 1e-10));
        EXPECT_LT(sumSquared(f), before * 1.0001);
        double truth[9];
        trueFundamental(s, 0, 1, truth);
        EXPECT_GT(alignment(truth, f, 9), 0.99);
    }
}

}  // namespace
}  // namespace quarvel
