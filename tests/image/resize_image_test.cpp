#include "image/resize_image.h"

#include "core/parallel.h"
#include "resample_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace quarvel {
namespace {

using test::makeImage;
using test::samplesOf;

// Exact area average in double: each input pixel weighted by the part of the output footprint
// [x sx, (x + 1) sx) x [y sy, (y + 1) sy) it covers.
std::vector<double> areaReference(
    const std::vector<float>& in, size_t win, size_t hin, int ch, size_t w, size_t h) {
    const double sx = double(win) / double(w), sy = double(hin) / double(h);
    auto overlap = [](double a0, double a1, double b0, double b1) {
        return std::max(0.0, std::min(a1, b1) - std::max(a0, b0));
    };
    std::vector<double> out(w * h * ch, 0.0);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x)
            for (size_t j = 0; j < hin; ++j)
                for (size_t i = 0; i < win; ++i) {
                    const double a = overlap(x * sx, (x + 1) * sx, double(i), i + 1.0) *
                                     overlap(y * sy, (y + 1) * sy, double(j), j + 1.0);
                    for (int c = 0; c < ch; ++c)
                        out[(y * w + x) * ch + c] += a * in[(j * win + i) * ch + c];
                }
    for (double& v : out) v /= sx * sy;
    return out;
}

// Linear blend along one axis: an output pixel that straddles the boundary after input pixel i
// takes its right neighbour with the weight of the part beyond the boundary, in output pixels.
void linearAxis(size_t n_in, size_t n_out, size_t o, size_t& i, size_t& i2, double& w) {
    i = std::min(size_t(std::floor(double(o) * n_in / n_out)), n_in - 1);
    w = std::max(0.0, double(o + 1) - double(i + 1) * n_out / n_in);
    w -= std::floor(w);
    i2 = std::min(i + 1, n_in - 1);
    if (i2 == i) w = 0.0;
}

std::vector<double> linearReference(
    const std::vector<float>& in, size_t win, size_t hin, int ch, size_t w, size_t h) {
    std::vector<double> out(w * h * ch);
    for (size_t y = 0; y < h; ++y) {
        size_t j, j2;
        double v;
        linearAxis(hin, h, y, j, j2, v);
        for (size_t x = 0; x < w; ++x) {
            size_t i, i2;
            double u;
            linearAxis(win, w, x, i, i2, u);
            for (int c = 0; c < ch; ++c) {
                auto at = [&](size_t xx, size_t yy) {
                    return double(in[(yy * win + xx) * ch + c]);
                };
                const double top = at(i, j) + (at(i2, j) - at(i, j)) * u;
                const double bottom = at(i, j2) + (at(i2, j2) - at(i, j2)) * u;
                out[(y * w + x) * ch + c] = top + (bottom - top) * v;
            }
        }
    }
    return out;
}

std::vector<float> randomSamples(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-50.0f, 200.0f);
    std::vector<float> v(n);
    for (float& x : v) x = dist(rng);
    return v;
}

