#include "image/bayer_demosaic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

namespace quarvel {
namespace {

using Image = std::vector<uint16_t>;  // width * height * 3

int colourAt(BayerCfaCode code, int y, int x) {
    const int index = ((y & 1) << 1) | (x & 1);
    return static_cast<int>((code >> (8 * (3 - index))) & 0xFF);
}

Image mosaicOf(const Image& rgb, int width, int height, BayerCfaCode code) {
    Image mosaic(static_cast<size_t>(width * height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            mosaic[static_cast<size_t>(y * width + x)] =
                rgb[static_cast<size_t>((y * width + x) * 3 + colourAt(code, y, x))];
        }
    }
    return mosaic;
}

Image demosaic(const Image& mosaic, int width, int height, BayerCfaCode code, bool parallel) {
    Image out(static_cast<size_t>(width * height * 3), 1);
    EXPECT_TRUE(demosaicBayer(mosaic.data(),
                              static_cast<size_t>(width),
                              out.data(),
                              static_cast<size_t>(width) * 3,
                              width,
                              height,
                              code,
                              parallel));
    return out;
}

// A smooth colour image: slow gradients and a gentle wave in each channel.
Image smoothImage(int width, int height) {
    Image rgb(static_cast<size_t>(width * height * 3));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double base = 8000 + 3000 * std::sin(x * 0.05) * std::cos(y * 0.04);
            const double values[3] = {
                base + 40.0 * x, base + 2000 + 25.0 * y, base + 1000 + 10.0 * (x + y)};
            for (int c = 0; c < 3; ++c) {
                rgb[static_cast<size_t>((y * width + x) * 3 + c)] =
                    static_cast<uint16_t>(values[c]);
            }
        }
    }
    return rgb;
}

TEST(DemosaicBayer, ReproducesASmoothImageInEveryLayout) {
    const int width = 64;
    const int height = 48;
    const Image source = smoothImage(width, height);
    for (BayerCfaCode code : {0x00010102u, 0x01020001u, 0x02010100u, 0x01000201u}) {
        SCOPED_TRACE(code);
        const Image out =
            demosaic(mosaicOf(source, width, height, code), width, height, code, true);
        // Stated tolerance: away from a three-pixel border (where the one-sided green filters
        // leak the other colours in) every sample within 8 units of 16 bits, and the mean error
        // over the whole image below 8 units.
        double total = 0;
        int worst_inside = 0;
        int worst_border = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                for (int c = 0; c < 3; ++c) {
                    const size_t i = static_cast<size_t>((y * width + x) * 3 + c);
                    const int error =
                        std::abs(static_cast<int>(out[i]) - static_cast<int>(source[i]));
                    total += error;
                    const bool border = x < 3 || y < 3 || x >= width - 3 || y >= height - 3;
                    (border ? worst_border : worst_inside) =
                        std::max(border ? worst_border : worst_inside, error);
                }
            }
        }
        EXPECT_LE(worst_inside, 8);
        EXPECT_LE(worst_border, 1500);  // below the 2000-unit spread between the channels
        EXPECT_LT(total / (width * height * 3), 8.0);
    }
}

TEST(DemosaicBayer, AFlatImageComesBackExactlyAwayFromTheBorder) {
    const int width = 12;
    const int height = 10;
    Image flat(static_cast<size_t>(width * height * 3));
    for (size_t i = 0; i < flat.size(); ++i) flat[i] = static_cast<uint16_t>(1000 * (1 + i % 3));
    const Image out =
        demosaic(mosaicOf(flat, width, height, 0x00010102u), width, height, 0x00010102u, false);
    for (int y = 3; y < height - 3; ++y) {
        for (int x = 3; x < width - 3; ++x) {
            for (int c = 0; c < 3; ++c) {
                const size_t i = static_cast<size_t>((y * width + x) * 3 + c);
                EXPECT_EQ(out[i], flat[i]);
            }
        }
    }
}

