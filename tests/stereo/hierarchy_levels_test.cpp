#include "stereo/hierarchy_levels.h"

#include "image/data_type.h"

#include <gtest/gtest.h>

namespace quarvel {
namespace {

TEST(HierarchyLevels, HalvesRoundTowardMinusInfinityAndUp) {
    EXPECT_EQ(half_down(-1), -1);
    EXPECT_EQ(half_down(-3), -2);
    EXPECT_EQ(half_down(-4), -2);
    EXPECT_EQ(half_down(5), 2);
    EXPECT_EQ(half_up(5), 3);
    EXPECT_EQ(half_up(0), 0);
    EXPECT_EQ(half_size(vector2<int>(5, 4)), vector2<int>(3, 2));
}

TEST(HierarchyLevels, CountsLevelsUntilSizeAndRangeAreSmall) {
    struct Case {
        const char* name;
        int width, height, dmin, dnum, expected;
    };
    const Case cases[] = {
        {"small pair still halves once", 400, 300, 0, 32, 2},
        {"range 256 needs three halvings", 2000, 1000, 0, 256, 4},
        {"photo 4000x3000", 4000, 3000, 0, 256, 4},
        {"negative minimum", 2000, 1000, -10, 100, 3},
        {"size alone decides", 3000, 100, 0, 16, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hierarchy_levels(c.width, c.height, c.dmin, c.dnum), c.expected);
    }
    // Counts 129, 66, 34 after halvings of 1025 x 100 with 256 disparities.
    EXPECT_EQ(hierarchy_levels(1025, 100, 256), 4);
    EXPECT_EQ(hierarchy_levels(1000, 1064, 1000000), 15);
}

TEST(HierarchyLevels, PyramidBytesSumBothImagesOverLevels) {
    EXPECT_EQ(pyramid_bytes(5, 3, 2, 1, kDataTypeUInt8, kDataTypeFloat32), 105u);
    EXPECT_EQ(pyramid_bytes(5, 3, 2, 1, 0, kDataTypeFloat32), 84u);
    EXPECT_EQ(pyramid_bytes(5, 3, 2, 1, 12, kDataTypeFloat32), 84u);
    EXPECT_EQ(pyramid_bytes(5, 3, 0, 1, 2, 2), 0u);
}

}  // namespace
}  // namespace quarvel
