#include "image/polygon_fill.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace quarvel {
namespace {

using Point = vector2<float>;

Polygon square(float x0, float y0, float x1, float y1) {
    return {Point(x0, y0), Point(x1, y0), Point(x1, y1), Point(x0, y1)};
}

std::vector<std::uint8_t> fill(const PolygonSet& set, size_t w, size_t h, int value = 0) {
    std::vector<std::uint8_t> mask(w * h, 77);
    fillPolygons(set, mask.data(), w, w, h, value);
    return mask;
}

// Even-odd rule at the pixel centre by casting a ray to the left, in double.
bool insideReference(const PolygonSet& set, double px, double py) {
    bool inside = false;
    for (const Polygon& p : set)
        for (size_t k = 0; k < p.size(); ++k) {
            const Point& a = p[k];
            const Point& b = p[(k + 1) % p.size()];
            if ((a.y() < py && py <= b.y()) || (b.y() < py && py <= a.y())) {
                const double x = a.x() + (py - a.y()) / (double(b.y()) - a.y()) * (b.x() - a.x());
                if (x < px) inside = !inside;
            }
        }
    return inside;
}

TEST(FillPolygons, SquaresAtIntegerAndHalfCoordinates) {
    const auto a = fill({square(2, 2, 5, 5)}, 8, 8);
    const auto b = fill({square(2.5f, 2.5f, 5.5f, 5.5f)}, 8, 8);
    for (size_t y = 0; y < 8; ++y)
        for (size_t x = 0; x < 8; ++x) {
            const bool in_a = x >= 2 && x <= 4 && y >= 2 && y <= 4;
            const bool in_b = x >= 3 && x <= 5 && y >= 3 && y <= 5;
            EXPECT_EQ(a[y * 8 + x], in_a ? 255 : 0) << x << "," << y;
            EXPECT_EQ(b[y * 8 + x], in_b ? 255 : 0) << x << "," << y;
        }
}

TEST(FillPolygons, EvenOddAndDegenerateSets) {
    struct Case {
        const char* name;
        PolygonSet set;
        int value;
        int inside_count;
        std::uint8_t outside;
    };
    const Case cases[] = {
        {"empty set", {}, 0, 0, 0},
        {"inverted empty set", {}, 255, 0, 255},
        {"one vertex", {{Point(3, 3)}}, 0, 0, 0},
        {"two vertices", {{Point(1, 1), Point(6, 6)}}, 0, 0, 0},
        {"identical polygons cancel", {square(1, 1, 6, 6), square(1, 1, 6, 6)}, 0, 0, 0},
        {"wider than the mask", {square(-10, 2, 30, 4)}, 0, 16, 0},
        {"low byte of value", {square(0, 0, 2, 2)}, 0x1f0, 4, 0xf0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto mask = fill(c.set, 8, 8, c.value);
        int inside = 0;
        for (auto m : mask) {
            if (m == static_cast<std::uint8_t>(~c.outside)) {
                ++inside;
            } else {
                EXPECT_EQ(m, c.outside);
            }
        }
        EXPECT_EQ(inside, c.inside_count);
    }
}

TEST(FillPolygons, MatchesEvenOddReferenceOnStars) {
    std::mt19937 rng(21);
    std::uniform_real_distribution<float> coord(-3.0f, 40.0f);
    for (int trial = 0; trial < 5; ++trial) {
        PolygonSet set(2);
        // Vertices off the half-pixel grid, so no centre lies exactly on an edge.
        for (Polygon& p : set)
            for (int k = 0; k < 7; ++k) p.emplace_back(coord(rng) + 0.013f, coord(rng) + 0.029f);
        const auto mask = fill(set, 37, 35);
        for (size_t y = 0; y < 35; ++y)
            for (size_t x = 0; x < 37; ++x)
                ASSERT_EQ(mask[y * 37 + x] != 0, insideReference(set, x + 0.5, y + 0.5))
                    << trial << ": " << x << "," << y;
    }
}

PolygonSet trace(std::vector<std::uint8_t> mask, size_t w, size_t h, int value = 0) {
    PolygonSet out = {{Point(1, 1)}};  // replaced, not appended to
    traceMaskContours(mask.data(), w, w, h, out, value);
    return out;
}

TEST(TraceMaskContours, SinglePixelAndCornerNeighbours) {
    std::vector<std::uint8_t> one(8 * 8, 0);
    one[4 * 8 + 3] = 200;
    const PolygonSet a = trace(one, 8, 8);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0], (Polygon{Point(3, 4), Point(4, 4), Point(4, 5), Point(3, 5)}));

    std::vector<std::uint8_t> diagonal(4 * 4, 0);
    diagonal[1 * 4 + 1] = 1;
    diagonal[2 * 4 + 2] = 1;
    const PolygonSet b = trace(diagonal, 4, 4);
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[0].size(), 4u);
    EXPECT_EQ(b[1].size(), 4u);
}

