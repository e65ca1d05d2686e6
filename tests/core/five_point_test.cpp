#include "core/five_point.h"

#include "core/two_view_scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

namespace quarvel {
namespace {

// Distance between two matrices up to scale and sign, after normalising both.
double distanceUpToScale(const double* a, const double* b) {
    double na = 0, nb = 0, dot = 0;
    for (int i = 0; i < 9; ++i) {
        na += a[i] * a[i];
        nb += b[i] * b[i];
        dot += a[i] * b[i];
    }
    const double s = dot < 0 ? -1.0 : 1.0;
    double d = 0;
    for (int i = 0; i < 9; ++i) {
        const double v = a[i] / std::sqrt(na) - s * b[i] / std::sqrt(nb);
        d += v * v;
    }
    return std::sqrt(d);
}

TEST(FivePoint, ReturnsTrueEssentialAmongSolutions) {
    for (unsigned seed : {1u, 2u, 3u, 4u, 5u}) {
        SCOPED_TRACE(seed);
        const test::TwoViewScene s = test::makeTwoViewScene(5, seed);
        const matrix3x3<double> truth = s.essential();
        double out[90];
        const int count = solveFivePoint(out, s.rays1.data(), s.rays2.data());
        ASSERT_GE(count, 1);
        ASSERT_LE(count, 10);
        double best = 1e9;
        for (int c = 0; c < count; ++c) {
            const double* e = out + 9 * c;
            best = std::min(best, distanceUpToScale(e, truth.m));
            double norm = 0;
            for (int i = 0; i < 9; ++i) norm += e[i] * e[i];
            EXPECT_GE(std::sqrt(norm), 1.0 - 1e-9);
            // Each solution satisfies the five constraints.
            for (int k = 0; k < 5; ++k) {
                double r = 0;
                for (int i = 0; i < 3; ++i)
                    for (int j = 0; j < 3; ++j) r += s.rays2[k][i] * e[i * 3 + j] * s.rays1[k][j];
                EXPECT_NEAR(r / (s.rays1[k].norm() * s.rays2[k].norm() * std::sqrt(norm)), 0, 1e-9);
            }
        }
        EXPECT_LT(best, 1e-8);

        // The same correspondences as image points give the same set up to scale.
        std::vector<vector2<double>> p1, p2;
        for (int k = 0; k < 5; ++k) {
            p1.push_back({s.rays1[k][0] / s.rays1[k][2], s.rays1[k][1] / s.rays1[k][2]});
            p2.push_back({s.rays2[k][0] / s.rays2[k][2], s.rays2[k][1] / s.rays2[k][2]});
        }
        double out_z[90];
        const int count_z = solveFivePointUnitZ(out_z, p1.data(), p2.data());
        EXPECT_EQ(count_z, count);
        for (int c = 0; c < count_z; ++c) {
            double nearest = 1e9;
            for (int d = 0; d < count; ++d)
                nearest = std::min(nearest, distanceUpToScale(out_z + 9 * c, out + 9 * d));
            EXPECT_LT(nearest, 1e-6);
        }
    }
}

TEST(FivePoint, IterationLimit) {
    EXPECT_EQ(fivePointIterationLimit(500, 0.5, 0.99), 145);
    EXPECT_EQ(fivePointIterationLimit(500, 0.5, 0.0), 500);
    EXPECT_EQ(fivePointIterationLimit(500, 0.5, 1.0), 500);
    EXPECT_EQ(fivePointIterationLimit(500, 1e-80, 0.99), 500);  // w⁵ underflows
}

// A scene with outliers: every `every`-th second ray is rotated far off its epipolar plane.
test::TwoViewScene withOutliers(int count, int every, unsigned seed, std::vector<bool>& outlier) {
    test::TwoViewScene s = test::makeTwoViewScene(count, seed);
    outlier.assign(count, false);
    std::mt19937 rng(seed + 100);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int i = 0; i < count; i += every) {
        outlier[i] = true;
        s.rays2[i] = vector3<double>(u(rng), u(rng), 3.0 + u(rng));
        // Make sure it is far from its epipolar plane.
        const matrix3x3<double> e = s.essential();
        const vector3<double> line = e * s.rays1[i];
        const double sine = std::fabs(line.dot(s.rays2[i])) / (line.norm() * s.rays2[i].norm());
        if (sine < 0.05) s.rays2[i] = s.rays2[i] + line.normalized() * 2.0;
    }
    return s;
}

TEST(EssentialRansac, FindsInliersAmongOutliers) {
    struct Case {
        const char* name;
        int count, every;
        std::uint64_t expect;
    };
    const Case cases[] = {
        {"forty with ten outliers", 40, 4, 30},
        {"half outliers", 200, 2, 100},
        {"no outliers", 30, 1000, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::srand(12);
        std::vector<bool> outlier;
        const test::TwoViewScene s = withOutliers(c.count, c.every, 21, outlier);
        if (c.every == 1000) outlier.assign(c.count, false);
        test::TwoViewScene clean = test::makeTwoViewScene(c.count, 21);
        const test::TwoViewScene& use = c.every == 1000 ? clean : s;
        double e[9] = {};
        std::vector<unsigned char> mask(c.count, 0);
        const std::uint64_t found = essentialRansac(
            e, use.rays1.data(), use.rays2.data(), c.count, mask.data(), 1e-3, 1e-3, 0.99);
        EXPECT_EQ(found, c.expect);
        for (int i = 0; i < c.count; ++i) EXPECT_EQ(mask[i], outlier[i] ? 0 : 1) << i;
        EXPECT_LT(distanceUpToScale(e, use.essential().m), 1e-6);
    }
}

TEST(EssentialRansac, NoisyCorrespondencesGiveCloseEssential) {
    std::srand(9);
    // About a third of a pixel at a focal length of 1000.
    const test::TwoViewScene s = test::makeTwoViewScene(300, 41, 3e-4);
    double e[9] = {};
    std::vector<unsigned char> mask(300);
    const std::uint64_t found =
        essentialRansac(e, s.rays1.data(), s.rays2.data(), 300, mask.data(), 2e-3, 2e-3, 0.99);
    EXPECT_GE(found, 290u);
    EXPECT_LT(distanceUpToScale(e, s.essential().m), 0.05);
    matrix3x4<double> p1, p2;
    poseFromEssential(e, p1, p2, s.rays1.data(), s.rays2.data(), 300, mask.data());
    const vector3<double> t = s.t.normalized();
    EXPECT_GT(p2(0, 3) * t[0] + p2(1, 3) * t[1] + p2(2, 3) * t[2], 0.99);
}

TEST(EssentialRansac, TooFewCorrespondencesLeaveOutputsAlone) {
    const test::TwoViewScene s = test::makeTwoViewScene(5, 8);
    double e[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7};
    unsigned char mask[5] = {9, 9, 9, 9, 9};
    std::vector<vector2<double>> p(5);
    EXPECT_EQ(essentialRansac(e, s.rays1.data(), s.rays2.data(), 5, mask, 1e-3, 1e-3, 0.99), 0u);
    EXPECT_EQ(essentialRansacUnitZ(e, p.data(), p.data(), 5, mask, 1e-3, 1e-3, 0.99), 0u);
    EXPECT_EQ(essentialLMedS(e, s.rays1.data(), s.rays2.data(), 5, mask, 1e-3, 1e-3, 0.99), 0);
    for (double v : e) EXPECT_EQ(v, 7);
    for (unsigned char m : mask) EXPECT_EQ(m, 9);
}

TEST(EssentialRansac, UnitZAndLMedSVariants) {
    std::srand(5);
    std::vector<bool> outlier;
    const test::TwoViewScene s = withOutliers(30, 4, 31, outlier);  // eight outliers
    std::vector<vector2<double>> p1, p2;
    for (int i = 0; i < 30; ++i) {
        p1.push_back({s.rays1[i][0] / s.rays1[i][2], s.rays1[i][1] / s.rays1[i][2]});
        p2.push_back({s.rays2[i][0] / s.rays2[i][2], s.rays2[i][1] / s.rays2[i][2]});
    }
    double e[9] = {};
    std::vector<unsigned char> mask(30);
    EXPECT_EQ(essentialRansacUnitZ(e, p1.data(), p2.data(), 30, mask.data(), 1e-3, 1e-3, 0.99),
              22u);
    for (int i = 0; i < 30; ++i) EXPECT_EQ(mask[i], outlier[i] ? 0 : 1) << i;

    double l[9] = {};
    EXPECT_EQ(essentialLMedS(l, s.rays1.data(), s.rays2.data(), 30, nullptr, 1e-3, 1e-3, 0.99), 15);
    std::vector<unsigned char> lmask(30);
    const std::int64_t flagged =
        essentialLMedS(l, s.rays1.data(), s.rays2.data(), 30, lmask.data(), 1e-3, 1e-3, 0.99);
    EXPECT_GE(flagged, 1);
    EXPECT_LE(flagged, 22);
    for (int i = 0; i < 30; ++i) {
        if (outlier[i]) {
            EXPECT_EQ(lmask[i], 0) << i;
        }
    }
    EXPECT_LT(distanceUpToScale(l, s.essential().m), 1e-6);
}

TEST(PoseFromEssential, RecoversRotationAndUnitTranslation) {
    const test::TwoViewScene s = test::makeTwoViewScene(20, 14);
    const matrix3x3<double> e = s.essential();
    matrix3x4<double> p1, p2;
    ASSERT_TRUE(poseFromEssential(e.m, p1, p2, s.rays1.data(), s.rays2.data(), 20, nullptr));
    const double tn = s.t.norm();
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            EXPECT_NEAR(p2(i, j), s.r(i, j), 1e-10);
            EXPECT_EQ(p1(i, j), i == j ? 1.0 : 0.0);
        }
        EXPECT_NEAR(p2(i, 3), s.t[i] / tn, 1e-10);
        EXPECT_EQ(p1(i, 3), 0.0);
    }
    // With no pair every count is 0: the first candidate comes back, still a proper rotation.
    matrix3x4<double> q1, q2;
    ASSERT_TRUE(poseFromEssential(e.m, q1, q2, s.rays1.data(), s.rays2.data(), 0, nullptr));
    matrix3x3<double> r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r(i, j) = q2(i, j);
    EXPECT_NEAR(r.determinant(), 1.0, 1e-12);
}

TEST(FivePoint, MultiplyQuadraticLinearPlacesMonomials) {
    // (1 + x y)(z + 2) = z + 2 + xyz + 2 xy
    double a[10] = {1, 0, 0, 0, 0, 0, 0, 1, 0, 0};
    double b[4] = {2, 0, 0, 1};
    double out[20];
    multiplyQuadraticLinear(out, a, b);
    double expect[20] = {};
    expect[16] = 2;  // 1
    expect[17] = 1;  // z
    expect[8] = 1;   // xyz
    expect[9] = 2;   // xy
    for (int i = 0; i < 20; ++i) EXPECT_EQ(out[i], expect[i]) << i;
}

}  // namespace
}  // namespace quarvel
