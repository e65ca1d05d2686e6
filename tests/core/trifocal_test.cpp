#include "core/trifocal.h"

#include "support/multiview_scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

namespace quarvel {
namespace {

using test::alignment;
using test::makeScene;
using test::Scene;

// sum x1[i] l2[j] l3[k] T[i][j][k] for lines l2 through x2 and l3 through x3.
double pointLineLine(const double* t,
                     const vector2<double>& x1,
                     const double* l2,
                     const double* l3) {
    const double p[3] = {x1[0], x1[1], 1.0};
    double sum = 0.0;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            for (int k = 0; k < 3; ++k) {
                sum += p[i] * l2[j] * l3[k] * t[9 * i + 3 * j + k];
            }
        }
    }
    return sum;
}

// A line through the point with the given direction angle.
void lineThrough(const vector2<double>& x, double angle, double* line) {
    line[0] = std::sin(angle);
    line[1] = -std::cos(angle);
    line[2] = -(line[0] * x[0] + line[1] * x[1]);
}

double tensorNorm(const double* t) {
    double sum = 0.0;
    for (int i = 0; i < 27; ++i) {
        sum += t[i] * t[i];
    }
    return std::sqrt(sum);
}

// Transfers x1 into the third view through the line of x2 perpendicular to the
// epipolar direction: x3 ~ sum_i x1[i] Ti^T l2.
vector2<double> transferToThird(const double* t,
                                const vector2<double>& x1,
                                const vector2<double>& x2,
                                double angle) {
    double l2[3];
    lineThrough(x2, angle, l2);
    const double p[3] = {x1[0], x1[1], 1.0};
    double out[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            for (int k = 0; k < 3; ++k) {
                out[k] += p[i] * l2[j] * t[9 * i + 3 * j + k];
            }
        }
    }
    return {out[0] / out[2], out[1] / out[2]};
}

TEST(TrifocalTensor, FromCamerasSatisfiesPointLineLine) {
    const Scene s = makeScene(20, 0.0, 0, 1);
    double t[27];
    trifocalFromCameras(t, s.p[0], s.p[1], s.p[2]);
    const double scale = tensorNorm(t);
    std::mt19937 rng(4);
    std::uniform_real_distribution<double> angle(0.0, 3.14159);
    for (std::size_t i = 0; i < s.points.size(); ++i) {
        double l2[3];
        double l3[3];
        lineThrough(s.x[1][i], angle(rng), l2);
        lineThrough(s.x[2][i], angle(rng), l3);
        EXPECT_NEAR(pointLineLine(t, s.x[0][i], l2, l3) / scale, 0.0, 1e-12);
    }
    // Point transfer puts the image in the third view where the camera sees it.
    for (std::size_t i = 0; i < 5; ++i) {
        const vector2<double> x3 = transferToThird(t, s.x[0][i], s.x[1][i], 0.3);
        EXPECT_NEAR(x3[0], s.x[2][i][0], 1e-6);
        EXPECT_NEAR(x3[1], s.x[2][i][1], 1e-6);
    }
}

TEST(TrifocalTensor, CamerasFromTensorReproduceIt) {
    const Scene s = makeScene(1, 0.0, 0, 2);
    double t[27];
    trifocalFromCameras(t, s.p[0], s.p[1], s.p[2]);
    matrix3x4<double> p1;
    matrix3x4<double> p2;
    matrix3x4<double> p3;
    camerasFromTrifocal(t, p1, p2, p3);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(p1(r, c), r == c ? 1.0 : 0.0);
        }
    }
    double again[27];
    trifocalFromCameras(again, p1, p2, p3);
    EXPECT_NEAR(alignment(t, again, 27), 1.0, 1e-12);
    // The epipoles are the first camera's centre seen by the other two.
    double e2[3];
    double e3[3];
    epipolesFromTrifocal(t, e2, e3);
    const vector2<double> c2 = test::project(s.p[1], s.o[0]);
    const vector2<double> c3 = test::project(s.p[2], s.o[0]);
    EXPECT_NEAR(e2[0] / e2[2], c2[0], 1e-6);
    EXPECT_NEAR(e2[1] / e2[2], c2[1], 1e-6);
    EXPECT_NEAR(e3[0] / e3[2], c3[0], 1e-6);
    EXPECT_NEAR(e3[1] / e3[2], c3[1], 1e-6);
}

