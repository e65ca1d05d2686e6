#include "core/three_view.h"

#include "core/trifocal.h"
#include "support/multiview_scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace quarvel {
namespace {

using test::alignment;
using test::Scene;

double meanPointError(const double* t, const Scene& s, int from) {
    matrix3x4<double> p1;
    matrix3x4<double> p2;
    matrix3x4<double> p3;
    camerasFromTrifocal(t, p1, p2, p3);
    double sum = 0.0;
    const int n = static_cast<int>(s.points.size());
    for (int i = from; i < n; ++i) {
        sum += trifocalPointError(p1, p2, p3, s.x[0][i], s.x[1][i], s.x[2][i]);
    }
    return sum / (n - from);
}

TEST(ThreeView, GoldStandardKeepsAnExactTensor) {
    const Scene s = test::makeScene(20, 0.0, 0, 31);
    double truth[27];
    trifocalFromCameras(truth, s.p[0], s.p[1], s.p[2]);
    double t[27];
    std::copy(truth, truth + 27, t);
    ASSERT_TRUE(refineTrifocalGoldStandard(
        t, s.x[0].data(), s.x[1].data(), s.x[2].data(), 20, nullptr, 1e-12, 20));
    EXPECT_NEAR(alignment(truth, t, 27), 1.0, 1e-9);
}

TEST(ThreeView, GoldStandardWithoutTripletsRebuildsFromItsCameras) {
    const Scene s = test::makeScene(5, 0.0, 0, 32);
    double t[27];
    trifocalFromCameras(t, s.p[0], s.p[1], s.p[2]);
    matrix3x4<double> p1;
    matrix3x4<double> p2;
    matrix3x4<double> p3;
    camerasFromTrifocal(t, p1, p2, p3);
    double expected[27];
    trifocalFromCameras(expected, p1, p2, p3);
    const unsigned char none[5] = {0, 0, 0, 0, 0};
    ASSERT_TRUE(refineTrifocalGoldStandard(
        t, s.x[0].data(), s.x[1].data(), s.x[2].data(), 5, none, 1e-12, 20));
    for (int i = 0; i < 27; ++i) {
        EXPECT_DOUBLE_EQ(t[i], expected[i]);
    }
}

TEST(ThreeView, GoldStandardRecoversTheTensorFromADisturbedStart) {
    const int n = 40;
    const int outliers = 5;
    const Scene s = test::makeScene(n, 0.0, outliers, 33);
    std::vector<unsigned char> mask(n, 1);
    for (int i = 0; i < outliers; ++i) {
        mask[i] = 0;
    }
    double truth[27];
    trifocalFromCameras(truth, s.p[0], s.p[1], s.p[2]);
    const matrix3x4<double> wrong_third =
        test::camera(s.k[2],
                     test::rotationAbout(0.01, 0.02, -0.01) * s.r[2],
                     s.o[2] + vector3<double>(0.2, 0, 0));
    double t[27];
    trifocalFromCameras(t, s.p[0], s.p[1], wrong_third);
    ASSERT_LT(alignment(truth, t, 27), 0.9999);
    ASSERT_TRUE(refineTrifocalGoldStandard(
        t, s.x[0].data(), s.x[1].data(), s.x[2].data(), n, mask.data(), 1e-14, 100));
    EXPECT_NEAR(alignment(truth, t, 27), 1.0, 1e-9);
}

TEST(ThreeView, GoldStandardOnNoisyTriplets) {
    const int n = 80;
    const Scene s = test::makeScene(n, 0.5, 0, 34);
    double t[27];
    ASSERT_TRUE(trifocalLinear(t, s.x[0].data(), s.x[1].data(), s.x[2].data(), n, nullptr));
    ASSERT_TRUE(refineTrifocalGoldStandard(
        t, s.x[0].data(), s.x[1].data(), s.x[2].data(), n, nullptr, 1e-10, 50));
    double truth[27];
    trifocalFromCameras(truth, s.p[0], s.p[1], s.p[2]);
    EXPECT_GT(alignment(truth, t, 27), 0.999);
    EXPECT_LT(meanPointError(t, s, 0), 1.0) << "mean largest squared error, noise 0.5 px";
}

TEST(ThreeView, MetricCamerasMatchTheTruthUpToSimilarity) {
    const int n = 30;
    const Scene s = test::makeScene(n, 0.0, 0, 34);
    double t[27];
    trifocalFromCameras(t, s.p[0], s.p[1], s.p[2]);
    // Scramble the tensor's projective frame: any image-preserving tensor scale works.
    for (double& v : t) {
        v *= -7.0;
    }
    matrix3x4<double> p1;
    matrix3x4<double> p2;
    matrix3x4<double> p3;
    ASSERT_TRUE(metricCamerasFromTrifocal(t,
                                          p1,
                                          p2,
                                          p3,
                                          s.k[0],
                                          s.k[1],
                                          s.k[2],
                                          s.x[0].data(),
                                          s.x[1].data(),
                                          s.x[2].data(),
                                          n,
                                          nullptr));
    // Truth in the first camera's frame, scaled to a unit first baseline.
    const matrix3x3<double> r1t = s.r[0].transposedCopy();
    const double baseline = (s.o[1] - s.o[0]).norm();
    matrix3x4<double> expected[3];
    for (int v = 0; v < 3; ++v) {
        const matrix3x3<double> r = s.r[v] * r1t;
        const vector3<double> o = (s.r[0] * (s.o[v] - s.o[0])) * (1.0 / baseline);
        expected[v] = test::camera(s.k[v], r, o);
    }
    const matrix3x4<double>* actual[3] = {&p1, &p2, &p3};
    for (int v = 0; v < 3; ++v) {
        SCOPED_TRACE(v);
        EXPECT_NEAR(alignment(expected[v].data(), actual[v]->data(), 12), 1.0, 1e-10);
        // Same overall scale as K [R | t]: compare entries, not just directions.
        for (int i = 0; i < 12; ++i) {
            EXPECT_NEAR((*actual[v])[i], expected[v][i], 1e-6 * (1.0 + std::fabs(expected[v][i])));
        }
    }
}

}  // namespace
}  // namespace quarvel
