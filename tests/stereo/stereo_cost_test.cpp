#include "stereo/stereo_cost.h"

#include "stereo/cost_buffer.h"
#include "stereo/stereo_cost_rows.h"
#include "stereo/stereo_opt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace quarvel {
namespace {

template <class T>
any_image randomImage(int w, int h, int c, unsigned seed, T lo, T hi) {
    typed_image<T> img(w, h, c);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> u(static_cast<int>(lo), static_cast<int>(hi));
    for (std::size_t i = 0; i < static_cast<std::size_t>(w) * h * c; ++i) {
        img.data[i] = static_cast<T>(u(rng));
    }
    return any_image::fromTypedImage(img);
}

// Census cost counted bit by bit from the definition: for every window neighbour and channel,
// whether "neighbour darker than centre" differs between the two images.
template <class T>
int directCensus(const any_image& L, const any_image& R, int ww, int wh, int x, int y, int xr) {
    const T* l = reinterpret_cast<const T*>(L.data);
    const T* r = reinterpret_cast<const T*>(R.data);
    const int w = static_cast<int>(L.width);
    const int h = static_cast<int>(L.height);
    const int c = L.channels;
    auto sample = [&](const T* s, int px, int py, int ch) -> T {
        if (px < 0 || py < 0 || px >= w || py >= h) return T(0);
        return s[(static_cast<std::size_t>(py) * w + px) * c + ch];
    };
    int count = 0;
    for (int j = 0; j < wh; ++j) {
        for (int i = 0; i < ww; ++i) {
            const int dx = i - (ww - 1) / 2;
            const int dy = j - (wh - 1) / 2;
            for (int ch = 0; ch < c; ++ch) {
                const bool bl = sample(l, x + dx, y + dy, ch) < sample(l, x, y, ch);
                const bool br = sample(r, xr + dx, y + dy, ch) < sample(r, xr, y, ch);
                count += bl != br;
            }
        }
    }
    return count;
}

struct CensusCase {
    const char* name;
    int windowWidth;
    int windowHeight;
    int channels;
    int maxCost;
    bool floatSamples;
};

TEST(StereoCostCensus, MatchesDirectBitCountOnSmallImages) {
    const CensusCase cases[] = {
        {"1x1", 1, 1, 1, 255, false},
        {"5x5 gray", 5, 5, 1, 255, false},
        {"7x7 gray", 7, 7, 1, 255, false},
        {"9x7 colour", 9, 7, 3, 255, false},
        {"5x5 colour", 5, 5, 3, 255, false},
        {"7x7 clamp 20", 7, 7, 1, 20, false},
        {"5x3 float", 5, 3, 1, 255, true},
    };
    const int w = 23, h = 13;
    for (const CensusCase& c : cases) {
        SCOPED_TRACE(c.name);
        any_image L, R;
        if (c.floatSamples) {
            L = randomImage<float>(w, h, c.channels, 1, 0.0f, 5.0f);
            R = randomImage<float>(w, h, c.channels, 2, 0.0f, 5.0f);
        } else {
            L = randomImage<unsigned char>(w, h, c.channels, 1, 0, 9);
            R = randomImage<unsigned char>(w, h, c.channels, 2, 0, 9);
        }
        StereoCostCensus census(c.windowWidth, c.windowHeight, c.maxCost);
        ASSERT_TRUE(census.prepare(L, R, nullptr, w, h, c.channels));
        const int minD = -3, count = 16, x0 = 2, y0 = 1, bw = 19, bh = 11;
        std::vector<unsigned short> costs(static_cast<std::size_t>(bw) * bh * count);
        ASSERT_TRUE(
            census.compute(x0, y0, static_cast<std::size_t>(minD), bw, bh, count, costs.data()));
        int checked = 0;
        for (int row = 0; row < bh; ++row) {
            for (int col = 0; col < bw; ++col) {
                for (int k = 0; k < count; ++k) {
                    const int x = x0 + col, y = y0 + row, xr = x - (minD + k);
                    int expected = c.maxCost;
                    if (xr >= 0 && xr < w) {
                        expected = std::min(
                            c.maxCost,
                            c.floatSamples
                                ? directCensus<float>(L, R, c.windowWidth, c.windowHeight, x, y, xr)
                                : directCensus<unsigned char>(
                                      L, R, c.windowWidth, c.windowHeight, x, y, xr));
                    }
                    ASSERT_EQ(costs[(static_cast<std::size_t>(row) * bw + col) * count + k],
                              expected)
                        << "x " << x << " y " << y << " d " << minD + k;
                    ++checked;
                }
            }
        }
        EXPECT_EQ(checked, bw * bh * count);
    }
}

TEST(StereoCostCensus, CodeLayoutFollowsWindowAndChannels) {
    struct Case {
        int ww, wh, channels, words;
    } cases[] = {{5, 5, 1, 1}, {7, 7, 1, 2}, {5, 5, 3, 3}};
    for (const Case& c : cases) {
        StereoCostCensus census(c.ww, c.wh, 255);
        const any_image img = randomImage<unsigned char>(9, 9, c.channels, 3, 0, 255);
        ASSERT_TRUE(census.prepare(img, img, nullptr, 9, 9, c.channels));
        EXPECT_EQ(census.wordsPerPixel(), c.words);
    }
    // A constant image of 7: at the top-left corner exactly the neighbours outside the image
    // (first two rows and first two columns of the 5 x 5 window) give 1-bits.
    typed_image<unsigned char> seven(6, 6, 1);
    seven.fill(7);
    const any_image s = any_image::fromTypedImage(seven);
    StereoCostCensus census(5, 5, 255);
    ASSERT_TRUE(census.prepare(s, s, nullptr, 6, 6, 1));
    std::uint32_t expected = 0;
    for (int j = 0; j < 5; ++j) {
        for (int i = 0; i < 5; ++i) expected = (expected << 1) | ((i < 2 || j < 2) ? 1u : 0u);
    }
    EXPECT_EQ(census.codes(false)[0], expected);
    EXPECT_EQ(census.codes(false)[3 * 6 + 3], 0u);
}

TEST(StereoCostCensus, HardwareAndTableCountsAgreeAndBufferMatchesBlock) {
    const any_image L = randomImage<unsigned char>(31, 9, 1, 4, 0, 255);
    const any_image R = randomImage<unsigned char>(31, 9, 1, 5, 0, 255);
    StereoCostCensus census(7, 7, 40);
    ASSERT_TRUE(census.prepare(L, R, nullptr, 31, 9, 1));
    std::vector<unsigned short> a(31 * 9 * 16), b(a.size());
    census.hardwareCount = 1;
    census.compute(0, 0, 0, 31, 9, 16, a.data());
    census.hardwareCount = 0;
    census.compute(0, 0, 0, 31, 9, 16, b.data());
    EXPECT_EQ(a, b);
    // Column 0 with minDisparity 0 has only disparity 0 inside the right image.
    EXPECT_TRUE(
        std::all_of(a.begin() + 1, a.begin() + 16, [](unsigned short v) { return v == 40; }));

    CostBuffer buffer;
    std::vector<std::int16_t> mins(31 * 9, 0);
    std::vector<std::uint16_t> counts(31 * 9, 16);
    buffer.setRanges(0, 0, 31, 9, mins.data(), counts.data());
    ASSERT_TRUE(census.computeBuffer(buffer));
    EXPECT_TRUE(std::equal(a.begin(), a.end(), buffer.costs.begin()));

    // A misaligned run fails its row only; the error is raised after all rows are filled.
    counts[5] = 4;
    buffer.setRanges(0, 0, 31, 9, mins.data(), counts.data());
    EXPECT_THROW(census.computeBuffer(buffer), std::runtime_error);
}

TEST(StereoCostCensus, RefusesUnsupportedSampleTypes) {
    const any_image img = randomImage<signed char>(4, 4, 1, 1, 0, 9);
    StereoCostCensus census(3, 3, 255);
    try {
        census.prepare(img, img, nullptr, 4, 4, 1);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unsupported data type: int8");
    }
}

TEST(StereoCostRows, PixelCostsFollowTheirDefinitions) {
    typed_image<unsigned char> l(4, 1, 1), r(4, 1, 1);
    const unsigned char lv[4] = {10, 20, 30, 40}, rv[4] = {0, 25, 33, 90};
    std::copy(lv, lv + 4, l.data);
    std::copy(rv, rv + 4, r.data);
    const any_image L = any_image::fromTypedImage(l), R = any_image::fromTypedImage(r);

    StereoCostAD ad(255);
    ASSERT_TRUE(ad.prepareImages(L, R, nullptr, 4, 1, 1));
    ad.setDisparityRange(2, 2, 1);
    std::vector<unsigned short> c(8);
    ASSERT_TRUE(ad.computeRows(0, 0, 4, 1, c.data()));
    // Column 0 with d = 2 compares with the right image's column 0 (clamped): |10 - 0|.
    EXPECT_EQ(c[0], 10);
    EXPECT_EQ(c[3 * 2 + 0], std::abs(40 - 25));

    StereoCostSD sd(100);
    ASSERT_TRUE(sd.prepareImages(L, R, nullptr, 4, 1, 1));
    sd.setDisparityRange(0, 1, 1);
    ASSERT_TRUE(sd.computeRows(0, 0, 4, 1, c.data()));
    EXPECT_EQ(c[0], 100);  // 10 squared clamped
    EXPECT_EQ(c[1], 25);

    StereoCostRank rank(5, 5, 255);
    EXPECT_FALSE(rank.setDisparityRange(0, 8, 2));
    StereoCostMI mi(255);
    EXPECT_FALSE(mi.setDisparityRange(0, 8, 2));
    typed_image<unsigned char> two(4, 1, 2);
    two.fill(1);
    EXPECT_FALSE(mi.prepareImages(
        any_image::fromTypedImage(two), any_image::fromTypedImage(two), nullptr, 4, 1, 2));
}

TEST(StereoCostRank, BorderRanksAreZeroAndMaximumHasFullRank) {
    typed_image<unsigned char> img(9, 9, 1);
    img.fill(5);
    img.data[4 * 9 + 4] = 200;
    const any_image a = any_image::fromTypedImage(img);
    StereoCostRank rank(5, 5, 255);
    ASSERT_TRUE(rank.prepareImages(a, a, nullptr, 9, 9, 1));
    EXPECT_EQ(rank.leftRanks[4 * 9 + 4], 24);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(rank.leftRanks[i], 0);
        EXPECT_EQ(rank.leftRanks[i * 9 + 1], 0);
    }
}