TEST(TrifocalTensor, TransformFollowsTheImages) {
    const Scene s = makeScene(1, 0.0, 0, 3);
    double t[27];
    trifocalFromCameras(t, s.p[0], s.p[1], s.p[2]);
    double same[27];
    std::copy(t, t + 27, same);
    const matrix3x3<double> identity = matrix3x3<double>::identityMatrix();
    transformTrifocal(same, identity, identity, identity);
    for (int i = 0; i < 27; ++i) {
        EXPECT_NEAR(same[i], t[i], 1e-12 * tensorNorm(t));
    }
    // Mapping the images by H1, H2, H3 gives the tensor of the cameras Hi Pi.
    const matrix3x3<double> h[3] = {
        matrix3x3<double>(0.01, 0.0, -3.2, 0.0, 0.01, -2.4, 0.0, 0.0, 1.0),
        matrix3x3<double>(1.1, 0.2, 5.0, -0.1, 0.9, 3.0, 1e-4, 2e-4, 1.0),
        matrix3x3<double>(0.5, 0.0, 1.0, 0.0, 0.5, -1.0, 0.0, 0.0, 1.0)};
    matrix3x4<double> mapped[3];
    for (int v = 0; v < 3; ++v) {
        matrix3x4<double> copy = s.p[v];
        h[v].times3x4(copy, &mapped[v]);
    }
    double expected[27];
    trifocalFromCameras(expected, mapped[0], mapped[1], mapped[2]);
    transformTrifocal(t, h[0], h[1], h[2]);
    EXPECT_NEAR(alignment(expected, t, 27), 1.0, 1e-12);
    // A singular H1 has no inverse: the tensor becomes zero.
    const matrix3x3<double> singular(1, 2, 3, 2, 4, 6, 0, 0, 1);
    transformTrifocal(t, singular, identity, identity);
    EXPECT_EQ(tensorNorm(t), 0.0);
}

TEST(TrifocalTensor, LinearEstimate) {
    double truth[27];
    {
        SCOPED_TRACE("exact data");
        const Scene s = makeScene(12, 0.0, 0, 4);
        trifocalFromCameras(truth, s.p[0], s.p[1], s.p[2]);
        double t[27];
        ASSERT_TRUE(trifocalLinear(t, s.x[0].data(), s.x[1].data(), s.x[2].data(), 12, nullptr));
        EXPECT_NEAR(alignment(truth, t, 27), 1.0, 1e-9);
    }
    {
        SCOPED_TRACE("noisy data: every triplet reprojects within a few noise sigmas");
        const Scene s = makeScene(100, 0.5, 0, 5);
        double t[27];
        ASSERT_TRUE(trifocalLinear(t, s.x[0].data(), s.x[1].data(), s.x[2].data(), 100, nullptr));
        EXPECT_GT(alignment(truth, t, 27), 0.99);
        matrix3x4<double> p[3];
        camerasFromTrifocal(t, p[0], p[1], p[2]);
        for (int i = 0; i < 100; ++i) {
            EXPECT_LT(trifocalPointError(p[0], p[1], p[2], s.x[0][i], s.x[1][i], s.x[2][i]), 9.0)
                << i;
        }
    }
    {
        SCOPED_TRACE("too few or degenerate triplets");
        const Scene s = makeScene(10, 0.0, 0, 6);
        double t[27];
        EXPECT_FALSE(trifocalLinear(t, s.x[0].data(), s.x[1].data(), s.x[2].data(), 6, nullptr));
        std::vector<unsigned char> mask(10, 1);
        mask[0] = mask[1] = mask[2] = mask[3] = 0;
        EXPECT_FALSE(
            trifocalLinear(t, s.x[0].data(), s.x[1].data(), s.x[2].data(), 10, mask.data()));
        const std::vector<vector2<double>> same(10, vector2<double>(5.0, 5.0));
        EXPECT_FALSE(trifocalLinear(t, s.x[0].data(), same.data(), s.x[2].data(), 10, nullptr));
    }
}

