#include "core/transform_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

namespace quarvel {
namespace {

vector2<double> apply(const double* h, const vector2<double>& p) {
    const double w = h[6] * p[0] + h[7] * p[1] + h[8];
    return {(h[0] * p[0] + h[1] * p[1] + h[2]) / w, (h[3] * p[0] + h[4] * p[1] + h[5]) / w};
}

vector3<double> apply3d(const double* h, const vector3<double>& p) {
    double out[4];
    for (int r = 0; r < 4; ++r) {
        out[r] = h[4 * r] * p[0] + h[4 * r + 1] * p[1] + h[4 * r + 2] * p[2] + h[4 * r + 3];
    }
    return {out[0] / out[3], out[1] / out[3], out[2] / out[3]};
}

void expectMatrixNear(const double* expected, const double* actual, int count, double tolerance) {
    for (int i = 0; i < count; ++i) {
        EXPECT_NEAR(expected[i], actual[i], tolerance) << "entry " << i;
    }
}

constexpr double kHomography[9] = {1.2, 0.1, 30.0, -0.05, 0.9, -12.0, 1e-4, -2e-4, 1.0};
constexpr double kSimilarity[9] = {0.8, -0.6, 5.0, 0.6, 0.8, -3.0, 0.0, 0.0, 1.0};
constexpr double kAffine[9] = {1.1, 0.3, -4.0, -0.2, 0.7, 9.0, 0.0, 0.0, 1.0};

struct Scene2D {
    std::vector<vector2<double>> source;
    std::vector<vector2<double>> target;
};

// Source points scattered over a 640 x 480 image; targets mapped by h, with Gaussian
// noise of `sigma` pixels and the first `outliers` targets moved far away.
Scene2D makeScene(const double* h, int n, double sigma, int outliers, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> x(0.0, 640.0);
    std::uniform_real_distribution<double> y(0.0, 480.0);
    std::normal_distribution<double> noise(0.0, sigma > 0.0 ? sigma : 1.0);
    Scene2D scene;
    for (int i = 0; i < n; ++i) {
        const vector2<double> s(x(rng), y(rng));
        vector2<double> t = apply(h, s);
        if (sigma > 0.0) {
            t[0] += noise(rng);
            t[1] += noise(rng);
        }
        if (i < outliers) {
            t[0] += 200.0 + x(rng);
            t[1] -= 150.0 + y(rng);
        }
        scene.source.push_back(s);
        scene.target.push_back(t);
    }
    return scene;
}

using Fit2D =
    bool (*)(double*, const vector2<double>*, const vector2<double>*, int, const unsigned char*);

struct ExactCase {
    const char* name;
    Fit2D fit;
    const double* truth;
    int n;
};

TEST(TransformFit, RecoversExactTransforms) {
    const ExactCase cases[] = {
        {"homography, four pairs (8x9 system)", fitHomography, kHomography, 4},
        {"homography, many pairs (normal matrix)", fitHomography, kHomography, 40},
        {"similarity, two pairs", fitSimilarity2D, kSimilarity, 2},
        {"similarity, many pairs", fitSimilarity2D, kSimilarity, 25},
        {"affine, three pairs", fitAffine2D, kAffine, 3},
        {"affine, many pairs", fitAffine2D, kAffine, 25},
    };
    for (const ExactCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Scene2D scene = makeScene(c.truth, c.n, 0.0, 0, 7);
        double h[9] = {};
        ASSERT_TRUE(c.fit(h, scene.source.data(), scene.target.data(), c.n, nullptr));
        expectMatrixNear(c.truth, h, 9, 1e-7 * (1.0 + std::fabs(c.truth[2])));
    }
}

TEST(TransformFit, NoisyFitsStayCloseToTruth) {
    const ExactCase cases[] = {
        {"homography", fitHomography, kHomography, 200},
        {"similarity", fitSimilarity2D, kSimilarity, 200},
        {"affine", fitAffine2D, kAffine, 200},
    };
    for (const ExactCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Scene2D scene = makeScene(c.truth, c.n, 0.5, 0, 11);
        double h[9] = {};
        ASSERT_TRUE(c.fit(h, scene.source.data(), scene.target.data(), c.n, nullptr));
        // Judge by the mapping, not the entries: sub-pixel agreement over the image.
        for (const vector2<double>& p : {vector2<double>(10, 10),
                                         vector2<double>(600, 50),
                                         vector2<double>(320, 240),
                                         vector2<double>(50, 470)}) {
            const vector2<double> expected = apply(c.truth, p);
            const vector2<double> actual = apply(h, p);
            EXPECT_LT((expected - actual).norm(), 0.5);
        }
    }
}

TEST(TransformFit, MaskedPairsTakeNoPart) {
    Scene2D scene = makeScene(kHomography, 12, 0.0, 0, 3);
    std::vector<unsigned char> mask(12, 1);
    for (int i : {1, 5, 9}) {
        scene.target[i][0] += 500.0;
        mask[i] = 0;
    }
    double h[9];
    ASSERT_TRUE(fitHomography(h, scene.source.data(), scene.target.data(), 12, mask.data()));
    expectMatrixNear(kHomography, h, 9, 1e-6 * 30.0);
    ASSERT_TRUE(fitSimilarity2D(h, scene.source.data(), scene.target.data(), 12, mask.data()));
    ASSERT_TRUE(fitAffine2D(h, scene.source.data(), scene.target.data(), 12, mask.data()));
}

TEST(TransformFit, DegenerateInputFails) {
    const vector2<double> same[3] = {{5, 5}, {5, 5}, {5, 5}};
    const vector2<double> line[3] = {{0, 0}, {1, 1}, {2, 2}};
    const vector2<double> spread[4] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    const vector2<double> flat[4] = {{0, 3}, {10, 3}, {20, 3}, {30, 3}};
    double h[9];
    EXPECT_FALSE(fitSimilarity2D(h, same, spread, 1, nullptr)) << "one pair";
    EXPECT_FALSE(fitSimilarity2D(h, same, spread, 3, nullptr)) << "coincident sources";
    EXPECT_FALSE(fitAffine2D(h, line, spread, 3, nullptr)) << "collinear sources";
    EXPECT_FALSE(fitAffine2D(h, spread, spread, 0, nullptr)) << "no pair";
    EXPECT_FALSE(fitHomography(h, spread, spread, 3, nullptr)) << "three pairs";
    // Targets on a horizontal line have no vertical spread to normalise by.
    EXPECT_FALSE(fitHomography(h, spread, flat, 4, nullptr)) << "targets without spread";
}

TEST(TransformFit, Projective3DRecoversTransform) {
    const double truth[16] = {
        0.9, 0.1, -0.2, 3.0, -0.1, 1.1, 0.05, -2.0, 0.2, 0.0, 0.95, 1.0, 0.01, -0.02, 0.015, 1.0};
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> coordinate(-10.0, 10.0);
    std::vector<vector3<double>> source;
    std::vector<vector3<double>> target;
    for (int i = 0; i < 30; ++i) {
        source.emplace_back(coordinate(rng), coordinate(rng), coordinate(rng));
        target.push_back(apply3d(truth, source.back()));
    }
    for (int n : {5, 30}) {
        SCOPED_TRACE(n);
        double h[16] = {};
        ASSERT_TRUE(fitProjective3D(h, source.data(), target.data(), n, nullptr));
        expectMatrixNear(truth, h, 16, 1e-7);
    }
    double h[16];
    EXPECT_FALSE(fitProjective3D(h, source.data(), target.data(), 4, nullptr));
}

TEST(TransformFit, RansacFindsInliersAmongOutliers) {
    struct Case {
        const char* name;
        int (*ransac)(double*,
                      const vector2<double>*,
                      const vector2<double>*,
                      int,
                      unsigned char*,
                      double,
                      double);
        const double* truth;
    };
    const Case cases[] = {{"homography", homographyRansac, kHomography},
                          {"similarity", similarityRansac, kSimilarity}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::srand(1234);
        const int n = 200;
        const int outliers = 60;
        const Scene2D scene = makeScene(c.truth, n, 0.3, outliers, 21);
        std::vector<unsigned char> mask(n, 7);
        double h[9] = {};
        const int inliers =
            c.ransac(h, scene.source.data(), scene.target.data(), n, mask.data(), 2.0, 0.99);
        // Minimal samples carry the noise into the model, so a few true pairs near the
        // border may fall outside the threshold; no outlier may get in.
        EXPECT_GE(inliers, (n - outliers) * 8 / 10);
        EXPECT_LE(inliers, n - outliers);
        int marked = 0;
        for (int i = 0; i < n; ++i) {
            EXPECT_TRUE(mask[i] == 0 || mask[i] == 1);
            marked += mask[i];
            if (i < outliers) {
                EXPECT_EQ(mask[i], 0) << "outlier " << i;
            }
        }
        EXPECT_EQ(marked, inliers);
        const vector2<double> probe(320, 240);
        EXPECT_LT((apply(h, probe) - apply(c.truth, probe)).norm(), 2.0);
        // The usual follow-up, a least-squares fit on the inliers, lands near the truth.
        double refit[9];
        ASSERT_TRUE(fitHomography(refit, scene.source.data(), scene.target.data(), n, mask.data()));
        EXPECT_LT((apply(refit, probe) - apply(c.truth, probe)).norm(), 0.3);
    }
}

TEST(TransformFit, RansacWithTooFewPairsWritesNothing) {
    const Scene2D scene = makeScene(kHomography, 3, 0.0, 0, 2);
    double h[9] = {9, 9, 9, 9, 9, 9, 9, 9, 9};
    unsigned char mask[3] = {5, 5, 5};
    EXPECT_EQ(homographyRansac(h, scene.source.data(), scene.target.data(), 3, mask, 1.0, 0.99), 0);
    EXPECT_EQ(similarityRansac(h, scene.source.data(), scene.target.data(), 1, mask, 1.0, 0.99), 0);
    for (double value : h) {
        EXPECT_EQ(value, 9.0);
    }
    for (unsigned char value : mask) {
        EXPECT_EQ(value, 5);
    }
}

TEST(TransformFit, InlierUpdateCountsChangesAndRejectsTheThreshold) {
    // Identity model: the transfer error is the plain distance.
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const vector2<double> source[4] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}};
    const vector2<double> target[4] = {{0, 0}, {1, 3}, {2, 2.5}, {3, 5}};
    unsigned char mask[4] = {1, 1, 0, 0};
    // Distances 0, 2 (exactly the threshold), 0.5, 2: only pairs 0 and 2 are inliers.
    EXPECT_EQ(updateHomographyInliers(identity, source, target, 4, mask, 2.0), 2);
    const unsigned char expected[4] = {1, 0, 1, 0};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(mask[i], expected[i]) << i;
    }
    EXPECT_EQ(updateHomographyInliers(identity, source, target, 4, mask, 2.0), 0);
    // A source mapped to infinity is never an inlier.
    const double collapse[9] = {1, 0, 0, 0, 1, 0, 0, 0, 0};
    EXPECT_EQ(updateHomographyInliers(collapse, source, target, 1, mask, 1e9), 1);
    EXPECT_EQ(mask[0], 0);
}

}  // namespace
}  // namespace quarvel
