#include "gpu/work_size.h"

#include "gpu/opencl/program_info.h"
#include "gpu/shared_device_buffer.h"

#include <gtest/gtest.h>

namespace quarvel {
namespace {

TEST(WorkSize, RoundsProblemSizesUpToWholeBlocks) {
    const gpu::WorkSize one(256, 1000);
    EXPECT_EQ(one.dims, 1);
    EXPECT_EQ(one.local[0], 256u);
    EXPECT_EQ(one.global[0], 1024u);
    EXPECT_EQ(one.grid.x, 4u);
    EXPECT_EQ(one.global[1], 1u);
    EXPECT_EQ(one.grid.y, 1u);

    struct Case {
        unsigned bx, by, nx, ny;
        size_t gx, gy;
        unsigned grid_x, grid_y;
    };
    const Case cases[] = {
        {32, 8, 1920, 1080, 1920, 1080, 60, 135},
        {32, 8, 100, 50, 128, 56, 4, 7},
        {32, 8, 1, 9, 32, 16, 1, 2},
        {16, 16, 64, 64, 64, 64, 4, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nx << "x" << c.ny);
        const gpu::WorkSize ws(c.bx, c.by, c.nx, c.ny);
        EXPECT_EQ(ws.dims, 2);
        EXPECT_EQ(ws.global[0], c.gx);
        EXPECT_EQ(ws.global[1], c.gy);
        EXPECT_EQ(ws.global[2], 1u);
        EXPECT_EQ(ws.cuGridSize().x, c.grid_x);
        EXPECT_EQ(ws.cuGridSize().y, c.grid_y);
        EXPECT_EQ(ws.cuBlockSize().x, c.bx);
        EXPECT_EQ(ws.cuBlockSize().y, c.by);
    }
    const gpu::WorkSize three(4, 4, 4, 9, 8, 1);
    EXPECT_EQ(three.global[0], 12u);
    EXPECT_EQ(three.global[2], 4u);
    EXPECT_EQ(three.grid.z, 1u);
}

TEST(WorkSize, Divup) {
    EXPECT_EQ(gpu::divup(0, 16), 0u);
    EXPECT_EQ(gpu::divup(1, 16), 1u);
    EXPECT_EQ(gpu::divup(129, 128), 2u);
    EXPECT_EQ(gpu::divup(128, 128), 1u);
}

TEST(WorkSize, TilesLargeLaunches) {
    struct Case {
        size_t gx, gy, lx, ly;
        size_t tx, ty;
    };
    const Case cases[] = {
        {1920, 1080, 32, 8, 480, 1080},
        {640, 480, 32, 8, 640, 480},
        {32, 100000, 32, 8, 32, 25000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.gx << "x" << c.gy);
        const size_t local[3] = {c.lx, c.ly, 1};
        const size_t global[3] = {c.gx, c.gy, 1};
        size_t tile[3];
        ocl::tileSizes(local, global, 1000000, tile);
        EXPECT_EQ(tile[0], c.tx);
        EXPECT_EQ(tile[1], c.ty);
        EXPECT_EQ(tile[2], 1u);
    }
}

TEST(StripSize, EvenAlignedCuts) {
    EXPECT_EQ(gpu::strip_height(4000, 3000, 8, 1000000), 256u);
    EXPECT_EQ(gpu::strip_width(4000, 3000, 16, 1000000), 336u);
    EXPECT_EQ(gpu::strip_height(640, 480, 8, 1000000), 480u);
    EXPECT_EQ(gpu::strip_size(0, 256, 1000000), 256u);
    EXPECT_EQ(gpu::strip_size(1000, 256, 1000000), 1024u);
    EXPECT_EQ(gpu::strip_size(2500000, 256, 1000000), 833536u);
    EXPECT_EQ(gpu::strip_size(100, 16, 100000), 112u);
    EXPECT_EQ(gpu::strip_height(0, 0, 8, 1000000), 0u);
}

}  // namespace
}  // namespace quarvel