TEST(ResizeImage, WorkedExamplesOfOneRow) {
    struct Case {
        const char* name;
        std::vector<unsigned char> in;
        size_t width;
        std::vector<unsigned char> expected;
    };
    const Case cases[] = {
        {"whole blocks truncate", {10, 21, 30, 41}, 2, {15, 35}},
        {"area reduction by 1.5", {30, 60, 90}, 2, {40, 80}},
        {"area reduction by 2.5", {10, 20, 30, 40, 50}, 2, {18, 42}},
        {"whole enlargement replicates", {10, 20}, 4, {10, 10, 20, 20}},
        {"fractional enlargement by 1.5", {10, 21}, 3, {10, 15, 21}},
        {"fractional enlargement by 5/3", {0, 100, 200}, 5, {0, 33, 100, 166, 200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto in = makeImage<unsigned char>(c.in.size(), 1, 1, c.in);
        EXPECT_EQ(samplesOf(resizeImage(in, c.width, 1, false)), c.expected);
    }
}

TEST(ResizeImage, SignedDifferencesAndTruncationTowardZero) {
    const auto s8 = makeImage<signed char>(2, 1, 1, {-10, -5});
    EXPECT_EQ(samplesOf(resizeImage(s8, 3, 1, false)), (std::vector<signed char>{-10, -7, -5}));
    const auto u32 = makeImage<unsigned int>(2, 1, 1, {10, 5});
    EXPECT_EQ(samplesOf(resizeImage(u32, 3, 1, false)), (std::vector<unsigned int>{10, 7, 5}));
}

TEST(ResizeImage, NarrowerAndTallerInterpolatesBothWays) {
    const auto in = makeImage<unsigned char>(4, 1, 1, {10, 20, 30, 40});
    const auto out = resizeImage(in, 2, 3, false);
    EXPECT_EQ(samplesOf(out), (std::vector<unsigned char>{15, 35, 15, 35, 15, 35}));
}

TEST(ResizeImage, AreaReductionMatchesExactAreaAverage) {
    struct Case {
        size_t win, hin, w, h;
        int ch;
    };
    const Case cases[] = {{7, 5, 3, 2, 3}, {10, 9, 4, 4, 1}, {13, 11, 5, 11, 2}, {9, 6, 9, 4, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.win) + "x" + std::to_string(c.hin) + " to " +
                     std::to_string(c.w) + "x" + std::to_string(c.h));
        const auto samples = randomSamples(c.win * c.hin * c.ch, 11);
        const auto in = makeImage<float>(c.win, c.hin, c.ch, samples);
        const auto out = samplesOf(resizeImage(in, c.w, c.h, false));
        const auto ref = areaReference(samples, c.win, c.hin, c.ch, c.w, c.h);
        ASSERT_EQ(out.size(), ref.size());
        for (size_t i = 0; i < ref.size(); ++i) EXPECT_NEAR(out[i], ref[i], 1e-3) << i;
    }
}

TEST(ResizeImage, AreaReductionWritesEveryRowOfATallImage) {
    // With 100003 rows reduced to 100000, single-precision rounding of the row scale lets the last
    // input row close the last two output rows at once; both must still get the mean.
    const size_t hin = 100003, h = 100000;
    const auto in = makeImage<unsigned char>(2, hin, 1, std::vector<unsigned char>(2 * hin, 100));
    const auto out = samplesOf(resizeImage(in, 2, h, false));
    ASSERT_EQ(out.size(), 2 * h);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_GE(out[i], 99) << "row " << i / 2;
    for (size_t i = 0; i < out.size(); ++i) ASSERT_LE(out[i], 100) << "row " << i / 2;
}

TEST(ResizeImage, EnlargementMatchesLinearAreaReference) {
    struct Case {
        size_t win, hin, w, h;
        int ch;
    };
    const Case cases[] = {{3, 2, 7, 5, 1}, {4, 3, 10, 3, 3}, {5, 4, 3, 9, 2}, {2, 2, 6, 4, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.win) + "x" + std::to_string(c.hin) + " to " +
                     std::to_string(c.w) + "x" + std::to_string(c.h));
        const auto samples = randomSamples(c.win * c.hin * c.ch, 5);
        const auto in = makeImage<float>(c.win, c.hin, c.ch, samples);
        const auto out = samplesOf(resizeImage(in, c.w, c.h, false));
        const auto ref = linearReference(samples, c.win, c.hin, c.ch, c.w, c.h);
        ASSERT_EQ(out.size(), ref.size());
        for (size_t i = 0; i < ref.size(); ++i) EXPECT_NEAR(out[i], ref[i], 1e-3) << i;
    }
}

TEST(ResizeImage, PaddedRowsReadLikePackedOnes) {
    const auto samples = randomSamples(9 * 7 * 2, 3);
    const auto packed = makeImage<float>(9, 7, 2, samples);
    const auto padded = test::paddedCopy(packed, 3, std::numeric_limits<float>::quiet_NaN());
    for (auto size : {std::pair<size_t, size_t>{4, 3}, {3, 7}, {13, 10}, {9, 7}}) {
        const auto a = resizeImage(packed, size.first, size.second, false);
        const auto b = resizeImage(padded, size.first, size.second, false);
        EXPECT_EQ(samplesOf(a), samplesOf(b));
        EXPECT_EQ(b.stride, size.first * 2);
    }
}

