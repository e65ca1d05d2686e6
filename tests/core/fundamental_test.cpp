#include "core/fundamental.h"

#include "support/multiview_scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace quarvel {
namespace {

using test::alignment;
using test::makeScene;
using test::Scene;

// F of views a and b from their calibrations and relative pose: K_b^-T [t]x R K_a^-1.
void trueFundamental(const Scene& s, int a, int b, double* f) {
    const matrix3x3<double> rel = s.r[b] * s.r[a].transposedCopy();
    const vector3<double> t = s.r[b] * (s.o[a] - s.o[b]);
    const matrix3x3<double> e = crossProductMatrix(t) * rel;
    matrix3x3<double> ka_inv;
    matrix3x3<double> kb_inv;
    s.k[a].inverse(ka_inv);
    s.k[b].inverse(kb_inv);
    const matrix3x3<double> result = kb_inv.transposedCopy() * e * ka_inv;
    for (int i = 0; i < 9; ++i) {
        f[i] = result[i];
    }
}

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

TEST(FundamentalMatrix, SevenPointFindsTheTrueMatrix) {
    const Scene s = makeScene(7, 0.0, 0, 1);
    double truth[9];
    trueFundamental(s, 0, 1, truth);
    double f[27];
    const int count = fundamentalSevenPoint(f, s.x[0].data(), s.x[1].data());
    ASSERT_GE(count, 1);
    ASSERT_LE(count, 3);
    double best = 0.0;
    for (int c = 0; c < count; ++c) {
        EXPECT_EQ(f[9 * c + 8], 1.0) << "scaled to F[2][2] = 1";
        best = std::max(best, alignment(truth, f + 9 * c, 9));
    }
    EXPECT_NEAR(best, 1.0, 1e-9);
}

TEST(FundamentalMatrix, EightPointOnExactData) {
    const Scene s = makeScene(30, 0.0, 0, 2);
    double truth[9];
    trueFundamental(s, 0, 1, truth);
    double f[9];
    ASSERT_EQ(fundamentalEightPoint(f, s.x[0].data(), s.x[1].data(), 30, nullptr), 30);
    EXPECT_NEAR(alignment(truth, f, 9), 1.0, 1e-10);
    double norm = 0.0;
    for (double v : f) {
        norm += v * v;
    }
    EXPECT_NEAR(norm, 1.0, 1e-12);
    EXPECT_NEAR(determinant(f), 0.0, 1e-12);
    EXPECT_LT(largestEpipolarDistance(f, s, 0), 1e-6);
}

TEST(FundamentalMatrix, EightPointOnNoisyData) {
    const Scene s = makeScene(200, 0.5, 0, 3);
    double f[9];
    ASSERT_EQ(fundamentalEightPoint(f, s.x[0].data(), s.x[1].data(), 200, nullptr), 200);
    EXPECT_NEAR(determinant(f), 0.0, 1e-12);
    // Every correspondence lies within a few noise sigmas of its epipolar line.
    EXPECT_LT(largestEpipolarDistance(f, s, 0), 3.0);
    double truth[9];
    trueFundamental(s, 0, 1, truth);
    EXPECT_GT(alignment(truth, f, 9), 0.99);
}

TEST(FundamentalMatrix, EightPointRejectsTooFewOrDegeneratePairs) {
    const Scene s = makeScene(10, 0.0, 0, 4);
    std::vector<unsigned char> mask(10, 1);
    mask[0] = mask[1] = mask[2] = 0;
    const std::vector<vector2<double>> same(10, vector2<double>(100.0, 100.0));
    double f[9] = {4, 4, 4, 4, 4, 4, 4, 4, 4};
    EXPECT_EQ(fundamentalEightPoint(f, s.x[0].data(), s.x[1].data(), 10, mask.data()), 0);
    EXPECT_EQ(fundamentalEightPoint(f, same.data(), s.x[1].data(), 10, nullptr), 0);
    EXPECT_EQ(fundamentalEightPoint(f, s.x[0].data(), s.x[1].data(), 0, nullptr), 0);
    EXPECT_EQ(fundamentalEightPoint(f, nullptr, s.x[1].data(), 10, nullptr), 0);
    for (double v : f) {
        EXPECT_EQ(v, 4.0) << "untouched after failure";
    }
}

TEST(FundamentalMatrix, InlierTestIsStrictOnBothLines) {
    // Pure horizontal translation: epipolar lines are the rows y = const, so the
    // distance of a pair is |y1 - y2| in both images.
    const double f[9] = {0, 0, 0, 0, 0, -1, 0, 1, 0};
    const vector2<double> x1[3] = {{10, 20}, {10, 20}, {10, 20}};
    const vector2<double> x2[3] = {{50, 20}, {50, 22}, {50, 21.5}};
    unsigned char mask[3] = {0, 1, 1};
    EXPECT_EQ(updateFundamentalInliers(f, x1, x2, 3, mask, 2.0), 2);
    EXPECT_EQ(mask[0], 1) << "on the line";
    EXPECT_EQ(mask[1], 0) << "distance equal to the threshold";
    EXPECT_EQ(mask[2], 1);
    EXPECT_DOUBLE_EQ(fundamentalAlgebraicError(f, x1, x2, 3, nullptr), 0.0 + 4.0 + 2.25);
    EXPECT_DOUBLE_EQ(fundamentalAlgebraicError(f, x1, x2, 3, mask), 2.25);
    double line[3];
    epipolarLineInFirst(f, x2[1], line);
    EXPECT_DOUBLE_EQ(line[0], 0.0);
    EXPECT_DOUBLE_EQ(line[1], 1.0);
    EXPECT_DOUBLE_EQ(line[2], -22.0);
}

TEST(FundamentalMatrix, RobustEstimatorsSeparateOutliers) {
    struct Case {
        const char* name;
        int (*estimate)(double*,
                        const vector2<double>*,
                        const vector2<double>*,
                        int,
                        unsigned char*,
                        double,
                        double);
    };
    const Case cases[] = {{"RANSAC", fundamentalRansac}, {"LMedS", fundamentalLMedS}};
    const int n = 150;
    const int outliers = 45;
    const Scene s = makeScene(n, 0.3, outliers, 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::srand(99);
        std::vector<unsigned char> mask(n, 3);
        double f[9] = {};
        const int inliers = c.estimate(f, s.x[0].data(), s.x[1].data(), n, mask.data(), 1.5, 0.99);
        EXPECT_GE(inliers, (n - outliers) * 9 / 10);
        int marked = 0;
        int wrong = 0;
        for (int i = 0; i < n; ++i) {
            ASSERT_TRUE(mask[i] == 0 || mask[i] == 1);
            marked += mask[i];
            // An outlier can land near its epipolar line by chance; allow a couple.
            wrong += (i < outliers && mask[i] == 1) ? 1 : 0;
        }
        EXPECT_EQ(marked, inliers);
        EXPECT_LE(wrong, 3);
        // A minimal-sample model carries the noise of its seven pairs; the least-squares
        // fit on the inliers it marks explains every true correspondence.
        double refit[9];
        ASSERT_GT(fundamentalEightPoint(refit, s.x[0].data(), s.x[1].data(), n, mask.data()), 0);
        EXPECT_LT(largestEpipolarDistance(refit, s, outliers), 2.5);
    }
}

TEST(FundamentalMatrix, RobustEstimatorsNeedEightPairs) {
    const Scene s = makeScene(7, 0.0, 0, 6);
    double f[9] = {2, 2, 2, 2, 2, 2, 2, 2, 2};
    unsigned char mask[7] = {9, 9, 9, 9, 9, 9, 9};
    EXPECT_EQ(fundamentalRansac(f, s.x[0].data(), s.x[1].data(), 7, mask, 1.0, 0.99), 0);
    EXPECT_EQ(fundamentalLMedS(f, s.x[0].data(), s.x[1].data(), 7, mask, 1.0, 0.99), 0);
    for (double v : f) {
        EXPECT_EQ(v, 2.0);
    }
    for (unsigned char m : mask) {
        EXPECT_EQ(m, 9);
    }
}

TEST(FundamentalMatrix, LMedSWithoutInliersLeavesEverythingUntouched) {
    const Scene s = makeScene(40, 2.0, 0, 7);
    double f[9] = {2, 2, 2, 2, 2, 2, 2, 2, 2};
    std::vector<unsigned char> mask(40, 9);
    std::srand(3);
    // With a zero threshold no pair is strictly closer than it, not even the seven that
    // define each candidate.
    EXPECT_EQ(fundamentalLMedS(f, s.x[0].data(), s.x[1].data(), 40, mask.data(), 0.0, 0.99), 0);
    for (double v : f) {
        EXPECT_EQ(v, 2.0);
    }
    for (unsigned char m : mask) {
        EXPECT_EQ(m, 9);
    }
}

}  // namespace
}  // namespace quarvel
