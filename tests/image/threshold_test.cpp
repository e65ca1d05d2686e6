#include "image/ops/kernels/threshold.h"

#include <gtest/gtest.h>

#include <vector>

namespace quarvel {
namespace {

TEST(AdaptiveThreshold, ComparesWithTheBlockMean) {
    struct Case {
        int offset;
        uint8_t expected;
    };
    const Case constant_cases[] = {{10, 255}, {0, 0}, {-5, 0}};
    std::vector<uint8_t> flat(25, 120);
    for (const Case& c : constant_cases) {
        std::vector<uint8_t> out(25, 3);
        adaptiveThreshold8u(flat.data(), 5, out.data(), 5, 5, 5, 3, c.offset);
        EXPECT_EQ(out, std::vector<uint8_t>(25, c.expected)) << c.offset;
    }
    std::vector<uint8_t> field(25, 200), out(25);
    field[12] = 100;
    adaptiveThreshold8u(field.data(), 5, out.data(), 5, 5, 5, 3, 10);
    for (int i = 0; i < 25; ++i) EXPECT_EQ(out[i], i == 12 ? 0 : 255) << i;
    // Smaller than the block: the mean is the source itself.
    std::vector<uint8_t> small = {1, 50, 200, 9}, small_out(4);
    adaptiveThreshold8u(small.data(), 2, small_out.data(), 2, 2, 2, 5, 1);
    EXPECT_EQ(small_out, std::vector<uint8_t>(4, 255));
}

TEST(AdaptiveThreshold, InvalidBlockSizesWriteNothing) {
    std::vector<uint8_t> src(16, 10);
    for (int block : {4, -3, 0}) {
        std::vector<uint8_t> out(16, 42);
        adaptiveThreshold8u(src.data(), 4, out.data(), 4, 4, 4, block, 10);
        EXPECT_EQ(out, std::vector<uint8_t>(16, 42)) << block;
    }
}

TEST(ThresholdBinary, MapsAboveLevelTo255) {
    const uint8_t src[4] = {0, 127, 128, 255};
    struct Case {
        int level;
        std::vector<uint8_t> expected;
    };
    const Case cases[] = {{127, {0, 0, 255, 255}}, {255, {0, 0, 0, 0}}, {-1, {255, 255, 255, 255}}};
    for (const Case& c : cases) {
        uint8_t out[4];
        thresholdBinary8u(src, 4, out, 4, 4, 1, c.level);
        EXPECT_EQ(std::vector<uint8_t>(out, out + 4), c.expected) << c.level;
    }
}

}  // namespace
}  // namespace quarvel
