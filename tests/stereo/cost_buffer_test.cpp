#include "stereo/cost_buffer.h"

#include "core/exceptions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace quarvel {
namespace {

template <class E, class F>
void expectError(F&& f, const char* message) {
    try {
        f();
        ADD_FAILURE() << "no exception, expected: " << message;
    } catch (const E& e) {
        EXPECT_STREQ(e.what(), message);
    }
}

TEST(CostBuffer, DefaultBufferRefusesEveryCoordinate) {
    CostBuffer buffer;
    expectError<std::runtime_error>([&] { buffer.pixelCosts(0, 0); }, "Out of bound access");
    expectError<std::runtime_error>([&] { buffer.minDisparity(0, 0); }, "Out of bound access");
    expectError<std::runtime_error>(
        [&] { buffer.disparityCount(static_cast<std::uint64_t>(-1), 0); }, "Out of bound access");
}

TEST(CostBuffer, RangesGiveRunningOffsetsAndAlignedRuns) {
    CostBuffer buffer;
    const std::int16_t mins[3] = {-4, 2, 7};
    const std::uint16_t counts[3] = {8, 16, 8};
    buffer.setRanges(10, 20, 3, 1, mins, counts);
    EXPECT_EQ(buffer.offsets, (std::vector<std::uint64_t>{0, 8, 24}));
    EXPECT_EQ(buffer.costs.size(), 32u);
    EXPECT_EQ(reinterpret_cast<const char*>(buffer.pixelCosts(1, 0)) -
                  reinterpret_cast<const char*>(buffer.pixelCosts(0, 0)),
              16);
    EXPECT_EQ(buffer.minDisparity(2, 0), 7);
    EXPECT_EQ(buffer.disparityCount(1, 0), 16);
    EXPECT_FALSE(buffer.isUniform());
    expectError<std::runtime_error>([&] { buffer.uniformDisparityCount(); },
                                    "Uniform cost buffer required");
    expectError<std::runtime_error>([&] { buffer.pixelCosts(3, 0); }, "Out of bound access");
}

TEST(CostBuffer, MisalignedRunIsRefusedButEarlierPixelsWork) {
    CostBuffer buffer;
    const std::int16_t mins[2] = {0, 0};
    const std::uint16_t counts[2] = {4, 8};
    buffer.setRanges(0, 0, 2, 1, mins, counts);
    EXPECT_NO_THROW(buffer.pixelCosts(0, 0));
    expectError<memory_error>([&] { buffer.pixelCosts(1, 0); }, "Misaligned buffer offset");
}

TEST(CostBuffer, EmptyRunAtTheEndPassesTheRangeCheck) {
    CostBuffer buffer;
    const std::int16_t mins[2] = {0, 0};
    const std::uint16_t counts[2] = {8, 0};
    buffer.setRanges(0, 0, 2, 1, mins, counts);
    EXPECT_EQ(buffer.pixelCosts(1, 0), buffer.costs.data() + 8);
    // A run reaching past the storage is refused.
    buffer.disparityCounts[1] = 8;
    expectError<memory_error>([&] { buffer.pixelCosts(1, 0); }, "Out of range buffer offset");
}

TEST(CostBuffer, UniformLayoutAndGrowthKeepOldValues) {
    CostBuffer buffer;
    buffer.setUniform(1, 2, 2, 2, -3, 8);
    EXPECT_TRUE(buffer.isUniform());
    EXPECT_EQ(buffer.uniformDisparityCount(), 8u);
    EXPECT_EQ(buffer.uniformMinDisparity(), -3);
    EXPECT_EQ(buffer.pixelCosts(1, 1), buffer.costs.data() + 24);

    const std::int16_t mins[2] = {0, 0};
    const std::uint16_t big[2] = {16, 16};
    buffer.setRanges(0, 0, 2, 1, mins, big);
    for (int i = 0; i < 32; ++i) buffer.costs[i] = static_cast<unsigned short>(i + 1);
    const std::uint16_t small[1] = {8};
    buffer.setRanges(0, 0, 1, 1, mins, small);
    ASSERT_EQ(buffer.costs.size(), 8u);
    EXPECT_EQ(buffer.costs[7], 8);
    buffer.setRanges(0, 0, 2, 1, mins, big);
    EXPECT_EQ(buffer.costs[7], 8);
    EXPECT_EQ(buffer.costs[8], 0);
}

TEST(CostBuffer, CopySwapAndClear) {
    CostBuffer a;
    a.setUniform(0, 0, 2, 1, 0, 8);
    a.costs[3] = 9;
    CostBuffer b(a);
    b.costs[3] = 5;
    EXPECT_EQ(a.costs[3], 9);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b.costs.data()) % 16, 0u);
    CostBuffer c;
    c.swap(a);
    EXPECT_EQ(c.costs[3], 9);
    EXPECT_EQ(a.width, 0u);
    c.clearCosts();
    EXPECT_EQ(c.costs[3], 0);

    std::vector<unsigned short> external(16, 7);
    CostBuffer e(0, 0, 0, 2, 1, 8, external.data());
    EXPECT_EQ(e.pixelCosts(1, 0), external.data() + 8);
}

}  // namespace
}  // namespace quarvel