TEST(TraceMaskContours, RingGivesOuterThenHole) {
    std::vector<std::uint8_t> ring(3 * 3, 9);
    ring[4] = 0;
    const PolygonSet c = trace(ring, 3, 3);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].size(), 12u);
    EXPECT_EQ(c[0][0], Point(0, 0));
    EXPECT_EQ(c[0][1], Point(1, 0));  // clockwise on screen: rightward along the top
    EXPECT_EQ(c[1], (Polygon{Point(1, 1), Point(1, 2), Point(2, 2), Point(2, 1)}));
}

TEST(TraceMaskContours, ValueSelectsTheBackground) {
    std::vector<std::uint8_t> mask(5 * 5, 255);
    mask[2 * 5 + 2] = 17;
    const PolygonSet c = trace(mask, 5, 5, 255);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0][0], Point(2, 2));
}

TEST(TraceMaskContours, TracedOutlinesFillBackToTheMask) {
    std::mt19937 rng(5);
    for (int trial = 0; trial < 6; ++trial) {
        const size_t w = 23, h = 19;
        std::vector<std::uint8_t> mask(w * h);
        for (auto& m : mask) m = (rng() % 100) < 45 ? 255 : 0;
        const PolygonSet contours = trace(mask, w, h);
        EXPECT_EQ(fill(contours, w, h), mask) << trial;
    }
}

TEST(CombinePolygons, UnionDifferenceAndEmptySets) {
    const PolygonSet a = {square(0, 0, 10, 10)};
    const PolygonSet b = {square(5, 0, 15, 10)};
    PolygonSet out;
    ASSERT_TRUE(combinePolygons(a, b, out, 1, {0, 0}, {-1, -1}));
    ASSERT_EQ(out.size(), 1u);
    const PolygonBounds box = polygonsBoundingBox(out);
    EXPECT_EQ(box.min_x, 0.0f);
    EXPECT_EQ(box.max_x, 15.0f);
    // Straight runs simplified: the corners and the closing vertex above the start.
    EXPECT_EQ(out[0],
              (Polygon{Point(0, 0), Point(15, 0), Point(15, 10), Point(0, 10), Point(0, 1)}));

    PolygonSet diff = a;
    ASSERT_TRUE(combinePolygons(diff, b, diff, 2, {0, 0}, {-1, -1}));
    ASSERT_EQ(diff.size(), 1u);
    EXPECT_EQ(polygonsBoundingBox(diff).max_x, 5.0f);

    PolygonSet covered;
    EXPECT_TRUE(combinePolygons(a, {square(-1, -1, 11, 11)}, covered, 2, {0, 0}, {-1, -1}));
    EXPECT_TRUE(covered.empty());

    PolygonSet none = a;
    EXPECT_FALSE(combinePolygons({}, {}, none, 1, {0, 0}, {-1, -1}));
    EXPECT_TRUE(none.empty());

    // A given window clips the result.
    PolygonSet clipped;
    ASSERT_TRUE(combinePolygons(a, b, clipped, 1, {2, 2}, {8, 8}));
    const PolygonBounds cb = polygonsBoundingBox(clipped);
    EXPECT_EQ(cb.min_x, 2.0f);
    EXPECT_EQ(cb.max_y, 8.0f);
}

TEST(CombinePolygons, UnusableBoundsFailWithoutChangingOut) {
    PolygonSet out = {square(0, 0, 1, 1)};
    EXPECT_FALSE(combinePolygons({square(0, 0, 3e9f, 10)}, {}, out, 1, {0, 0}, {-1, -1}));
    EXPECT_EQ(out.size(), 1u);
}

TEST(PolygonHelpers, BoundsTranslateAndSimplify) {
    const PolygonBounds empty = polygonsBoundingBox({});
    EXPECT_TRUE(empty.empty());
    PolygonSet set = {square(1, 2, 3, 5)};
    translatePolygons(set, 10, -2);
    const PolygonBounds box = polygonsBoundingBox(set);
    EXPECT_EQ(box.min_x, 11.0f);
    EXPECT_EQ(box.min_y, 0.0f);
    EXPECT_EQ(box.max_y, 3.0f);

    const Polygon stepped = {Point(0, 0),
                             Point(1, 0),
                             Point(2, 0),
                             Point(2, 1),
                             Point(2, 2),
                             Point(1, 2),
                             Point(0, 2),
                             Point(0, 1),
                             Point(0, 0.05f)};
    const PolygonSet simple = simplifyPolygons({stepped, {Point(0, 0), Point(1, 1)}}, 0.1f);
    ASSERT_EQ(simple.size(), 1u);
    EXPECT_EQ(simple[0],
              (Polygon{Point(0, 0), Point(2, 0), Point(2, 2), Point(0, 2), Point(0, 1)}));
}

}  // namespace
}  // namespace quarvel
