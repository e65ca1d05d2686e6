#include "align/gradient_grid.h"
#include "align/harris_detector.h"
#include "align/histogram_orienter.h"
#include "align/log_detector.h"
#include "align/mldb_descriptor.h"
#include "support/keypoint_scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace quarvel {
namespace {

constexpr double kPi = 3.14159265358979323846;

struct Found {
    double x, y, scale;
    int group;
};

std::vector<Found> imagePoints(const FeatureSet& set) {
    std::vector<Found> out;
    for (size_t i = 0; i < set.count(); ++i) {
        const KeyPoint& p = set.points()[i];
        const float f = octaveFactor(p.octave, set.scale);
        out.push_back({(p.x - 0.5) * f + 0.5, (p.y - 0.5) * f + 0.5, p.scale * f, p.group});
    }
    return out;
}

TEST(LoG, FindsBlobsAtTheirPositionsAndScales) {
    // Isolated blobs of known size: bright ones in group 1, dark ones in group 0.
    const std::vector<test::Blob> blobs = {{60.3, 70.7, 3.0, 0.5},
                                           {200.5, 80.2, 5.0, -0.5},
                                           {150.0, 200.0, 8.0, 0.4},
                                           {300.8, 220.4, 4.0, -0.4}};
    const typed_image<float> image = test::renderBlobs(blobs, 400, 300);
    for (int downscale : {1, 0}) {
        SCOPED_TRACE(downscale);
        LoG log(downscale, 6, 3, 10, 1.6f, 0.03f, 7.0f);
        FeatureSet set;
        log.detect(image, set);
        EXPECT_EQ(set.scale, downscale);
        const std::vector<Found> found = imagePoints(set);
        for (const test::Blob& b : blobs) {
            SCOPED_TRACE(b.sigma);
            const Found* best = nullptr;
            for (const Found& f : found) {
                if (std::hypot(f.x - b.x, f.y - b.y) < 1.0 &&
                    (best == nullptr ||
                     std::fabs(f.scale - b.sigma) < std::fabs(best->scale - b.sigma))) {
                    best = &f;
                }
            }
            ASSERT_NE(best, nullptr) << "blob at " << b.x << ", " << b.y << " not found";
            EXPECT_NEAR(best->x, b.x, 0.3);
            EXPECT_NEAR(best->y, b.y, 0.3);
            EXPECT_NEAR(best->scale, b.sigma, 0.15 * b.sigma);
            EXPECT_EQ(best->group, b.amplitude > 0 ? 1 : 0);
        }
        // Nothing on the flat background.
        for (const Found& f : found) {
            double nearest = 1e9;
            for (const test::Blob& b : blobs)
                nearest = std::min(nearest, std::hypot(f.x - b.x, f.y - b.y));
            EXPECT_LT(nearest, 4.0 * 8.0);
        }
    }
}

TEST(LoG, EmptyAndTinyImages) {
    LoG log(1, 6, 3, 10, 1.6f, 0.03f, 7.0f);
    FeatureSet set;
    try {
        log.detect(typed_image<float>(), set);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Null image");
    }
    for (size_t size = 1; size <= 8; ++size) {
        typed_image<float> image(size, size, 1);
        image.fill(0.0f);
        image.row(size / 2)[size / 2] = 1.0f;
        log.detect(image, set);
        EXPECT_EQ(set.count(), 0u) << size;
    }
}

TEST(Harris, FindsTheCornersOfASquare) {
    typed_image<float> image(80, 60, 1);
    image.fill(0.0f);
    for (size_t y = 20; y < 40; ++y) {
        for (size_t x = 30; x < 55; ++x) image.row(y)[x] = 1.0f;
    }
    Harris harris(1, 1e-4, 0.06);
    FeatureSet set;
    ASSERT_TRUE(harris.detect(image.data, image.stride, 80, 60, set));
    const double corners[4][2] = {{30, 20}, {55, 20}, {30, 40}, {55, 40}};
    for (const auto& c : corners) {
        bool hit = false;
        for (size_t i = 0; i < set.count(); ++i) {
            const KeyPoint& p = set.points()[i];
            // The integration window pulls the peak of a step corner about 1.4 pixels inwards.
            hit |= std::hypot(p.x - c[0], p.y - c[1]) < 2.5;
            EXPECT_EQ(p.scale, 2.4f);
            EXPECT_EQ(p.level, 1);
        }
        EXPECT_TRUE(hit) << c[0] << ", " << c[1];
    }
    EXPECT_LE(set.count(), 12u);

    typed_image<float> flat(20, 20, 1);
    flat.fill(0.5f);
    for (float threshold : {0.0f, 1e-6f}) {
        Harris h(1, threshold, 0.06);
        ASSERT_TRUE(h.detect(flat.data, flat.stride, 20, 20, set));
        EXPECT_EQ(set.count(), 0u);
    }
    Harris small(1, 0.0, 0.06);
    ASSERT_TRUE(small.detect(image.data, image.stride, 3, 3, set));
    EXPECT_EQ(set.count(), 0u);
    EXPECT_EQ(set.width, 3u);
}

TEST(Harris, ReducedGridReportsInputPixels) {
    typed_image<float> image(160, 120, 1);
    image.fill(0.0f);
    for (size_t y = 40; y < 80; ++y) {
        for (size_t x = 60; x < 110; ++x) image.row(y)[x] = 1.0f;
    }
    Harris harris(2, 1e-4, 0.06);
    FeatureSet set;
    ASSERT_TRUE(harris.detect(image.data, image.stride, 160, 120, set));
    EXPECT_EQ(set.width, 80u);
    bool hit = false;
    for (size_t i = 0; i < set.count(); ++i) {
        hit |= std::hypot(set.points()[i].x - 60.0, set.points()[i].y - 40.0) < 4.5;
        EXPECT_EQ(set.points()[i].scale, 4.8f);
    }
    EXPECT_TRUE(hit);
}

// A one-octave pyramid over a ramp image, for the orienter and the descriptors.
GaussianPyramid rampPyramid(double angle, size_t size = 64) {
    typed_image<float> image(size, size, 1);
    for (size_t y = 0; y < size; ++y) {
        for (size_t x = 0; x < size; ++x) {
            // Intensity rises along angle (measured towards decreasing rows).
            image.row(y)[x] = float(0.01 * (std::cos(angle) * x - std::sin(angle) * y));
        }
    }
    GaussianPyramid pyramid(1, 1, 5, 3, 1.6f);
    pyramid.build(image);
    return pyramid;
}

FeatureSet onePoint(float x, float y, float scale, float angle = -1.0f, int level = 1) {
    FeatureSet set;
    set.width = 64;
    set.height = 64;
    set.scale = 1;
    KeyPoint k;
    k.x = x;
    k.y = y;
    k.scale = scale;
    k.angle = angle;
    k.level = level;
    k.group = 1;
    set.pushBack(k, nullptr);
    return set;
}

TEST(HistogramOrienter, AngleFollowsTheGradient) {
    HistogramOrienter orienter;
    for (double angle : {0.0, kPi / 2, 2.5, -2.0}) {
        SCOPED_TRACE(angle);
        const GaussianPyramid pyramid = rampPyramid(angle);
        FeatureSet set = onePoint(32.5f, 32.5f, 1.6f);
        orienter.orient(pyramid, set);
        ASSERT_EQ(set.count(), 1u);
        double diff = set.points()[0].angle - angle;
        diff = std::remainder(diff, 2 * kPi);
        // Every sample falls into one bin, so the answer is that bin's centre: within half a bin.
        EXPECT_NEAR(diff, 0.0, 0.0875);
    }
}

TEST(HistogramOrienter, DropsPointsWithoutOrientation) {
    HistogramOrienter orienter;
    const GaussianPyramid ramp = rampPyramid(0.0);
    FeatureSet near_edge = onePoint(7.9f, 32.0f, 1.6f);  // radius 7 reaches the border
    orienter.orient(ramp, near_edge);
    EXPECT_EQ(near_edge.count(), 0u);
    FeatureSet bad_level = onePoint(32.0f, 32.0f, 1.6f, -1.0f, 5);
    orienter.orient(ramp, bad_level);
    EXPECT_EQ(bad_level.count(), 0u);
    typed_image<float> flat(64, 64, 1);
    flat.fill(0.3f);
    GaussianPyramid uniform(1, 1, 5, 3, 1.6f);
    uniform.build(flat);
    FeatureSet set = onePoint(32.0f, 32.0f, 1.6f);
    orienter.orient(uniform, set);
    EXPECT_EQ(set.count(), 0u);
}

TEST(MLDB, SizesAndConstantImage) {
    EXPECT_EQ(MLDB().descriptorSize(), 61);
    EXPECT_EQ(MLDB(2, 10).descriptorSize(), 41);
    EXPECT_EQ(MLDB(1, 10).descriptorSize(), 21);
    typed_image<float> flat(64, 64, 1);
    flat.fill(0.3f);
    GaussianPyramid pyramid(1, 1, 5, 3, 1.6f);
    pyramid.build(flat);
    FeatureSet set = onePoint(32.0f, 32.0f, 2.0f, 0.0f);
    set.pushBack(set.points()[0], nullptr);
    set.points()[1].level = 7;  // outside the octave
    set.points()[1].group = 2;
    Keypoints out;
    MLDB().describe(pyramid, set, out);
    EXPECT_EQ(out.descriptorKind, Keypoints::kBinaryDescriptors);
    EXPECT_EQ(out.descriptorSize, 61u);
    EXPECT_EQ(out.groupCounts, (std::vector<uint32_t>{1, 1}));
    for (uint8_t b : out.descriptors) EXPECT_EQ(b, 0);
    // The invalid point became a zero point of group 0.
    EXPECT_EQ(out.points[0].x, 0.0f);
    EXPECT_EQ(out.points[1].x, 32.0f);
}

TEST(MLDB, RotatesWithThePoint) {
    // A textured patch turned by a quarter turn (an exact transposition of the pixels) gives
    // nearly the same bits when the point's angle turns with it, and other bits elsewhere.
    const size_t n = 96;
    const typed_image<float> image = test::renderBlobs(test::randomBlobs(400, 96, 96, 7), n, n);
    typed_image<float> turned(n, n, 1);
    for (size_t y = 0; y < n; ++y) {
        for (size_t x = 0; x < n; ++x) turned.row(y)[x] = image.row(x)[n - 1 - y];
    }
    GaussianPyramid a(1, 1, 5, 3, 1.6f);
    GaussianPyramid b(1, 1, 5, 3, 1.6f);
    a.build(image);
    b.build(turned);
    const auto& la = a.octaves()[0];
    const auto& lb = b.octaves()[0];
    MLDB mldb;
    auto describe = [&](const GaussianPyramid::Octave& o, float x, float y, float angle) {
        std::vector<uint8_t> row(61, 0);
        mldb.describeOne(o.level(1), o.stride, o.width, o.height, row.data(), x, y, 2.0f, -angle);
        return row;
    };
    auto distance = [](const std::vector<uint8_t>& p, const std::vector<uint8_t>& q) {
        int bits = 0;
        for (size_t i = 0; i < p.size(); ++i) bits += __builtin_popcount(p[i] ^ q[i]);
        return bits;
    };
    const std::vector<uint8_t> original = describe(la, 48.0f, 48.0f, 0.3f);
    const int same = std::min(distance(original, describe(lb, 48.0f, 48.0f, float(0.3 + kPi / 2))),
                              distance(original, describe(lb, 48.0f, 48.0f, float(0.3 - kPi / 2))));
    const int other = distance(original, describe(la, 30.0f, 60.0f, 0.3f));
    EXPECT_LT(same, 50);
    EXPECT_GT(other, 120);
}

TEST(GradientGrid, BinsFollowTheGradientDirection) {
    GradientGrid grid(4, 8);
    struct Case {
        double angle;
        int bin;
    };
    // Rising to the right: bin 0; rising downwards (direction 3 pi / 2): bin 6.
    for (const Case& c : {Case{0.0, 0}, Case{-kPi / 2, 6}}) {
        SCOPED_TRACE(c.bin);
        const GaussianPyramid pyramid = rampPyramid(c.angle);
        const auto& o = pyramid.octaves()[0];
        std::vector<float> row(128);
        grid.describeOne(
            o.level(1), o.stride, o.width, o.height, 32.0f, 32.0f, 2.0f, 0.0f, row.data());
        double norm = 0;
        for (int i = 0; i < 128; ++i) {
            norm += row[i] * row[i];
            if (i % 8 != c.bin) {
                EXPECT_NEAR(row[i], 0.0f, 1e-3f) << i;
            }
        }
        EXPECT_NEAR(norm, 1.0, 1e-5);
    }
}

TEST(GradientGrid, FlatWindowsAndCornersStayFinite) {
    GradientGrid grid(4, 8);
    typed_image<float> flat(40, 40, 1);
    flat.fill(0.5f);
    GaussianPyramid pyramid(1, 1, 5, 3, 1.6f);
    pyramid.build(flat);
    const auto& o = pyramid.octaves()[0];
    std::vector<float> row(128, 7.0f);
    grid.describeOne(o.level(1), o.stride, o.width, o.height, 20.0f, 20.0f, 2.0f, 0.4f, row.data());
    for (float v : row) EXPECT_EQ(v, 0.0f);
    const GaussianPyramid ramp = rampPyramid(1.0);
    FeatureSet set = onePoint(0.5f, 63.5f, 3.0f, 0.7f);
    FeatureSet out;
    grid.describe(ramp, set, out);
    ASSERT_EQ(out.count(), 1u);
    double norm = 0;
    for (size_t i = 0; i < 128; ++i) {
        ASSERT_TRUE(std::isfinite(out.row(0)[i]));
        norm += out.row(0)[i] * out.row(0)[i];
    }
    EXPECT_NEAR(norm, 1.0, 1e-5);
}

}  // namespace
}  // namespace quarvel
