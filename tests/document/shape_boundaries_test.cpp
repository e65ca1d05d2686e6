#include "document/mesh/shape_boundaries.h"

#include "document/chunk.h"
#include "document/frame.h"
#include "document/shapes/shapes.h"
#include "image/typed_image.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <string>

namespace quarvel {
namespace {

BoundaryPolygon square(double x0, double y0, double x1, double y1) {
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

TEST(SegmentsIntersect, CrossingTouchingParallelAndCollinear) {
    struct Case {
        const char* name;
        vector2<double> p1, p2, q1, q2;
        bool expected;
    };
    const Case cases[] = {
        {"cross", {0, 0}, {2, 2}, {0, 2}, {2, 0}, true},
        {"touch at end", {0, 0}, {1, 1}, {1, 1}, {2, 0}, true},
        {"miss", {0, 0}, {1, 1}, {2, 0}, {3, -1}, false},
        {"parallel apart", {0, 0}, {2, 0}, {0, 1}, {2, 1}, false},
        {"collinear overlap", {0, 0}, {2, 0}, {1, 0}, {3, 0}, true},
        {"collinear second contains first", {1, 0}, {2, 0}, {0, 0}, {3, 0}, true},
        {"collinear apart", {0, 0}, {1, 0}, {2, 0}, {3, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(segmentsIntersect(c.p1, c.p2, c.q1, c.q2), c.expected);
        EXPECT_EQ(segmentsIntersect(c.q1, c.q2, c.p1, c.p2), c.expected);
    }
}

TEST(PointInPolygon, EvenOddRuleOnAConcaveOutline) {
    // A "U": the notch between x 1 and 2 above y 1 is outside.
    const BoundaryPolygon u = {{0, 0}, {3, 0}, {3, 3}, {2, 3}, {2, 1}, {1, 1}, {1, 3}, {0, 3}};
    EXPECT_TRUE(pointInPolygon(u, {0.5, 2}));
    EXPECT_TRUE(pointInPolygon(u, {1.5, 0.5}));
    EXPECT_FALSE(pointInPolygon(u, {1.5, 2}));
    EXPECT_FALSE(pointInPolygon(u, {4, 1}));
    EXPECT_FALSE(pointInPolygon({}, {0, 0}));
}

TEST(PolygonBoxTest, ClassifiesBoxes) {
    const BoundaryPolygon poly = square(0, 0, 10, 10);
    struct Case {
        const char* name;
        BoundaryBox box;
        int expected;
    };
    const Case cases[] = {
        {"inside", {2, 2, 4, 4}, BoundaryInside},
        {"outside", {20, 20, 30, 30}, BoundaryOutside},
        {"crossing an edge", {8, 2, 12, 4}, BoundaryCrossing},
        {"vertex on the border", {10, 10, 12, 12}, BoundaryCrossing},
        {"box around the polygon", {-1, -1, 11, 11}, BoundaryCrossing},
        {"outside the bounding box but near", {-5, 11, -1, 12}, BoundaryOutside},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(polygonBoxTest(c.box, poly), c.expected);
    }
    EXPECT_EQ(polygonBoxTest({0, 0, 1, 1}, {}), BoundaryOutside);
    // A box in the notch of a concave polygon, clear of every edge, is outside.
    const BoundaryPolygon u = {{0, 0}, {3, 0}, {3, 3}, {2, 3}, {2, 1}, {1, 1}, {1, 3}, {0, 3}};
    EXPECT_EQ(polygonBoxTest({1.2, 1.5, 1.8, 2.5}, u), BoundaryOutside);
}

TEST(ShapeBoundaries, EmptyBoundaryContainsEverything) {
    ShapeBoundaries b;
    EXPECT_TRUE(b.isEmpty());
    EXPECT_EQ(b.test({0, 0, 1, 1}), BoundaryInside);
    EXPECT_TRUE(b.contains({1e9, -1e9}));
    EXPECT_FALSE(b.isOutsideRaster(10, 10, {1, 0, 0, 0, 1, 0}, OrthoProjection()));
    const BoundaryBox box = b.boundingBox(OrthoProjection());
    EXPECT_EQ(box, (BoundaryBox{DBL_MAX, DBL_MAX, -DBL_MAX, -DBL_MAX}));
    typed_image<unsigned char> mask(3, 2, 1);
    b.rasterize(mask, {1, 0, 0, 0, 1, 0}, OrthoProjection());
    for (size_t y = 0; y < 2; ++y)
        for (size_t x = 0; x < 3; ++x) EXPECT_EQ(mask.data[y * mask.stride + x], 255);
}

TEST(ShapeBoundaries, HolesCutTheRegion) {
    ShapeBoundaries b;
    b.outer.push_back(square(0, 0, 10, 10));
    b.inner.push_back(square(4, 4, 6, 6));
    struct Case {
        const char* name;
        BoundaryBox box;
        int expected;
    };
    const Case cases[] = {
        {"in the region", {1, 1, 2, 2}, BoundaryInside},
        {"in the hole", {4.5, 4.5, 5.5, 5.5}, BoundaryOutside},
        {"across the hole's edge", {3, 3, 5, 5}, BoundaryCrossing},
        {"across the outer edge", {9, 1, 11, 2}, BoundaryCrossing},
        {"outside", {20, 20, 21, 21}, BoundaryOutside},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(b.test(c.box), c.expected);
    }
    EXPECT_TRUE(b.contains({1, 1}));
    EXPECT_FALSE(b.contains({5, 5}));
    EXPECT_FALSE(b.contains({11, 5}));
}

TEST(ShapeBoundaries, OnlyHolesLeaveEverythingElseInside) {
    ShapeBoundaries b;
    b.inner.push_back(square(4, 4, 6, 6));
    EXPECT_EQ(b.test({4.5, 4.5, 5.5, 5.5}), BoundaryOutside);
    EXPECT_EQ(b.test({3, 3, 5, 5}), BoundaryCrossing);
    EXPECT_EQ(b.test({100, 100, 101, 101}), BoundaryInside);
    EXPECT_TRUE(b.contains({100, 100}));
}

TEST(ShapeBoundaries, FirstOuterPolygonHoldingTheBoxWins) {
    ShapeBoundaries b;
    b.outer.push_back(square(0, 0, 5, 10));
    b.outer.push_back(square(5, 0, 10, 10));
    b.outer.push_back(square(-100, -100, 100, 100));
    // Straddles the first two, lies wholly inside the third.
    EXPECT_EQ(b.test({4, 4, 6, 6}), BoundaryInside);
    // An empty outer polygon never holds a box.
    ShapeBoundaries only_empty;
    only_empty.outer.push_back({});
    EXPECT_EQ(only_empty.test({0, 0, 1, 1}), BoundaryOutside);
}

TEST(ShapeBoundaries, RasterizesRegionMinusHoles) {
    ShapeBoundaries b;
    b.outer.push_back(square(0, 0, 8, 8));
    b.inner.push_back(square(2, 2, 4, 4));
    // One unit per pixel, row 0 at the top (y = 8) going down.
    const RasterTransform transform = {1, 0, 0, 0, -1, 8};
    typed_image<unsigned char> mask(10, 8, 1);
    b.rasterize(mask, transform, OrthoProjection());
    auto at = [&](size_t column, size_t row) { return mask.data[row * mask.stride + column]; };
    EXPECT_EQ(at(0, 0), 255);
    EXPECT_EQ(at(7, 7), 255);
    EXPECT_EQ(at(8, 3), 0);  // right of the region
    EXPECT_EQ(at(9, 0), 0);
    // The hole spans x 2..4 and y 2..4, which are rows 4..6.
    EXPECT_EQ(at(3, 5), 0);
    EXPECT_EQ(at(1, 5), 255);
    size_t inside = 0;
    for (size_t r = 0; r < 8; ++r)
        for (size_t c = 0; c < 10; ++c) inside += at(c, r) == 255;
    EXPECT_EQ(inside, 64u - 4u);

    EXPECT_FALSE(b.isOutsideRaster(10, 8, transform, OrthoProjection()));
    EXPECT_TRUE(b.isOutsideRaster(10, 8, {1, 0, 100, 0, -1, 8}, OrthoProjection()));
    // A raster wholly inside the hole is still not reported outside: holes play no part there.
    EXPECT_FALSE(b.isOutsideRaster(1, 1, {1, 0, 2.5, 0, -1, 3.5}, OrthoProjection()));
    typed_image<unsigned char> three(2, 2, 3);
    EXPECT_THROW(b.rasterize(three, transform, OrthoProjection()), std::invalid_argument);
}

TEST(ShapeBoundaries, LocalHullOnlyForCrossingBoxes) {
    ShapeBoundaries b;
    // A long thin strip whose far vertices are pruned away from a box at its left end.
    b.outer.push_back({{0, 0}, {50, 0}, {100, 0}, {100, 1}, {50, 1}, {0, 1}});
    EXPECT_TRUE(b.localHull({20, 0.2, 30, 0.8}).empty());    // inside
    EXPECT_TRUE(b.localHull({200, 200, 201, 201}).empty());  // outside
    const std::vector<vector2<double>> hull = b.localHull({-1, -1, 10, 0.5});
    ASSERT_FALSE(hull.empty());
    for (const auto& p : hull) EXPECT_LT(p.x(), 100.0);
}

TEST(ShapeBoundaries, BuiltFromTheFramesPolygons) {
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame(0);
    auto shapes = std::make_shared<Shapes>();
    frame->setShapes(shapes);
    auto make = [&](Shape::ShapeType type, Shape::BoundaryType role, double offset) {
        auto s = shapes->addShape();
        s->setType(type);
        s->setBoundary(role);
        s->setVertices2D({{offset, 0}, {offset + 1, 0}, {offset + 1, 1}});
        return s;
    };
    make(Shape::Polygon, Shape::OuterBoundary, 0);
    make(Shape::Polygon, Shape::InnerBoundary, 10);
    make(Shape::Polygon, Shape::NoBoundary, 20)->setSelected(true);
    make(Shape::Polyline, Shape::OuterBoundary, 30)->setSelected(true);
    auto marker_shape = make(Shape::Polygon, Shape::OuterBoundary, 40);
    marker_shape->setVertexIds({1, 2, 3});  // markers without positions: skipped

    ShapeBoundaries b;
    b.setBoundaryShapes(frame);
    ASSERT_EQ(b.outer.size(), 1u);
    ASSERT_EQ(b.inner.size(), 1u);
    EXPECT_EQ(b.outer[0][0].x(), 0.0);
    EXPECT_EQ(b.inner[0][0].x(), 10.0);

    b.setSelectedShapes(frame);
    ASSERT_EQ(b.outer.size(), 1u);
    EXPECT_TRUE(b.inner.empty());
    EXPECT_EQ(b.outer[0][0].x(), 20.0);

    b.setBoundaryShapes(nullptr, OrthoProjection());
    EXPECT_TRUE(b.isEmpty());
}

}  // namespace
}  // namespace quarvel