TEST(ResizeImage, DownscaleAveragesWholeBlocksOnly) {
    std::vector<unsigned short> v(25);
    for (size_t i = 0; i < 25; ++i) v[i] = static_cast<unsigned short>(i * i);
    const auto in = any_image::fromTypedImage(makeImage<unsigned short>(5, 5, 1, v));
    // Means of the top-left 2 x 2 blocks; the last row and column are never read.
    auto mean = [&](size_t x, size_t y) {
        const size_t a = y * 10 + x * 2;
        return static_cast<unsigned short>((v[a] + v[a + 1] + v[a + 5] + v[a + 6]) / 4.0f);
    };
    const std::vector<unsigned short> expected = {mean(0, 0), mean(1, 0), mean(0, 1), mean(1, 1)};
    EXPECT_EQ(samplesOf<unsigned short>(downscaleImage(in, 2, false)), expected);
    EXPECT_EQ(samplesOf<unsigned short>(downscaleImage(in, 2, true)), expected);
    EXPECT_EQ(samplesOf<unsigned short>(resizeImageByBlocks(in, 2, 2)), expected);
    // Without the flag a non-whole ratio averages over the whole image instead.
    const auto area = samplesOf<unsigned short>(resizeImage(in, 2, 2, false));
    EXPECT_NE(area, expected);
    std::vector<float> as_float(v.begin(), v.end());
    const auto ref = areaReference(as_float, 5, 5, 1, 2, 2);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(area[i], static_cast<unsigned short>(ref[i] + 1e-3));
}

TEST(ResizeImage, ParallelBlockAverageEqualsSerialForEveryType) {
    ThreadCountScope threads(4);
    std::mt19937 rng(9);
    const size_t w = 24, h = 18;
    for (int type = 1; type <= 11; ++type) {
        SCOPED_TRACE(dataTypeName(type));
        any_image in;
        in.allocate(w, h, 3, type);
        dispatchDataType(type, [&](auto t) {
            using T = decltype(t);
            auto typed = typed_image<T>::fromAnyImage(in);
            for (size_t y = 0; y < h; ++y)
                for (size_t i = 0; i < w * 3; ++i) typed.row(y)[i] = T(float(rng() % 100));
        });
        for (int f : {2, 3, 6}) {
            const any_image serial = downscaleImage(in, f, false);
            const any_image parallel = downscaleImage(in, f, true);
            ASSERT_EQ(serial.width, w / f);
            ASSERT_EQ(parallel.height, h / f);
            EXPECT_EQ(0, std::memcmp(serial.data, parallel.data, serial.stride * serial.height));
        }
    }
}

TEST(ResizeImage, BlockMeansMatchDirectMeansForEveryType) {
    ThreadCountScope threads(2);  // many tiny parallel calls: a small team keeps the test quick
    std::mt19937 rng(17);
    const size_t w = 12, h = 8;
    for (int type = 1; type <= 11; ++type) {
        for (int channels : {1, 3, 2}) {
            any_image in;
            in.allocate(w, h, channels, type);
            dispatchDataType(type, [&](auto t) {
                using T = decltype(t);
                auto typed = typed_image<T>::fromAnyImage(in);
                const bool is_signed = std::numeric_limits<T>::is_signed || type == 5;
                for (size_t y = 0; y < h; ++y)
                    for (size_t i = 0; i < w * channels; ++i) {
                        const int v = int(rng() % 120) - (is_signed ? 60 : 0);
                        typed.row(y)[i] = T(float(v));
                    }
                for (int f : {2, 3, 4}) {
                    for (bool flag : {false, true}) {
                        SCOPED_TRACE(dataTypeName(type) + " channels " + std::to_string(channels) +
                                     " factor " + std::to_string(f) + (flag ? " parallel" : ""));
                        const auto out = samplesOf<T>(downscaleImage(in, f, flag));
                        const size_t ow = w / f, oh = h / f;
                        ASSERT_EQ(out.size(), ow * oh * channels);
                        for (size_t y = 0; y < oh; ++y)
                            for (size_t x = 0; x < ow; ++x)
                                for (int c = 0; c < channels; ++c) {
                                    double sum = 0;
                                    for (int j = 0; j < f; ++j)
                                        for (int k = 0; k < f; ++k)
                                            sum += double(
                                                typed.row(y * f + j)[(x * f + k) * channels + c]);
                                    const double mean = sum / (f * f);
                                    const double got = double(out[(y * ow + x) * channels + c]);
                                    if (std::is_integral_v<T>) {
                                        ASSERT_EQ(got, std::trunc(mean));
                                    } else {
                                        ASSERT_NEAR(got, mean, 0.05);
                                    }
                                }
                    }
                }
            });
        }
    }
}

