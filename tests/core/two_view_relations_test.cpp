#include "core/two_view_relations.h"

#include "core/rotation.h"
#include "core/two_view_scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace quarvel {
namespace {

matrix3x4<double> randomCamera(std::mt19937& rng) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    matrix3x4<double> p;
    for (int i = 0; i < 12; ++i) p[i] = u(rng);
    return p;
}

double epipolarResidual(const double* f, const vector3<double>& x1, const vector3<double>& x2) {
    double s = 0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) s += x2[i] * f[i * 3 + j] * x1[j];
    return s;
}

vector3<double> project(const matrix3x4<double>& p, const vector3<double>& x) {
    return p.apply(x);
}

// Largest |a - s b| over the best scale s, relative to |a|.
double differenceUpToScale(const double* a, const double* b, int n) {
    double ab = 0, bb = 0, aa = 0;
    for (int i = 0; i < n; ++i) {
        ab += a[i] * b[i];
        bb += b[i] * b[i];
        aa += a[i] * a[i];
    }
    const double s = ab / bb;
    double worst = 0;
    for (int i = 0; i < n; ++i) worst = std::max(worst, std::fabs(a[i] - s * b[i]));
    return worst / std::sqrt(aa);
}

TEST(TwoViewRelations, FundamentalFromCamerasSatisfiesEpipolarConstraint) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-3.0, 3.0);
    const matrix3x4<double> p1 = randomCamera(rng), p2 = randomCamera(rng);
    double f[9], ft[9];
    fundamentalFromCameras(f, p1, p2);
    fundamentalFromCameras(ft, p2, p1);
    double norm = 0;
    for (double v : f) norm += v * v;
    for (int k = 0; k < 20; ++k) {
        const vector3<double> x(u(rng), u(rng), u(rng));
        const vector3<double> x1 = project(p1, x), x2 = project(p2, x);
        EXPECT_NEAR(
            epipolarResidual(f, x1, x2) / (std::sqrt(norm) * x1.norm() * x2.norm()), 0, 1e-12);
    }
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(ft[i * 3 + j], f[j * 3 + i], 1e-12);

    vector3<double> e1, e2;
    epipolesOf(f, e1, e2);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(f[i * 3] * e1[0] + f[i * 3 + 1] * e1[1] + f[i * 3 + 2] * e1[2], 0, 1e-12);
        EXPECT_NEAR(e2[0] * f[i] + e2[1] * f[3 + i] + e2[2] * f[6 + i], 0, 1e-12);
    }
    EXPECT_NEAR(e1.norm(), 1.0, 1e-14);

    matrix3x4<double> c1, c2;
    canonicalCameras(f, c1, c2);
    double back[9];
    fundamentalFromCameras(back, c1, c2);
    EXPECT_LT(differenceUpToScale(f, back, 9), 1e-10);
}

TEST(TwoViewRelations, CamerasFromFundamentalRecoversPose) {
    const test::TwoViewScene s = test::makeTwoViewScene(30, 9);
    // Calibrated images: K = diag(f, f, 1) on both sides.
    const double fl1 = 900, fl2 = 1100;
    const matrix3x3<double> k1(fl1, 0, 0, 0, fl1, 0, 0, 0, 1), k2(fl2, 0, 0, 0, fl2, 0, 0, 0, 1);
    std::vector<vector2<double>> x1, x2;
    for (std::size_t i = 0; i < s.points.size(); ++i) {
        const vector3<double> a = k1 * s.rays1[i], b = k2 * s.rays2[i];
        x1.push_back({a[0] / a[2], a[1] / a[2]});
        x2.push_back({b[0] / b[2], b[1] / b[2]});
    }
    // F = K2⁻ᵀ [t]x R K1⁻¹
    matrix3x3<double> k1i, k2i;
    k1.inverse(k1i);
    k2.inverse(k2i);
    const matrix3x3<double> fm = k2i.transposedCopy() * s.essential() * k1i;
    matrix3x4<double> p1, p2;
    ASSERT_TRUE(
        camerasFromFundamental(fm.m, p1, p2, k1, k2, x1.data(), x2.data(), x1.size(), nullptr));
    const double tn = s.t.norm();
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(p2(i, j), fl2 * (i < 2 ? 1 : 1.0 / fl2) * s.r(i, j), 1e-6);
        EXPECT_NEAR(p2(i, 3), (i < 2 ? fl2 : 1.0) * s.t[i] / tn, 1e-6);
    }
    EXPECT_EQ(p1(0, 0), fl1);

    double f1 = 0, f2 = 0;
    ASSERT_TRUE(focalLengthsFromFundamental(fm.m, f1, f2));
    EXPECT_NEAR(f1, fl1, 1e-6 * fl1);
    EXPECT_NEAR(f2, fl2, 1e-6 * fl2);

    // No masked pair: every vote is 0 and the first candidate comes back.
    const std::vector<unsigned char> none(x1.size(), 0);
    matrix3x4<double> q1, q2;
    ASSERT_TRUE(
        camerasFromFundamental(fm.m, q1, q2, k1, k2, x1.data(), x2.data(), x1.size(), none.data()));
}

TEST(TwoViewRelations, FocalLengthsRejectUndeterminedCases) {
    // A pure sideways translation puts both epipoles at infinity.
    const matrix3x3<double> e = crossProductMatrix(vector3<double>(1, 0, 0));
    double f1 = 7, f2 = 8;
    EXPECT_FALSE(focalLengthsFromFundamental(e.m, f1, f2));
    EXPECT_EQ(f1, 7);
    EXPECT_EQ(f2, 8);
}

}  // namespace
}  // namespace quarvel
