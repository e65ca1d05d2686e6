#include "align/sfm_assembler.h"

#include "core/rotation.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>

namespace quarvel {
namespace {

// Captures the assembler's lines.
struct Captured {
    Captured() : old(std::cout.rdbuf(text.rdbuf())) {}
    ~Captured() { std::cout.rdbuf(old); }
    int count(const std::string& prefix) const {
        std::istringstream in(text.str());
        int n = 0;
        for (std::string line; std::getline(in, line);) n += line.rfind(prefix, 0) == 0;
        return n;
    }
    std::ostringstream text;
    std::streambuf* old;
};

const vector3<double> kPoints[] = {{0, 0, 0}, {10, 0, 1}, {0, 8, 2}, {5, 5, 9}};

vector3<double> similarity(const vector3<double>& p) {
    return rotationFromVector({0.2, -0.1, 0.4}) * p * 3.0 + vector3<double>(7, -3, 2);
}

TEST(SFMAssembler, ChainOfPartsMeetsTheReferenceFrame) {
    // Part 0 is the reference; part 1 shares points 0-3 with it as a transformed copy; part 2
    // shares only points 4-7 with part 1; part 3 shares two points only.
    SFMAssembler a(4, 10);
    for (std::size_t i = 0; i < 4; ++i) {
        a.parts[0].points.emplace_back(i, kPoints[i]);
        a.parts[1].points.emplace_back(i, similarity(kPoints[i]));
        a.parts[1].points.emplace_back(i + 4, similarity(kPoints[i] + vector3<double>(20, 0, 0)));
        a.parts[2].points.emplace_back(i + 4, kPoints[i] * 0.5);
    }
    a.parts[3].points.emplace_back(0, kPoints[0]);
    a.parts[3].points.emplace_back(1, kPoints[1]);
    Captured out;
    a.assemble(0);
    EXPECT_TRUE(a.parts[0].aligned);
    EXPECT_TRUE(a.parts[1].aligned);
    EXPECT_TRUE(a.parts[2].aligned);
    EXPECT_FALSE(a.parts[3].aligned);
    EXPECT_EQ(out.count("optimize: "), 15);
    EXPECT_EQ(out.count("adding "), 2);
    for (int k = 0; k < 16; ++k)
        EXPECT_NEAR(a.parts[0].transform[k], matrix4x4<double>::identityMatrix()[k], 1e-9);
    for (std::size_t i = 0; i < 4; ++i) {
        const vector3<double> back = a.parts[1].transform.transformPoint(similarity(kPoints[i]));
        const vector3<double> far = a.parts[2].transform.transformPoint(kPoints[i] * 0.5);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(back[k], kPoints[i][k], 1e-6);
            EXPECT_NEAR(far[k], kPoints[i][k] + (k == 0 ? 20 : 0), 1e-6);
        }
    }
    // Point 9 is listed by no part: never defined.
    EXPECT_FALSE(a.pointDefined[9]);
}

TEST(SFMAssembler, WithoutScaleTheFitKeepsUnitScale) {
    SFMAssembler a(2, 4);
    for (std::size_t i = 0; i < 4; ++i) {
        a.parts[0].points.emplace_back(i, kPoints[i]);
        a.parts[1].points.emplace_back(i, similarity(kPoints[i]));
    }
    a.fitScale = false;
    Captured out;
    a.assemble(0);
    ASSERT_TRUE(a.parts[1].aligned);
    const matrix4x4<double>& t = a.parts[1].transform;
    double sum = 0;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) sum += t(r, c) * t(r, c);
    EXPECT_NEAR(std::sqrt(sum / 3), 1.0, 1e-9);
}

}  // namespace
}  // namespace quarvel
