#include "document/raster/raster_pyramid.h"

#include "crs/coordinate_system.h"
#include "crs/ortho_projection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace quarvel {
namespace {

using Origin = RasterPyramid::LevelOrigin;

struct TileIndex {
    uint64_t x;
    uint64_t y;
};

RasterPyramid pyramid(
    Origin origin, vector2<double> lo, vector2<double> hi, uint64_t w, uint64_t h, int levels = 1) {
    RasterPyramid p(origin);
    p.setExtent(lo, hi);
    p.setSize(w, h);
    p.setLevelCount(levels);
    p.setTileLevelCount(levels);
    return p;
}

TEST(RasterPyramid, LevelSizesRoundUp) {
    const uint64_t max = std::numeric_limits<uint64_t>::max();
    struct Case {
        const char* name;
        uint64_t size;
        int level;
        uint64_t expected;
    } cases[] = {
        {"level 0 is the stored size", 1001, 0, 1001},
        {"exact division", 1000, 3, 125},
        {"partial pixel at level 3", 1001, 3, 126},
        {"partial pixel at level 1", 1001, 1, 501},
        {"empty raster", 0, 5, 0},
        {"one pixel stays one", 1, 62, 1},
        {"largest size, no overflow", max, 62, 4},
        {"largest size at level 1", max, 1, uint64_t(1) << 63},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RasterPyramid p = pyramid(Origin::Corner, {0, 0}, {1, 1}, c.size, c.size);
        EXPECT_EQ(p.width(c.level), c.expected);
        EXPECT_EQ(p.height(c.level), c.expected);
    }
}

TEST(RasterPyramid, LevelZeroKeepsTheStoredExtent) {
    for (Origin origin : {Origin::Corner, Origin::PixelCentre}) {
        const RasterPyramid p = pyramid(origin, {-12.25, 400.5}, {987.75, -199.5}, 1000, 600, 4);
        EXPECT_EQ(p.minCorner(0), vector2<double>(-12.25, 400.5));
        EXPECT_EQ(p.maxCorner(0), vector2<double>(987.75, -199.5));
    }
}

TEST(RasterPyramid, CornersOfCoarserLevels) {
    struct Case {
        const char* name;
        Origin origin;
        double right;
        uint64_t width;
        int level;
        double min_x;
        double max_x;
    } cases[] = {
        {"elevation keeps its corner, 501 pixels of 2", Origin::Corner, 1001, 1001, 1, 0, 1002},
        {"orthomosaic level 1", Origin::PixelCentre, 1000, 1000, 1, -0.5, 999.5},
        {"orthomosaic level 2", Origin::PixelCentre, 1000, 1000, 2, -1.5, 998.5},
        {"elevation level 3", Origin::Corner, 1000, 1000, 3, 0, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RasterPyramid p = pyramid(c.origin, {0, 0}, {c.right, 10}, c.width, 10, 4);
        EXPECT_DOUBLE_EQ(p.minCorner(c.level).x(), c.min_x);
        EXPECT_DOUBLE_EQ(p.maxCorner(c.level).x(), c.max_x);
    }
}

TEST(RasterPyramid, CentredLevelPixelsSitOnLevelZeroPixelCentres) {
    // North-up: rows run from top = 500 down to bottom = 0, so the y pixel size is negative.
    const RasterPyramid p = pyramid(Origin::PixelCentre, {100, 500}, {300, 0}, 400, 1000, 5);
    for (int level = 1; level < 5; ++level) {
        SCOPED_TRACE(level);
        const double s = std::ldexp(1.0, level);
        const vector2<double> lo = p.minCorner(level);
        // Pixel 3 of the level, centre, against level-0 pixel 3 * 2^L, centre.
        EXPECT_NEAR(lo.x() + 3.5 * s * 0.5, 100 + (3 * s + 0.5) * 0.5, 1e-9);
        EXPECT_NEAR(lo.y() + 3.5 * s * -0.5, 500 + (3 * s + 0.5) * -0.5, 1e-9);
    }
}

TEST(RasterPyramid, EmptyRasterKeepsItsExtentAndHasNoResolution) {
    const OrthoProjection plane;
    for (Origin origin : {Origin::Corner, Origin::PixelCentre}) {
        const RasterPyramid p = pyramid(origin, {0, 0}, {100, 50}, 0, 0, 3);
        EXPECT_EQ(p.width(2), 0u);
        EXPECT_EQ(p.minCorner(2), vector2<double>(0, 0));
        EXPECT_EQ(p.maxCorner(2), vector2<double>(100, 50));
        EXPECT_EQ(p.resolution(0, plane), 0);
        EXPECT_EQ(p.resolution(2, plane), 0);
        EXPECT_EQ(p.levelForResolution(5, plane), 0);
    }
}

TEST(RasterPyramid, ResolutionInPlaneUnits) {
    const OrthoProjection plane;  // no coordinate system: one metre per unit
    const RasterPyramid p = pyramid(Origin::PixelCentre, {0, 1000}, {1000, 0}, 1000, 500, 4);
    // Pixels are 1 x 2 units at level 0; the mean is 1.5 and doubles with each level.
    EXPECT_DOUBLE_EQ(p.resolution(0, plane), 1.5);
    EXPECT_DOUBLE_EQ(p.resolution(1, plane), 3.0);
    EXPECT_DOUBLE_EQ(p.resolution(3, plane), 12.0);
}

TEST(RasterPyramid, ResolutionInDegreesUsesMetresAtTheCentre) {
    OrthoProjection wgs84;
    ASSERT_TRUE(wgs84.crs.init("EPSG::4326"));
    // One degree around the equator at 1000 x 1000 pixels: a degree of longitude there is
    // 111319.49 m and one of latitude 110574.27 m on the WGS 84 ellipsoid.
    const RasterPyramid p = pyramid(Origin::Corner, {-0.5, 0.5}, {0.5, -0.5}, 1000, 1000);
    EXPECT_NEAR(p.resolution(0, wgs84), (111319.49 + 110574.27) / 2 / 1000, 1e-3);
}

TEST(RasterPyramid, LevelForResolution) {
    const OrthoProjection plane;
    const double inf = std::numeric_limits<double>::infinity();
    const double huge = std::numeric_limits<double>::max();
    // Level 0 has pixels of 1 metre; five levels.
    const RasterPyramid p = pyramid(Origin::PixelCentre, {0, 0}, {1000, 1000}, 1000, 1000, 5);
    struct Case {
        const char* name;
        double metres;
        int expected;
    } cases[] = {
        {"finer than level 0", 0.5, 0},
        {"just under the 10 % allowance", 1.0 / 1.1 * 0.99, 0},
        {"level 0 itself", 1.0, 0},
        {"10 % finer than level 1 still picks it", 2.0 / 1.1 + 1e-9, 1},
        {"twice level 0", 2.0, 1},
        {"level 3", 8.0, 3},
        {"far above the coarsest level", 1e9, 4},
        {"largest double", huge, 4},
        {"infinity", inf, 4},
        {"zero", 0.0, 0},
        {"negative", -3.0, 0},
        {"not a number", std::nan(""), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(p.levelForResolution(c.metres, plane), c.expected);
    }
}

TEST(RasterPyramid, DegenerateExtentsGiveNoResolution) {
    const OrthoProjection plane;
    const double huge = std::numeric_limits<double>::max();
    struct Case {
        const char* name;
        vector2<double> lo;
        vector2<double> hi;
    } cases[] = {
        {"zero extent", {5, 5}, {5, 5}},
        {"extent wider than a double", {-huge, -huge}, {huge, huge}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RasterPyramid p = pyramid(Origin::PixelCentre, c.lo, c.hi, 1000, 1000, 6);
        EXPECT_EQ(p.resolution(0, plane), 0);
        EXPECT_EQ(p.levelForResolution(10, plane), 0);
        EXPECT_EQ(p.levelForResolution(huge, plane), 0);
    }
}

TEST(RasterPyramid, LevelCountZeroNeverGivesANegativeLevel) {
    const OrthoProjection plane;
    const RasterPyramid p = pyramid(Origin::PixelCentre, {0, 0}, {1000, 1000}, 1000, 1000, 0);
    EXPECT_EQ(p.levelForResolution(1e6, plane), 0);
}

TEST(RasterPyramid, TilesInBlock) {
    // 1000 x 600 pixels in tiles of 256: four columns (the last 232 wide), three rows (the last
    // 88 high).
    RasterPyramid p = pyramid(Origin::Corner, {0, 0}, {1000, 600}, 1000, 600, 4);
    p.setTileSize(256, 256);
    const std::vector<TileIndex> middle = {{1, 1}};
    const std::vector<TileIndex> last = {{3, 2}};
    const std::vector<TileIndex> outside = {{4, 0}, {0, 3}};
    const std::vector<TileIndex> none;
    struct Case {
        const char* name;
        const std::vector<TileIndex>* tiles;
        int level;
        uint64_t x, y, w, h;
        bool expected;
    } cases[] = {
        {"no tiles", &none, 0, 0, 0, 1000, 600, false},
        {"inside a tile", &middle, 0, 300, 300, 10, 10, true},
        {"touching the right edge", &middle, 0, 512, 300, 10, 10, false},
        {"touching the left edge", &middle, 0, 246, 300, 10, 10, false},
        {"one pixel over the left edge", &middle, 0, 247, 300, 10, 10, true},
        {"level 1 block over the tile", &middle, 1, 128, 128, 1, 1, true},
        {"level 1 block beside the tile", &middle, 1, 256, 128, 4, 4, false},
        {"level 3 block covering all", &middle, 3, 0, 0, 125, 75, true},
        {"clipped last tile is hit inside", &last, 0, 990, 590, 10, 10, true},
        {"just right of the raster", &last, 0, 1000, 590, 16, 10, false},
        {"just below the raster", &last, 0, 990, 600, 10, 16, false},
        {"tiles listed outside the raster", &outside, 0, 0, 0, 2048, 2048, false},
        {"empty block", &middle, 0, 300, 300, 0, 10, false},
        {"huge block far away", &middle, 62, uint64_t(1) << 63, 0, ~uint64_t(0), 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(p.anyTileInBlock(*c.tiles, c.level, c.x, c.y, c.w, c.h), c.expected);
    }
}

TEST(RasterPyramid, NoTileSizeMeansNoTiles) {
    const RasterPyramid p = pyramid(Origin::Corner, {0, 0}, {10, 10}, 10, 10);
    const std::vector<TileIndex> tiles = {{0, 0}};
    EXPECT_FALSE(p.anyTileInBlock(tiles, 0, 0, 0, 10, 10));
}

TEST(RasterPyramid, RejectsLevelsOutsideThePixelArithmetic) {
    const RasterPyramid p = pyramid(Origin::PixelCentre, {0, 0}, {10, 10}, 10, 10);
    for (int level : {-1, RasterPyramid::kMaxLevel + 1, 1000}) {
        SCOPED_TRACE(level);
        EXPECT_THROW(p.width(level), raster_level_error);
        EXPECT_THROW(p.maxCorner(level), raster_level_error);
        EXPECT_THROW(p.tileInBlock(0, 0, level, 0, 0, 1, 1), raster_level_error);
    }
    try {
        p.minCorner(-1);
        FAIL() << "no exception";
    } catch (const raster_level_error& e) {
        EXPECT_STREQ(e.what(), "Invalid raster level: -1");
    }
}

}  // namespace
}  // namespace quarvel