TEST(ResizeImage, SameSizePassesSamplesThroughSinglePrecision) {
    const auto u8 = makeImage<unsigned char>(3, 1, 1, {0, 128, 255});
    EXPECT_EQ(samplesOf(resizeImage(u8, 3, 1, false)), samplesOf(u8));
    const auto f16 = makeImage<half>(2, 1, 1, {half(1.5f), half(-0.0f)});
    const auto r16 = samplesOf(resizeImage(f16, 2, 1, false));
    EXPECT_EQ(float(r16[0]), 1.5f);
    EXPECT_FALSE(std::signbit(float(r16[1])));  // -0 sums to +0
    const auto f64 = makeImage<double>(1, 1, 1, {0.1});
    EXPECT_EQ(samplesOf(resizeImage(f64, 1, 1, false))[0], double(0.1f));
    const auto i64 = makeImage<long>(1, 1, 1, {(1L << 40) + 1});
    EXPECT_EQ(samplesOf(resizeImage(i64, 1, 1, false))[0], 1L << 40);
    // Rounded up past the largest value on the way in, the sample is limited on the way out.
    const auto i32 = makeImage<int>(2, 1, 1, {2147483647, -2147483647 - 1});
    EXPECT_EQ(samplesOf(resizeImage(i32, 2, 1, false)),
              (std::vector<int>{2147483647, -2147483647 - 1}));
}

TEST(ResizeImage, EmptyInputsAndFactorsGiveEmptyImages) {
    const any_image in = any_image::fromTypedImage(
        makeImage<unsigned char>(4, 3, 1, std::vector<unsigned char>(12, 7)));
    EXPECT_TRUE(resizeImage(any_image(), 3, 3, false).empty());
    EXPECT_TRUE(resizeImage(in, 0, 3, false).empty());
    EXPECT_TRUE(resizeImage(in, 3, 0, true).empty());
    for (int f : {0, -1, 4, 5}) {
        SCOPED_TRACE(f);
        const any_image out = downscaleImage(in, f, false);
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(out.type, kDataTypeUndefined);
    }
    any_image no_samples;
    no_samples.allocate(0, 3, 1, kDataTypeUInt8);  // a buffer, but no samples
    ASSERT_NE(no_samples.data, nullptr);
    EXPECT_TRUE(resizeImage(no_samples, 4, 4, false).empty());
    EXPECT_TRUE(resizeImage(no_samples, 4, 4, true).empty());
    const any_image column = downscaleImage(in, 3, false);
    EXPECT_EQ(column.width, 1u);
    EXPECT_EQ(column.height, 1u);
    EXPECT_EQ(samplesOf<unsigned char>(column), std::vector<unsigned char>{7});
}

TEST(ResizeImage, KeepsTypeChannelsAndRoles) {
    auto typed = makeImage<float>(4, 4, 4, std::vector<float>(64, 1.0f));
    typed.setChannelLayout(ChannelLayout(ChannelLayout::BGRA));
    const any_image in = any_image::fromTypedImage(typed);
    for (auto size : {std::pair<size_t, size_t>{2, 2}, {3, 3}, {9, 5}}) {
        const any_image out = resizeImage(in, size.first, size.second, false);
        EXPECT_EQ(out.type, kDataTypeFloat32);
        EXPECT_EQ(out.channels, 4);
        EXPECT_EQ(out.roles, in.roles);
        EXPECT_NE(out.data, in.data);
        for (float v : samplesOf<float>(out)) EXPECT_FLOAT_EQ(v, 1.0f);
    }
}

TEST(ResizeImage, UnsupportedDataTypesThrow) {
    test::expectThrowMessage<std::runtime_error>(
        [] { resizeImage(test::imageOfType(0), 1, 1, false); }, "Unsupported data type: undefined");
    test::expectThrowMessage<std::runtime_error>(
        [] { downscaleImage(test::imageOfType(12), 1, false); },
        "Unsupported data type: unknown (12)");
}

TEST(WarpImageAffine, ShiftsAndLeavesOutsidePixels) {
    std::vector<unsigned char> v(6 * 4);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<unsigned char>(i * 10);
    const auto src = makeImage<unsigned char>(6, 4, 1, v);
    auto dst = makeImage<unsigned char>(6, 4, 1, std::vector<unsigned char>(24, 1));
    const double shift[6] = {1, 0, 1, 0, 1, 0};  // destination (c, r) reads source (c + 1, r)
    warpImageAffine(&dst, &src, shift);
    EXPECT_EQ(dst.row(0)[0], 10);
    EXPECT_EQ(dst.row(2)[3], v[2 * 6 + 4]);
    EXPECT_EQ(dst.row(1)[5], 1);  // source column 6 is outside

    auto three = makeImage<unsigned char>(6, 4, 3, std::vector<unsigned char>(72, 5));
    warpImageAffine(&three, &src, shift);
    EXPECT_EQ(samplesOf(three), std::vector<unsigned char>(72, 5));
    warpImageAffine(nullptr, &src, shift);
}

}  // namespace
}  // namespace quarvel
