#include "core/absolute_orientation.h"

#include "core/rotation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

namespace quarvel {
namespace {

struct PointSets {
    matrix3x3<double> r;
    double s;
    vector3<double> t;
    std::vector<vector3<double>> a, b;
};

PointSets makeSets(int n, unsigned seed, double noise = 0.0) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-10.0, 10.0);
    std::normal_distribution<double> g(0.0, 1.0);
    PointSets p;
    p.r = rotationFromOpk({25, -40, 110});
    p.s = 2.0;
    p.t = {1000.5, -2000.25, 300.0};
    for (int i = 0; i < n; ++i) {
        const vector3<double> a(u(rng), u(rng), u(rng));
        vector3<double> b = p.r * a * p.s + p.t;
        for (int k = 0; k < 3; ++k) b[k] += noise * g(rng);
        p.a.push_back(a);
        p.b.push_back(b);
    }
    return p;
}

void expectTransform(const matrix4x4<double>& t, const PointSets& p, double scale, double tol) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(t(i, j), scale * p.r(i, j), tol);
    if (scale == p.s) {
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(t(i, 3), p.t[i], tol * 100);
    }
    EXPECT_EQ(t(3, 3), 1.0);
}

TEST(AbsoluteOrientation, ExactSimilarityAndRigid) {
    const PointSets p = makeSets(3, 1);
    matrix4x4<double> t;
    ASSERT_TRUE(absoluteOrientation(t, p.a.data(), p.b.data(), 3, nullptr, true, nullptr));
    expectTransform(t, p, 2.0, 1e-12);
    ASSERT_TRUE(absoluteOrientation(t, p.a.data(), p.b.data(), 3, nullptr, false, nullptr));
    expectTransform(t, p, 1.0, 1e-12);
    // Rigid: t = b̄ - R ā.
    vector3<double> ca, cb;
    for (int i = 0; i < 3; ++i) {
        ca += p.a[i] * (1.0 / 3);
        cb += p.b[i] * (1.0 / 3);
    }
    const vector3<double> expect = cb - p.r * ca;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(t(i, 3), expect[i], 1e-9);

    // Noisy data still lands near the truth.
    const PointSets q = makeSets(200, 2, 0.01);
    ASSERT_TRUE(absoluteOrientation(t, q.a.data(), q.b.data(), 200, nullptr, true, nullptr));
    expectTransform(t, q, 2.0, 1e-3);
}

TEST(AbsoluteOrientation, MirrorImageGivesProperRotation) {
    const PointSets p = makeSets(10, 3);
    std::vector<vector3<double>> mirrored = p.a;
    for (auto& v : mirrored) v[0] = -v[0];
    matrix4x4<double> t;
    ASSERT_TRUE(absoluteOrientation(t, p.a.data(), mirrored.data(), 10, nullptr, false, nullptr));
    matrix3x3<double> r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r(i, j) = t(i, j);
    EXPECT_NEAR(r.determinant(), 1.0, 1e-12);
}

TEST(AbsoluteOrientation, WeightsMaskAndFailures) {
    PointSets p = makeSets(6, 4);
    p.b[5] = {1e4, 1e4, 1e4};  // an outlier
    std::vector<double> w(6, 1.0), w2(6, 2.0);
    w[5] = 0.0;
    w2[5] = 0.0;
    matrix4x4<double> a, b, c;
    ASSERT_TRUE(absoluteOrientation(a, p.a.data(), p.b.data(), 6, nullptr, true, w.data()));
    ASSERT_TRUE(absoluteOrientation(b, p.a.data(), p.b.data(), 6, nullptr, true, w2.data()));
    const unsigned char mask[6] = {1, 1, 1, 1, 1, 0};
    std::vector<double> heavy(6, 1.0);
    heavy[5] = 1e6;
    ASSERT_TRUE(absoluteOrientation(c, p.a.data(), p.b.data(), 6, mask, true, heavy.data()));
    for (int i = 0; i < 16; ++i) {
        EXPECT_NEAR(a[i], b[i], 1e-9);
        EXPECT_NEAR(a[i], c[i], 1e-9);
    }
    expectTransform(a, p, 2.0, 1e-10);

    const unsigned char two[6] = {1, 1, 0, 0, 0, 0};
    EXPECT_FALSE(absoluteOrientation(a, p.a.data(), p.b.data(), 6, two, true, nullptr));
    const std::vector<vector3<double>> same(3, vector3<double>(1, 2, 3));
    EXPECT_FALSE(absoluteOrientation(a, same.data(), p.b.data(), 3, nullptr, true, nullptr));
    const std::vector<double> zero(6, 0.0);
    EXPECT_FALSE(absoluteOrientation(a, p.a.data(), p.b.data(), 6, nullptr, true, zero.data()));
    EXPECT_FALSE(absoluteOrientation(a, p.a.data(), p.b.data(), 0, nullptr, true, nullptr));
}

