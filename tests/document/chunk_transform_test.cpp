#include "document/chunk_transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace quarvel {
namespace {

matrix4x4<double> diagonal(double a, double b, double c, double d) {
    matrix4x4<double> m = matrix4x4<double>::identityMatrix();
    m(0, 0) = a;
    m(1, 1) = b;
    m(2, 2) = c;
    m(3, 3) = d;
    return m;
}

void expectMatrix(const matrix4x4<double>& actual, const matrix4x4<double>& expected) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_NEAR(actual(i, j), expected(i, j), 1e-12) << i << j;
}

TEST(ChunkTransform, ClearedAndPartialRecords) {
    ChunkTransform t;
    expectMatrix(t.matrix(), matrix4x4<double>::identityMatrix());
    EXPECT_EQ(t.scale(), 1.0);
    EXPECT_EQ(t.translation()[0], 0.0);
    t.setScale(2);
    expectMatrix(t.matrix(), diagonal(2, 2, 2, 1));
    t.setTranslation(vector3<double>(1, 2, 3));
    EXPECT_EQ(t.matrix()(1, 3), 2.0);
    t.clearScale();
    EXPECT_EQ(t.matrix()(0, 0), 1.0);
    EXPECT_FALSE(t.isComplete());
}

TEST(ChunkTransform, LocksSurviveSettersButNotClears) {
    ChunkTransform t;
    t.setLocked(true);
    t.setRotation(matrix3x3<double>::identityMatrix());
    EXPECT_TRUE(t.rotation_locked);
    t.clearRotation();
    EXPECT_FALSE(t.rotation_locked);
    EXPECT_FALSE(t.has_rotation);
    EXPECT_TRUE(t.translation_locked);
}

TEST(ChunkTransform, DecomposesSimilarities) {
    // 30 degrees about z, scale 2.5, translation (10, -4, 7).
    const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6);
    matrix4x4<double> m = matrix4x4<double>::identityMatrix();
    const double r[3][3] = {{c, -s, 0}, {s, c, 0}, {0, 0, 1}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m(i, j) = 2.5 * r[i][j];
    m(0, 3) = 10;
    m(1, 3) = -4;
    m(2, 3) = 7;
    ChunkTransform t;
    t.setMatrix(m);
    EXPECT_TRUE(t.isComplete());
    EXPECT_NEAR(t.scale(), 2.5, 1e-12);
    expectMatrix(t.matrix(), m);
}

TEST(ChunkTransform, DecompositionEdgeCases) {
    ChunkTransform corner;
    matrix4x4<double> m = matrix4x4<double>::identityMatrix();
    m(0, 3) = 4;
    m(3, 3) = 2;
    corner.setMatrix(m);
    EXPECT_EQ(corner.translation()[0], 2.0) << "the corner divides the translation only";
    EXPECT_EQ(corner.rotation()(0, 0), 1.0);

    ChunkTransform axes;
    axes.setMatrix(diagonal(2, 3, 6, 1));
    EXPECT_NEAR(axes.scale(), std::sqrt(49.0 / 3.0), 1e-12);
    expectMatrix(
        [&] {
            matrix4x4<double> r = matrix4x4<double>::identityMatrix();
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) r(i, j) = axes.rotation()(i, j);
            return r;
        }(),
        matrix4x4<double>::identityMatrix());

    ChunkTransform flat;
    matrix4x4<double> zero_column = diagonal(0, 1, 1, 1);
    flat.setMatrix(zero_column);
    EXPECT_TRUE(flat.has_rotation);
    EXPECT_EQ(flat.rotation()(0, 0), 0.0);

    ChunkTransform zero;
    zero.setMatrix(diagonal(0, 0, 0, 1));
    EXPECT_EQ(zero.scale(), 0.0);
    EXPECT_TRUE(zero.has_scale && zero.has_rotation && zero.has_translation);
}

// A stored matrix whose corner is 0 (or not a number) would give an infinite translation; it is
// refused and the record keeps what it had.
TEST(ChunkTransform, UnusableCornerIsRejected) {
    for (double corner :
         {0.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        ChunkTransform t;
        t.setScale(4);
        EXPECT_THROW(t.setMatrix(diagonal(1, 1, 1, corner)), std::runtime_error);
        EXPECT_EQ(t.scale(), 4.0);
        EXPECT_FALSE(t.has_translation);
    }
}

}  // namespace
}  // namespace quarvel