TEST(DemosaicBayer, OutputDoesNotDependOnThreads) {
    const int width = 61;
    const int height = 37;
    std::mt19937 random(11);
    std::uniform_int_distribution<int> any(0, 65535);
    Image mosaic(static_cast<size_t>(width * height));
    for (uint16_t& v : mosaic) v = static_cast<uint16_t>(any(random));
    EXPECT_EQ(demosaic(mosaic, width, height, 0x02010100u, true),
              demosaic(mosaic, width, height, 0x02010100u, false));
}

TEST(DemosaicBayer, TinyImagesHaveNoNeighbourlessDivisions) {
    std::mt19937 random(5);
    for (auto [width, height] : {std::pair<int, int>{1, 1}, {1, 5}, {5, 1}, {2, 2}, {2, 3}}) {
        SCOPED_TRACE(width * 10 + height);
        Image mosaic(static_cast<size_t>(width * height));
        for (uint16_t& v : mosaic) v = static_cast<uint16_t>(random() & 0xFFFF);
        const Image out = demosaic(mosaic, width, height, 0x00010102u, true);
        // Every site keeps its own sample in its own channel.
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                EXPECT_EQ(
                    out[static_cast<size_t>((y * width + x) * 3 + colourAt(0x00010102u, y, x))],
                    mosaic[static_cast<size_t>(y * width + x)]);
            }
        }
    }
}

TEST(DemosaicBayer, RefusesCodesThatAreNotABayerCell) {
    uint16_t mosaic[4] = {};
    uint16_t out[12] = {};
    for (BayerCfaCode code : {0x00010103u, 0x01010101u, 0x00000000u, 0x00010201u, 0x03010100u}) {
        SCOPED_TRACE(code);
        EXPECT_FALSE(isValidBayerCfaCode(code));
        EXPECT_THROW(demosaicBayer(mosaic, 2, out, 6, 2, 2, code, false), std::runtime_error);
    }
    for (BayerCfaCode code : {0x00010102u, 0x01020001u, 0x02010100u, 0x01000201u}) {
        EXPECT_TRUE(isValidBayerCfaCode(code));
    }
}

TEST(DemosaicBayerRowSimple, FourNeighbourEstimatesDropOneOutlier) {
    // Pattern 4: C0 G / G C2. The C2 site (1, 1) takes its channel 1 from its four greens.
    struct Case {
        uint8_t left, up, right, down;
        uint8_t expected;
    };
    const Case cases[] = {{10, 10, 10, 50, 10}, {10, 50, 50, 50, 50}, {10, 10, 50, 50, 30}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.expected));
        const uint8_t mosaic[9] = {4, c.up, 8, c.left, 99, c.right, 12, c.down, 16};
        uint8_t row[9] = {};
        ASSERT_TRUE(demosaicBayerRowSimple(mosaic, 3, 3, 3, 4, row, 1));
        EXPECT_EQ(row[3 + 1], c.expected);
        EXPECT_EQ(row[3 + 2], 99);
        EXPECT_EQ(row[3 + 0], 10);  // diagonals 4, 8, 12, 16: mean 10, two above
    }
}

TEST(DemosaicBayerRowSimple, CornersAndPatternIndices) {
    const uint16_t mosaic[9] = {100, 20, 101, 40, 7, 41, 102, 21, 103};
    for (int pattern : {0, 4, 9}) {
        SCOPED_TRACE(pattern);
        uint16_t row[9] = {};
        ASSERT_TRUE(demosaicBayerRowSimple(mosaic, 3, 3, 3, pattern, row, 0));
        EXPECT_EQ(row[0], 100);
        EXPECT_EQ(row[1], (20 + 40) / 2);  // right and down only
        EXPECT_EQ(row[2], 7);              // the lower-right diagonal alone
        // The green of the C0 row at (0, 1): C0 from left and right, C2 from below only.
        EXPECT_EQ(row[3], (100 + 101) >> 1);
        EXPECT_EQ(row[4], 20);
        EXPECT_EQ(row[5], 7);
    }
    // Pattern 2 (C2 G / G C0) puts the corner sample in channel 2.
    uint16_t row[9] = {};
    ASSERT_TRUE(demosaicBayerRowSimple(mosaic, 3, 3, 3, 2, row, 0));
    EXPECT_EQ(row[2], 100);
    EXPECT_EQ(row[0], 7);
}

}  // namespace
}  // namespace quarvel
