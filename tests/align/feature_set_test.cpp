#include "align/feature_set.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>

namespace quarvel {
namespace {

TEST(FeatureSet, GrowsByAtLeast512PointsThenByHalf) {
    FeatureSet set;
    KeyPoint p;
    for (int i = 0; i < 513; ++i) set.pushBack(p, nullptr);
    EXPECT_EQ(set.capacity(), 1024u);
    for (int i = 513; i < 2001; ++i) {
        p.x = float(i);
        set.pushBack(p, nullptr);
    }
    EXPECT_EQ(set.count(), 2001u);
    EXPECT_EQ(set.points()[2000].x, 2000.0f);
}

TEST(FeatureSet, AppendChecksDimensions) {
    FeatureSet a;
    FeatureSet b;
    b.resize(2, 128);
    a.append(b);
    EXPECT_EQ(a.dimension(), 128u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a.values()) % 64, 0u);
    FeatureSet c;
    c.resize(1, 64);
    EXPECT_THROW(
        {
            try {
                a.append(c);
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Incompatible dimensions");
                throw;
            }
        },
        std::runtime_error);
    EXPECT_EQ(a.count(), 2u);
    a.clear();
    a.append(c);
    EXPECT_EQ(a.dimension(), 64u);
}

TEST(FeatureSet, FilterKeepsRowsAndGeometry) {
    FeatureSet set;
    set.width = 10;
    set.height = 20;
    set.scale = 2;
    set.resize(3, 2);
    for (int i = 0; i < 3; ++i) {
        set.points()[i].x = float(i);
        set.row(i)[0] = float(10 * i);
        set.row(i)[1] = float(10 * i + 1);
    }
    const uint8_t mask[3] = {1, 0, 1};
    FeatureSet out;
    set.filter(mask, out);
    ASSERT_EQ(out.count(), 2u);
    EXPECT_EQ(out.points()[1].x, 2.0f);
    EXPECT_EQ(out.row(1)[1], 21.0f);
    EXPECT_EQ(out.scale, 2);
    EXPECT_EQ(out.width, 10u);
    const FeatureSet copy(out);
    EXPECT_EQ(copy.row(0)[0], 0.0f);
    EXPECT_EQ(copy.count(), 2u);
}

}  // namespace
}  // namespace quarvel
