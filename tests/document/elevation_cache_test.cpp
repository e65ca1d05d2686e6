#include "document/raster/elevation_cache.h"

#include "core/exceptions.h"
#include "document/raster/elevation.h"
#include "elevation_tiles_fixture.h"
#include "image/typed_image.h"

#include <gtest/gtest.h>

namespace quarvel {
namespace {

float ramp(uint64_t c, uint64_t r) {
    return static_cast<float>(10 * c + r);
}

TEST(ElevationRead, AssemblesBlocksAcrossTilesAndFillsTheRest) {
    test::TempDir dir;
    auto model = test::syntheticModel(dir, 6, 4, 4, 100, 50, ramp);
    typed_image<float> block;
    model->read(0, 2, 1, 5, 2, block);  // columns 2..6 (6 is beyond the raster), rows 1..2
    ASSERT_EQ(block.width, 5u);
    ASSERT_EQ(block.height, 2u);
    EXPECT_EQ(block.data[0], 21.0f);                 // (2, 1) from the first tile
    EXPECT_EQ(block.data[2], 41.0f);                 // (4, 1) from the clipped second tile
    EXPECT_EQ(block.data[block.stride + 3], 52.0f);  // (5, 2)
    EXPECT_EQ(block.data[4], -9999.0f);              // beyond the raster: no data
    float* const kept = block.data;
    model->read(0, 0, 0, 5, 2, block);
    EXPECT_EQ(block.data, kept);  // the right shape keeps its buffer
    EXPECT_THROW(model->read(-1, 0, 0, 1, 1, block), raster_level_error);
}

TEST(ElevationCache, SamplesNearestAndBilinear) {
    test::TempDir dir;
    auto model = test::syntheticModel(dir, 6, 4, 4, 100, 50, ramp);
    ElevationCache cache;
    cache.setElevation(model);
    struct Case {
        const char* name;
        double x, y;
        bool bilinear;
        float expected;
    };
    const Case cases[] = {
        {"nearest", 101.99, 48.5, false, 11},
        {"bilinear on a centre", 101.5, 48.5, true, 11},
        {"bilinear between four", 102.0, 48.0, true, 16.5},
        {"bilinear across tiles", 104.0, 49.5, true, 35},
        {"first half pixel extrapolates", 100.25, 49.5, true, -2.5},
        {"last half pixel repeats the column", 105.9, 49.5, true, 50},
        {"on the maximum corner", 106.0, 48.0, true, -9999},
        {"left of the raster", 99.0, 48.0, false, -9999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FLOAT_EQ(cache.altitude({c.x, c.y}, c.bilinear), c.expected);
    }
    EXPECT_EQ(cache.pieceCount(), 1u);  // 6 x 4 samples make one piece
}

TEST(ElevationCache, NoDataSamplesLeaveTheWeights) {
    test::TempDir dir;
    auto model = test::syntheticModel(dir, 2, 2, 2, 0, 2, [](uint64_t c, uint64_t r) {
        return c == 1 && r == 1 ? -9999.0f : 8.0f;
    });
    ElevationCache cache;
    cache.setElevation(model);
    EXPECT_FLOAT_EQ(cache.altitude({1.0, 1.0}, true), 8.0f);
    EXPECT_FLOAT_EQ(cache.altitude({1.7, 0.3}, false), -9999.0f);
    EXPECT_THROW(cache.setElevation(nullptr), null_elevation);
}

TEST(ElevationCache, LeastRecentlyUsedPieceGoesFirst) {
    test::TempDir dir;
    // Three pieces wide (256 + 256 + 8 samples), one tile file per piece.
    auto model = test::syntheticModel(dir, 520, 1, 256, 0, 1, ramp);
    ElevationCache cache(2);
    cache.setElevation(model);
    EXPECT_FLOAT_EQ(cache.altitude({0.5, 0.5}, false), 0);
    EXPECT_FLOAT_EQ(cache.altitude({256.5, 0.5}, false), 2560);
    EXPECT_FLOAT_EQ(cache.altitude({1.5, 0.5}, false), 10);  // touches the first piece
    EXPECT_FLOAT_EQ(cache.altitude({519.5, 0.5}, false), 5190);
    EXPECT_EQ(cache.pieceCount(), 2u);
    // The middle piece went: its tile file can be removed without any read failing for the rest.
    std::remove(model->tiles()[1].path.c_str());
    EXPECT_FLOAT_EQ(cache.altitude({2.5, 0.5}, false), 20);
    EXPECT_THROW(cache.altitude({300.5, 0.5}, false), file_io_error);
}

}  // namespace
}  // namespace quarvel
