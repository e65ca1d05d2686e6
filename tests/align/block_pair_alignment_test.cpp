#include "align/camera_block.h"
#include "core/rotation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <sstream>
#include <vector>

namespace quarvel {
namespace {

// Keeps the alignment's progress lines off the test output.
struct Quiet {
    Quiet() : old(std::cout.rdbuf(text.rdbuf())) {}
    ~Quiet() { std::cout.rdbuf(old); }
    std::ostringstream text;
    std::streambuf* old;
};

SFM::Point pointAt(const vector3<double>& x, std::uint32_t track = 0, bool valid = true) {
    SFM::Point p;
    p.position = x;
    p.track = track;
    p.pixelSize = 0.01;
    p.flags = valid ? SFM::kPointValid : 0u;
    return p;
}

AlignmentSettings settings() {
    AlignmentSettings s = defaultAlignmentSettings();
    s.modelThreshold = 2;
    s.ransacConfidence = 0.99;
    return s;
}

vector3<double> mapped(const matrix4x4<double>& t, const vector3<double>& p) {
    return t.transformPoint(p);
}

TEST(BlockPairAlignment, ExactTranslationAndAnOutlier) {
    Quiet quiet;
    const std::vector<vector3<double>> base = {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {3, 4, 7}};
    const vector3<double> shift(5, -2, 1);
    std::vector<SFM::Point> source;
    std::vector<SFM::Point> target;
    for (const auto& x : base) {
        source.push_back(pointAt(x));
        target.push_back(pointAt(x + shift));
    }
    std::vector<double> tolerance(base.size(), 0.02);
    CameraBlock block;
    matrix4x4<double> t;
    EXPECT_EQ(alignPointSets(block, t, source, target, tolerance, settings()), 4u);
    const vector3<double> moved = mapped(t, base[3]);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(moved[k], base[3][k] + shift[k], 1e-9);

    // One pair far off leaves the fit and the count.
    target[3].position = vector3<double>(50, 50, 50);
    EXPECT_EQ(alignPointSets(block, t, source, target, tolerance, settings()), 3u);
}

TEST(BlockPairAlignment, TooFewOrInvalidPairsGiveNothing) {
    Quiet quiet;
    CameraBlock block;
    matrix4x4<double> t;
    const std::vector<SFM::Point> two = {pointAt({0, 0, 0}), pointAt({1, 0, 0})};
    EXPECT_EQ(alignPointSets(block, t, two, two, {1, 1}, settings()), 0u);
    std::vector<SFM::Point> three = {pointAt({0, 0, 0}), pointAt({1, 0, 0}), pointAt({0, 1, 0})};
    std::vector<SFM::Point> invalid = three;
    invalid[1].flags = 0;
    EXPECT_EQ(alignPointSets(block, t, three, invalid, {1, 1, 1}, settings()), 0u);
}

// Two blocks that hold the same tracks in frames related by a similarity.
TEST(BlockPairAlignment, BlocksPairPointsByTrackId) {
    Quiet quiet;
    const matrix3x3<double> r = rotationFromVector({0.1, -0.2, 0.3});
    const double scale = 2.5;
    const vector3<double> shift(4, 5, 6);
    CameraBlock a;
    CameraBlock b;
    for (std::uint32_t i = 0; i < 40; ++i) {
        const vector3<double> x(std::sin(i) * 10, std::cos(i * 1.3) * 10, (i % 7) * 1.0);
        SFM::Track track;
        track.id = i;
        a.tracks.push_back(track);
        a.points.push_back(pointAt(r * x * scale + shift, i));
        a.points.back().pixelSize = 1;
        // The other block skips every fourth track and marks every fifth point invalid.
        if (i % 4 == 0) continue;
        b.tracks.push_back(track);
        b.points.push_back(pointAt(x, static_cast<std::uint32_t>(b.tracks.size() - 1), i % 5 != 0));
    }
    matrix4x4<double> t;
    const std::size_t inliers = a.alignToBlock(b, t, settings());
    EXPECT_EQ(inliers, 24u);
    const vector3<double> probe(1, 2, 3);
    const vector3<double> expected = r * probe * scale + shift;
    const vector3<double> got = mapped(t, probe);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], expected[k], 1e-6);
    EXPECT_EQ(a.countCommonValidPoints(b), 24u);
}

}  // namespace
}  // namespace quarvel