TEST(TrifocalTensor, BuildingBlocksOfTheSixPointSolver) {
    const vector2<double> quad[4] = {{10, 20}, {300, 40}, {280, 260}, {30, 250}};
    matrix3x3<double> h;
    ASSERT_TRUE(basisHomography(quad, h));
    const double targets[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
    for (int p = 0; p < 4; ++p) {
        const vector3<double> mapped = h * vector3<double>(quad[p][0], quad[p][1], 1.0);
        const double expected[3] = {targets[p][0], targets[p][1], targets[p][2]};
        EXPECT_NEAR(alignment(mapped.data(), expected, 3), 1.0, 1e-12) << p;
    }

    const Scene s = makeScene(6, 0.0, 0, 7);
    double space[24];
    for (int i = 0; i < 6; ++i) {
        for (int k = 0; k < 3; ++k) {
            space[4 * i + k] = s.points[i][k];
        }
        space[4 * i + 3] = 1.0;
    }
    matrix3x4<double> p;
    ASSERT_TRUE(resectionSixPoint(p, space, s.x[1].data()));
    EXPECT_NEAR(alignment(p.data(), s.p[1].data(), 12), 1.0, 1e-9);
}

TEST(TrifocalTensor, SixPointSolverFindsTheTrueTensor) {
    for (unsigned seed : {8u, 9u, 10u}) {
        SCOPED_TRACE(seed);
        const Scene s = makeScene(6, 0.0, 0, seed);
        double truth[27];
        trifocalFromCameras(truth, s.p[0], s.p[1], s.p[2]);
        double t[81];
        const int count = trifocalSixPoint(t, s.x[0].data(), s.x[1].data(), s.x[2].data());
        ASSERT_GE(count, 1);
        ASSERT_LE(count, 3);
        double best = 0.0;
        for (int c = 0; c < count; ++c) {
            best = std::max(best, alignment(truth, t + 27 * c, 27));
        }
        EXPECT_NEAR(best, 1.0, 1e-6);
    }
}

TEST(TrifocalTensor, PointErrorAndInlierUpdate) {
    const Scene s = makeScene(10, 0.0, 0, 11);
    double t[27];
    trifocalFromCameras(t, s.p[0], s.p[1], s.p[2]);
    EXPECT_NEAR(
        trifocalPointError(s.p[0], s.p[1], s.p[2], s.x[0][0], s.x[1][0], s.x[2][0]), 0.0, 1e-12);
    std::vector<vector2<double>> third = s.x[2];
    third[3][0] += 4.0;  // 4 pixels off in one view
    third[7][1] -= 30.0;
    std::vector<unsigned char> mask(10, 1);
    mask[5] = 0;
    EXPECT_EQ(
        updateTrifocalInliers(t, s.x[0].data(), s.x[1].data(), third.data(), 10, mask.data(), 1.0),
        3);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(mask[i], (i == 3 || i == 7) ? 0 : 1) << i;
    }
}

TEST(TrifocalTensor, RansacSeparatesOutliers) {
    const int n = 80;
    const int outliers = 20;
    const Scene s = makeScene(n, 0.2, outliers, 12);
    std::srand(77);
    std::vector<unsigned char> mask(n, 5);
    double t[27] = {};
    const int inliers =
        trifocalRansac(t, s.x[0].data(), s.x[1].data(), s.x[2].data(), n, mask.data(), 1.5, 0.99);
    // A six-point model carries the noise of its sample, so some true triplets fall
    // outside the threshold; no outlier may get in, and the linear fit on the marked
    // triplets explains them all.
    EXPECT_GE(inliers, (n - outliers) * 3 / 4);
    EXPECT_LE(inliers, n - outliers);
    double refit[27];
    ASSERT_TRUE(trifocalLinear(refit, s.x[0].data(), s.x[1].data(), s.x[2].data(), n, mask.data()));
    EXPECT_EQ(updateTrifocalInliers(
                  refit, s.x[0].data(), s.x[1].data(), s.x[2].data(), n, mask.data(), 1.5),
              n - outliers - inliers);
    int marked = 0;
    for (int i = 0; i < n; ++i) {
        marked += mask[i];
        if (i < outliers) {
            EXPECT_EQ(mask[i], 0) << i;
        }
    }
    EXPECT_EQ(marked, n - outliers);
}

TEST(TrifocalTensor, RansacNeedsMoreThanSevenSupporters) {
    const Scene s = makeScene(7, 0.0, 0, 13);
    double t[27] = {3};
    unsigned char mask[7] = {4, 4, 4, 4, 4, 4, 4};
    std::srand(1);
    EXPECT_EQ(trifocalRansac(t, s.x[0].data(), s.x[1].data(), s.x[2].data(), 7, mask, 1.0, 0.99),
              0);
    EXPECT_EQ(trifocalRansac(t, s.x[0].data(), s.x[1].data(), s.x[2].data(), 6, mask, 1.0, 0.99),
              0);
    EXPECT_EQ(t[0], 3.0);
    for (unsigned char m : mask) {
        EXPECT_EQ(m, 4);
    }
}

}  // namespace
}  // namespace quarvel
