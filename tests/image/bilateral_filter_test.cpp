#include "image/bilateral_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace quarvel {
namespace {

// A 16 x 8 image with a step from 10 to 50 between columns 7 and 8 and a mild ramp on each side.
std::vector<float> stepImage() {
    std::vector<float> v(16 * 8);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 16; ++x) v[y * 16 + x] = (x < 8 ? 10.0f : 50.0f) + 0.1f * x;
    }
    return v;
}

TEST(BilateralFilter, KeepsEdgesSmoothsAcrossThemOnlyWithAWideRange) {
    struct Case {
        const char* name;
        float sigmaRange;
        bool edgeKept;
    } cases[] = {{"narrow range", 2.0f, true}, {"wide range", 1000.0f, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> source = stepImage();
        std::vector<float> out(source.size());
        bilateralFilter(source.data(), 16, out.data(), 16, 16, 8, c.sigmaRange, 2.0f, 1, 0);
        const float nearEdge = out[4 * 16 + 7];
        if (c.edgeKept) {
            EXPECT_NEAR(nearEdge, source[4 * 16 + 7], 0.5f);
            EXPECT_NEAR(out[4 * 16 + 8], source[4 * 16 + 8], 0.5f);
        } else {
            EXPECT_GT(nearEdge, source[4 * 16 + 7] + 5.0f);
        }
    }
}

TEST(BilateralFilter, InPlaceOnColourAndConstantImages) {
    std::vector<float> rgb(5 * 4 * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<float>(i % 3) * 10.0f;
    const std::vector<float> before = rgb;
    bilateralFilter(rgb.data(), 15, rgb.data(), 15, 5, 4, 5.0f, 1.0f, 3, 3);
    for (std::size_t i = 0; i < rgb.size(); ++i) EXPECT_FLOAT_EQ(rgb[i], before[i]);
    // Channel counts other than 1 and 3 leave the destination alone.
    std::vector<float> two(8, 1.0f), out(8, -1.0f);
    bilateralFilter(two.data(), 4, out.data(), 4, 2, 2, 1.0f, 1.0f, 2, 0);
    EXPECT_EQ(out[0], -1.0f);
}

}  // namespace
}  // namespace quarvel
