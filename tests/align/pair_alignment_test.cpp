#include "align/pair_alignment.h"

#include "align/camera_block.h"
#include "core/rotation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

namespace quarvel {
namespace {

Calibration lens() {
    Calibration k(kCameraFrame, 1000, 800);
    k.f = 900;
    k.cx = 5;
    k.cy = -4;
    k.brown.k1 = -0.03;
    return k;
}

AlignmentSettings settings() {
    AlignmentSettings s = defaultAlignmentSettings();
    s.reprojectionThreshold = 1.0;
    s.minTriangulationAngle = 2.0 * M_PI / 180;
    s.ransacConfidence = 0.99;
    s.minPairInliers = 20;
    return s;
}

// Photo A at the origin looking along +z; photo B moved sideways and turned. Points at the given
// depth range; a share of B's pixels replaced by noise.
struct Pair {
    matrix3x3<double> R = rotationFromVector({0.02, -0.15, 0.03});
    vector3<double> c{2, 0.2, 0.1};
    std::vector<vector2<double>> a;
    std::vector<vector2<double>> b;

    Pair(int n, double near, double far, double outliers, unsigned seed) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> u(-1, 1);
        std::uniform_real_distribution<double> depth(near, far);
        std::uniform_real_distribution<double> px(0, 800);
        const Calibration k = lens();
        while (static_cast<int>(a.size()) < n) {
            const double z = depth(rng);
            const vector3<double> X(u(rng) * z * 0.4, u(rng) * z * 0.3, z);
            const vector2<double> pa = k.project(X);
            vector2<double> pb = k.project(R * (X - c));
            if (a.size() >= n * (1 - outliers)) pb = {px(rng), px(rng)};
            a.push_back(pa);
            b.push_back(pb);
        }
    }
};

TEST(PairAlignment, RelativePoseOfAGeneralPair) {
    std::srand(3);
    const Pair p(200, 8, 20, 0.2, 1);
    matrix3x3<double> R;
    vector3<double> c;
    const int score = estimateRelativePose(p.a, p.b, lens(), lens(), R, c, settings());
    EXPECT_GT(score, 120);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(R[i], p.R[i], 1e-4);
    const vector3<double> unit = p.c * (1 / p.c.norm());
    EXPECT_NEAR((c - unit).norm(), 0.0, 1e-3);
}

TEST(PairAlignment, UnusablePairs) {
    std::srand(4);
    matrix3x3<double> R;
    vector3<double> c;
    const Pair few(7, 8, 20, 0.0, 2);
    EXPECT_EQ(estimateRelativePose(few.a, few.b, lens(), lens(), R, c, settings()), -1);
    const Pair p(100, 8, 20, 0.0, 3);
    std::vector<vector2<double>> shorter(p.b.begin(), p.b.end() - 1);
    EXPECT_EQ(estimateRelativePose(p.a, shorter, lens(), lens(), R, c, settings()), -1);
    // A sensor without focal length has no angular tolerance: nothing is an inlier.
    Calibration blind = lens();
    blind.f = 0;
    EXPECT_EQ(estimateRelativePose(p.a, p.b, blind, lens(), R, c, settings()), -1);
    // Points a thousand baselines away meet at no usable angle: a valid pair scoring 0.
    const Pair far(100, 4000, 6000, 0.0, 5);
    AlignmentSettings loose = settings();
    loose.reprojectionThreshold = 3;
    EXPECT_EQ(estimateRelativePose(far.a, far.b, lens(), lens(), R, c, loose), 0);
}

TEST(PairAlignment, BlockPairsShareTheirTrackedPixels) {
    std::srand(6);
    const Pair p(150, 8, 20, 0.1, 7);
    CameraBlock block;
    SFM::Sensor sensor;
    sensor.calibration = lens();
    block.sensors.push_back(sensor);
    block.images.resize(3);
    std::vector<SFM::Obs> batch;
    for (std::uint32_t t = 0; t < p.a.size(); ++t) {
        SFM::Obs oa;
        oa.image = 0;
        oa.track = t;
        oa.x = static_cast<float>(p.a[t][0]);
        oa.y = static_cast<float>(p.a[t][1]);
        SFM::Obs ob = oa;
        ob.image = 1;
        ob.x = static_cast<float>(p.b[t][0]);
        ob.y = static_cast<float>(p.b[t][1]);
        batch.push_back(oa);
        batch.push_back(ob);
    }
    block.addTracks(batch);
    matrix3x3<double> R;
    vector3<double> c;
    EXPECT_GT(block.alignPair(0, 1, R, c, settings()), 100);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(R[i], p.R[i], 1e-3);
    // Image 2 shares nothing.
    const matrix3x3<double> before = R;
    EXPECT_EQ(block.alignPair(0, 2, R, c, settings()), -1);
    EXPECT_EQ(block.alignRotationPair(2, 0, R, settings()), -1);
    EXPECT_EQ(R, before);
}

TEST(PairAlignment, RotationPairOfOneStation) {
    std::srand(9);
    const Calibration k = lens();
    const matrix3x3<double> R = rotationFromVector({0.05, 0.2, -0.02});
    std::mt19937 rng(2);
    std::uniform_real_distribution<double> u(-0.3, 0.3);
    std::vector<vector2<double>> a, b;
    for (int i = 0; i < 60; ++i) {
        const vector3<double> d(u(rng), u(rng), 1);
        a.push_back(k.project(d));
        b.push_back(k.project(R * d));
    }
    b[5] = {10, 10};
    b[17] = {900, 20};
    matrix3x3<double> found;
    const int inliers = estimateRelativeRotation(a, b, k, k, found, settings());
    EXPECT_EQ(inliers, 58);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(found[i], R[i], 1e-3);
}

}  // namespace
}  // namespace quarvel