TEST(AbsoluteOrientation, RobustFormsFindInliers) {
    std::srand(11);
    PointSets p = makeSets(60, 5, 0.001);
    std::mt19937 rng(6);
    std::uniform_real_distribution<double> u(-50.0, 50.0);
    for (int i = 0; i < 60; i += 3) p.b[i] = p.b[i] + vector3<double>(u(rng), u(rng), 30.0);
    matrix4x4<double> t;
    std::vector<unsigned char> mask(60, 7);
    EXPECT_EQ(
        absoluteOrientationRansac(t, p.a.data(), p.b.data(), 60, mask.data(), true, 0.05, 0.99),
        40u);
    for (int i = 0; i < 60; ++i) EXPECT_EQ(mask[i], i % 3 == 0 ? 0 : 1) << i;
    expectTransform(t, p, 2.0, 1e-3);

    matrix4x4<double> l;
    std::vector<unsigned char> lmask(60, 7);
    const std::size_t count =
        absoluteOrientationLMedS(l, p.a.data(), p.b.data(), 60, lmask.data(), true);
    EXPECT_GE(count, 30u);
    for (int i = 0; i < 60; i += 3) EXPECT_EQ(lmask[i], 0);
    expectTransform(l, p, 2.0, 1e-2);

    std::vector<unsigned char> m2(60, 1);
    EXPECT_EQ(updateOrientationInliers(t, p.a.data(), p.b.data(), 60, m2.data(), 0.05), 20u);
    EXPECT_EQ(updateOrientationInliers(t, p.a.data(), p.b.data(), 60, m2.data(), 0.05), 0u);

    // Every fit fails: nothing found, model and mask untouched.
    const std::vector<vector3<double>> same(10, vector3<double>(1, 1, 1));
    matrix4x4<double> keep;
    keep(0, 0) = 5;
    std::vector<unsigned char> km(10, 9);
    EXPECT_EQ(
        absoluteOrientationRansac(keep, same.data(), p.b.data(), 10, km.data(), true, 1, 0.99), 0u);
    EXPECT_EQ(absoluteOrientationLMedS(keep, same.data(), p.b.data(), 10, km.data(), true), 0u);
    EXPECT_EQ(keep(0, 0), 5);
    EXPECT_EQ(km[0], 9);
    EXPECT_EQ(absoluteOrientationRansac(keep, p.a.data(), p.b.data(), 2, km.data(), true, 1, 0.99),
              0u);
}

TEST(AbsoluteOrientation, LMedSWithFourPairsUsesTheFirstThreeResiduals) {
    std::srand(2);
    for (double noise : {0.0, 1e-4}) {
        SCOPED_TRACE(noise);
        PointSets p = makeSets(4, 7, noise);
        p.b[3] = {1e5, 0, 0};  // the last residual never enters the median
        matrix4x4<double> t;
        unsigned char mask[4];
        const std::size_t count =
            absoluteOrientationLMedS(t, p.a.data(), p.b.data(), 4, mask, true);
        EXPECT_GE(count, 1u);
        EXPECT_LE(count, 3u);
        EXPECT_EQ(mask[3], 0);
    }
}

TEST(AbsoluteOrientation, LMedSExactFitKeepsItsPairs) {
    // A pure translation by whole numbers: residuals and the best median come out exactly 0, and
    // the exact pairs must still count as inliers.
    std::srand(3);
    const std::vector<vector3<double>> a = {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {0, 0, 4}, {4, 4, 4}};
    std::vector<vector3<double>> b;
    for (const auto& v : a) b.push_back(v + vector3<double>(8, 16, -32));
    matrix4x4<double> t;
    unsigned char mask[5];
    EXPECT_EQ(absoluteOrientationLMedS(t, a.data(), b.data(), 5, mask, false), 5u);
}

}  // namespace
}  // namespace quarvel
