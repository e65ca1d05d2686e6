#include "mesh/gpu/launch_shapes.h"

#include "gpu/gpu_exception.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace quarvel {
namespace {

struct StripCase {
    const char* name;
    long long width;  // 1-D and triangle shapes: the count
    long long height;
    std::vector<int> firsts;
    std::vector<size_t> globals;  // x for 1-D and triangles, y for 2-D
};

TEST(LaunchShapes, OneDimensionalStripsAreNearEqualGroupsOf256) {
    const std::vector<StripCase> cases = {
        {"empty", 0, 0, {}, {}},
        {"one item", 1, 0, {0}, {256}},
        {"257 items", 257, 0, {0}, {512}},
        {"a million", 1000000, 0, {0}, {1000192}},
        {"one over a million", 1000001, 0, {0, 500224}, {500224, 499968}},
        {"two and a half million", 2500000, 0, {0, 833536, 1667072}, {833536, 833536, 833024}},
    };
    for (const StripCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<gpu::LaunchStrip> strips = gpu::strips1D(c.width);
        ASSERT_EQ(strips.size(), c.firsts.size());
        for (size_t i = 0; i < strips.size(); ++i) {
            EXPECT_EQ(strips[i].first, c.firsts[i]);
            EXPECT_EQ(strips[i].ws.global[0], c.globals[i]);
            EXPECT_EQ(strips[i].ws.local[0], 256u);
            EXPECT_EQ(strips[i].ws.cuGridSize().x * 256u, c.globals[i]);
            EXPECT_EQ(strips[i].ws.global[1], 1u);
        }
    }
}

TEST(LaunchShapes, ImageStripsCoverWholeRowsInGroupsOf32By8) {
    const std::vector<StripCase> cases = {
        {"7 x 5", 7, 5, {0}, {8}},
        {"1001 x 1000", 1001, 1000, {0, 504}, {504, 496}},
        {"empty width", 0, 100, {}, {}},
    };
    for (const StripCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<gpu::LaunchStrip> strips = gpu::strips2D(c.width, c.height);
        ASSERT_EQ(strips.size(), c.firsts.size());
        for (size_t i = 0; i < strips.size(); ++i) {
            EXPECT_EQ(strips[i].first, c.firsts[i]);
            EXPECT_EQ(strips[i].ws.global[1], c.globals[i]);
            EXPECT_EQ(strips[i].ws.global[0] % 32, 0u);
            EXPECT_GE(strips[i].ws.global[0], static_cast<size_t>(c.width));
            EXPECT_EQ(strips[i].ws.local[0], 32u);
            EXPECT_EQ(strips[i].ws.local[1], 8u);
        }
    }
    // 5000 x 3000: fifteen strips of 200 rows, each 5024 x 200 items in 157 x 25 blocks.
    const std::vector<gpu::LaunchStrip> large = gpu::strips2D(5000, 3000);
    ASSERT_EQ(large.size(), 15u);
    EXPECT_EQ(large[14].first, 2800);
    EXPECT_EQ(large[3].ws.global[0], 5024u);
    EXPECT_EQ(large[3].ws.global[1], 200u);
    EXPECT_EQ(large[3].ws.cuGridSize().x, 157u);
    EXPECT_EQ(large[3].ws.cuGridSize().y, 25u);
    // 4000 x 3000: eleven strips of 256 rows and a last one of 184.
    const std::vector<gpu::LaunchStrip> tall = gpu::strips2D(4000, 3000);
    ASSERT_EQ(tall.size(), 12u);
    EXPECT_EQ(tall[11].first, 2816);
    EXPECT_EQ(tall[11].ws.global[1], 184u);
}

TEST(LaunchShapes, TriangleStripsGiveEachTriangleSixteenWorkItems) {
    const std::vector<StripCase> cases = {
        {"a hundred thousand", 100000, 0, {0}, {100000}},
        {"one more", 100001, 0, {0, 50016}, {50016, 50000}},
        {"250000", 250000, 0, {0, 83344, 166688}, {83344, 83344, 83312}},
    };
    for (const StripCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<gpu::LaunchStrip> strips = gpu::stripsTriangles(c.width);
        ASSERT_EQ(strips.size(), c.firsts.size());
        for (size_t i = 0; i < strips.size(); ++i) {
            EXPECT_EQ(strips[i].first, c.firsts[i]);
            EXPECT_EQ(strips[i].ws.global[0], c.globals[i]);
            EXPECT_EQ(strips[i].ws.global[1], 4u);
            EXPECT_EQ(strips[i].ws.global[2], 4u);
            EXPECT_EQ(strips[i].ws.local[0] * strips[i].ws.local[1] * strips[i].ws.local[2], 256u);
            EXPECT_EQ(strips[i].ws.cuGridSize().y, 1u);
        }
    }
}

TEST(LaunchShapes, SizesAreCheckedBeforeAnyLaunch) {
    EXPECT_EQ(gpu::refinementInt(2147483647LL, "Count"), 2147483647);
    try {
        gpu::refinementInt(2147483648LL, "Window samples");
        FAIL() << "no exception";
    } catch (const gpu::gpu_exception& e) {
        EXPECT_STREQ(e.what(),
                     "Window samples 2147483648 does not fit the 32-bit indices of the "
                     "refinement kernels");
    }
    // An empty handle holds nothing: any positive need is refused, none is accepted.
    const gpu::shared_device_buffer_typed<float> empty;
    EXPECT_NO_THROW(gpu::requireElements(empty, 0, "depth"));
    EXPECT_THROW(gpu::requireElements(empty, 1, "depth"), gpu::gpu_exception);
}

}  // namespace
}  // namespace quarvel