TEST(StereoCostMI, LearnsLowCostsForPairsThePriorSees) {
    // Right = 255 - left: mutual information finds the inverted mapping cheap.
    const int w = 64, h = 32;
    const any_image L = randomImage<unsigned char>(w, h, 1, 9, 0, 255);
    typed_image<unsigned char> r(w, h, 1);
    for (int i = 0; i < w * h; ++i) r.data[i] = static_cast<unsigned char>(255 - L.data[i]);
    const any_image R = any_image::fromTypedImage(r);
    std::vector<float> prior(w * h, 0.0f);
    StereoCostMI mi(255);
    ASSERT_TRUE(mi.prepareImages(L, R, prior.data(), w, h, 1));
    mi.setDisparityRange(0, 1, 1);
    EXPECT_LT(mi.table[100 * 256 + 155], mi.table[100 * 256 + 100]);
    std::vector<unsigned short> c(w);
    ASSERT_TRUE(mi.computeRows(0, 0, w, 1, c.data()));
    EXPECT_EQ(c[0], mi.table[L.data[0] * 256u + r.data[0]]);
    // Without a prior nothing can be learnt.
    EXPECT_FALSE(mi.prepareImages(L, R, nullptr, w, h, 1));
}

}  // namespace
}  // namespace quarvel
