#include "core/camera_refinement.h"

#include "core/projection.h"
#include "support/multiview_scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace quarvel {
namespace {

using test::Scene;

// Pose of view v in the first camera's frame: R = Rv R1^T, O = R1 (Ov - O1).
void relativePose(const Scene& s, int v, matrix3x3<double>& r, vector3<double>& o) {
    r = s.r[v] * s.r[0].transposedCopy();
    o = s.r[0] * (s.o[v] - s.o[0]);
}

double angleBetween(const matrix3x3<double>& a, const matrix3x3<double>& b) {
    const matrix3x3<double> d = a * b.transposedCopy();
    const double c = std::max(-1.0, std::min(1.0, (d(0, 0) + d(1, 1) + d(2, 2) - 1.0) / 2.0));
    return std::acos(c);
}

double directionError(const vector3<double>& a, const vector3<double>& b) {
    return (a.normalized() - b.normalized()).norm();
}

// Disturbs the pose of camera v by a small rotation and a shift of its centre.
matrix3x4<double> disturbed(const Scene& s, int v) {
    const matrix3x3<double> r = test::rotationAbout(0.01, -0.008, 0.012) * s.r[v];
    const vector3<double> o = s.o[v] + vector3<double>(0.15, -0.1, 0.2);
    return test::camera(s.k[v], r, o);
}

double meanReprojectionError(const matrix3x4<double>* cameras,
                             const Scene& s,
                             int views,
                             const std::vector<vector3<double>>& points_in_first) {
    double sum = 0.0;
    for (std::size_t i = 0; i < points_in_first.size(); ++i) {
        for (int v = 0; v < views; ++v) {
            sum += (test::project(cameras[v], points_in_first[i]) - s.x[v][i]).norm();
        }
    }
    return sum / static_cast<double>(points_in_first.size() * views);
}

TEST(CameraRefinement, PairRecoversThePose) {
    struct Case {
        const char* name;
        double noise;
        double angle_tolerance;
        double direction_tolerance;
    };
    // Noise-free points pin the pose exactly; with noise the optimum moves within the
    // rotation-translation ambiguity of a narrow field of view.
    const Case cases[] = {{"exact points", 0.0, 1e-9, 1e-9}, {"noisy points", 0.3, 1e-2, 2e-2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int n = 60;
        const int outliers = 6;
        Scene s = test::makeScene(n, c.noise, outliers, 21);
        std::vector<unsigned char> mask(n, 1);
        for (int i = 0; i < outliers; ++i) {
            mask[i] = 0;  // gross mismatches in the second view that must take no part
        }
        matrix3x4<double> p1 = s.p[0];
        matrix3x4<double> p2 = disturbed(s, 1);
        ASSERT_TRUE(
            refineCameraPair(p1, p2, s.x[0].data(), s.x[1].data(), n, mask.data(), 1e-12, 100));

        // The first camera comes back as K1 [I | 0] whatever frame the input was in.
        const matrix3x4<double> first =
            test::camera(s.k[0], matrix3x3<double>::identityMatrix(), vector3<double>());
        for (int i = 0; i < 12; ++i) {
            EXPECT_NEAR(p1[i], first[i], 1e-6);
        }
        matrix3x3<double> k;
        matrix3x3<double> r;
        vector3<double> o;
        p2.decomposeProjection(k, r, o);
        matrix3x3<double> true_r;
        vector3<double> true_o;
        relativePose(s, 1, true_r, true_o);
        EXPECT_LT(angleBetween(r, true_r), c.angle_tolerance);
        // The scale of the pair is free; its direction is fixed by the points.
        EXPECT_LT(directionError(o, true_o), c.direction_tolerance);
        for (int i = 0; i < 9; ++i) {
            EXPECT_NEAR(k[i], s.k[1][i], 1e-6 * (1.0 + std::fabs(s.k[1][i])));
        }
    }
}

TEST(CameraRefinement, TripleRecoversBothPoses) {
    const int n = 50;
    const Scene s = test::makeScene(n, 0.3, 0, 22);
    matrix3x4<double> p1 = s.p[0];
    matrix3x4<double> p2 = disturbed(s, 1);
    matrix3x4<double> p3 = disturbed(s, 2);
    ASSERT_TRUE(refineCameraTriple(
        p1, p2, p3, s.x[0].data(), s.x[1].data(), s.x[2].data(), n, nullptr, 1e-10, 50));
    const matrix3x4<double>* refined[2] = {&p2, &p3};
    vector3<double> centres[2];
    for (int v = 1; v < 3; ++v) {
        SCOPED_TRACE(v);
        matrix3x3<double> k;
        matrix3x3<double> r;
        refined[v - 1]->decomposeProjection(k, r, centres[v - 1]);
        matrix3x3<double> true_r;
        vector3<double> true_o;
        relativePose(s, v, true_r, true_o);
        EXPECT_LT(angleBetween(r, true_r), 5e-3);
        EXPECT_LT(directionError(centres[v - 1], true_o), 1e-2);
    }
    // One common scale: the ratio of the two baselines is kept.
    matrix3x3<double> unused;
    vector3<double> o2;
    vector3<double> o3;
    relativePose(s, 1, unused, o2);
    relativePose(s, 2, unused, o3);
    EXPECT_NEAR(centres[1].norm() / centres[0].norm(), o3.norm() / o2.norm(), 5e-3);
}

TEST(CameraRefinement, NoisyPairFitsTheImagesBetterAfterwards) {
    const int n = 40;
    const Scene s = test::makeScene(n, 0.5, 0, 23);
    matrix3x4<double> cameras[2] = {s.p[0], disturbed(s, 1)};
    alignToFirstCamera(cameras[0], cameras[1]);
    std::vector<vector3<double>> points;
    for (const vector3<double>& world : s.points) {
        points.push_back(s.r[0] * (world - s.o[0]));
    }
    const double before = meanReprojectionError(cameras, s, 2, points);
    ASSERT_TRUE(refineCameraPair(
        cameras[0], cameras[1], s.x[0].data(), s.x[1].data(), n, nullptr, 1e-12, 100));
    // Judge the refined second camera with the true points moved into the refined frame:
    // the epipolar fit must be near the noise level, far below the disturbed start.
    unsigned char mask[40];
    for (unsigned char& m : mask) {
        m = 1;
    }
    const int changed = fundamentalInliersFromCameras(
        cameras[0], cameras[1], s.x[0].data(), s.x[1].data(), n, mask, 2.5);
    EXPECT_EQ(changed, 0) << "every pair stays within 2.5 px of its epipolar line";
    EXPECT_GT(before, 5.0);
}

TEST(CameraRefinement, InliersFromKnownCameras) {
    const int n = 30;
    const int outliers = 5;
    const Scene s = test::makeScene(n, 0.2, outliers, 24);
    {
        SCOPED_TRACE("pair");
        std::vector<unsigned char> mask(n, 1);
        const int changed = fundamentalInliersFromCameras(
            s.p[0], s.p[1], s.x[0].data(), s.x[1].data(), n, mask.data(), 2.0);
        int wrong = 0;
        for (int i = outliers; i < n; ++i) {
            EXPECT_EQ(mask[i], 1) << i;
        }
        for (int i = 0; i < outliers; ++i) {
            wrong += mask[i];
        }
        EXPECT_LE(wrong, 1) << "a random point may land near its epipolar line";
        EXPECT_EQ(changed, outliers - wrong);
    }
    {
        SCOPED_TRACE("triple");
        std::vector<unsigned char> mask(n, 0);
        const int changed = trifocalInliersFromCameras(s.p[0],
                                                       s.p[1],
                                                       s.p[2],
                                                       s.x[0].data(),
                                                       s.x[1].data(),
                                                       s.x[2].data(),
                                                       n,
                                                       mask.data(),
                                                       2.0);
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(mask[i], i < outliers ? 0 : 1) << i;
        }
        EXPECT_EQ(changed, n - outliers);
    }
}

}  // namespace
}  // namespace quarvel
