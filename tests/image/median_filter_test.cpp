#include "image/median_filter.h"

#include "core/parallel.h"
#include "resample_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <new>
#include <random>
#include <stdexcept>
#include <vector>

namespace quarvel {
namespace {

using test::makeImage;
using test::samplesOf;

// Direct median: gather the clipped window in row order, drop the last sample of an even count,
// sort and take the middle.
template <class T>
std::vector<T> medianReference(const std::vector<T>& in, int w, int h, int k) {
    const int r = (k - 1) / 2;
    std::vector<T> out(in.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::vector<T> window;
            for (int yy = y - r; yy <= y + r; ++yy)
                for (int xx = x - r; xx <= x + r; ++xx)
                    if (yy >= 0 && yy < h && xx >= 0 && xx < w) window.push_back(in[yy * w + xx]);
            if (window.size() % 2 == 0) window.pop_back();
            std::sort(window.begin(), window.end(), [](T a, T b) { return a < b; });
            out[y * w + x] = window[window.size() / 2];
        }
    return out;
}

TEST(MedianFilter, WorkedExamples) {
    EXPECT_EQ(samplesOf(medianFilterImage(makeImage<unsigned char>(2, 1, 1, {10, 20}), 3, false)),
              (std::vector<unsigned char>{10, 10}));
    EXPECT_EQ(
        samplesOf(medianFilterImage(makeImage<unsigned char>(4, 1, 1, {1, 2, 3, 4}), 3, false)),
        (std::vector<unsigned char>{1, 2, 3, 3}));
    std::vector<unsigned char> spike(9, 0);
    spike[4] = 255;
    EXPECT_EQ(samplesOf(medianFilterImage(makeImage<unsigned char>(3, 3, 1, spike), 3, true)),
              std::vector<unsigned char>(9, 0));
    EXPECT_EQ(
        samplesOf(medianFilterImage(makeImage<signed char>(3, 1, 1, {-5, 3, -1}), 3, false))[1],
        -1);
    EXPECT_EQ(samplesOf(medianFilterImage(
                  makeImage<unsigned short>(3, 1, 1, {65535, 1, 2}), 3, false))[1],
              2);
    // Ordered by value, not by bit pattern: -2.0 sorts below 0.5.
    const auto f16 = makeImage<half>(3, 1, 1, {half(1.0f), half(-2.0f), half(0.5f)});
    EXPECT_EQ(float(samplesOf(medianFilterImage(f16, 3, false))[1]), 0.5f);
}

TEST(MedianFilter, KernelOneCopiesTheInput) {
    const auto in = makeImage<float>(3, 2, 1, {1.5f, -2, 3, 8, 0, 7});
    EXPECT_EQ(samplesOf(medianFilterImage(in, 1, true)), samplesOf(in));
}

template <class T>
void checkAgainstReference(unsigned seed, T offset) {
    std::mt19937 rng(seed);
    const int w = 13, h = 11;
    std::vector<T> v(w * h);
    for (T& x : v) x = static_cast<T>(offset + static_cast<T>(rng() % 50));
    const auto in = makeImage<T>(w, h, 1, v);
    const auto padded = test::paddedCopy(in, 2, T(0));
    for (int k : {3, 5, 7, 9}) {
        SCOPED_TRACE(k);
        const auto expected = medianReference(v, w, h, k);
        EXPECT_EQ(samplesOf(medianFilterImage(in, k, true)), expected);
        EXPECT_EQ(samplesOf(medianFilterImage(padded, k, false)), expected);
    }
}

TEST(MedianFilter, MatchesSortedWindowsForSeveralTypes) {
    checkAgainstReference<unsigned char>(1, 0);
    checkAgainstReference<float>(2, -20.0f);
    checkAgainstReference<double>(3, 0.25);
    checkAgainstReference<int>(4, -25);
    // Values that differ only below double precision still order exactly.
    checkAgainstReference<long>(5, (1L << 60) + 1);
    checkAgainstReference<unsigned long>(6, ULONG_MAX - 100);
}

TEST(MedianFilter, ResultDoesNotDependOnThreads) {
    std::mt19937 rng(8);
    std::vector<unsigned short> v(40 * 37);
    for (auto& x : v) x = static_cast<unsigned short>(rng());
    const auto in = any_image::fromTypedImage(makeImage<unsigned short>(40, 37, 1, v));
    const auto serial = samplesOf<unsigned short>(medianFilterImage(in, 5, false));
    ThreadCountScope threads(3);
    EXPECT_EQ(samplesOf<unsigned short>(medianFilterImage(in, 5, true)), serial);
}

TEST(MedianFilter, KeepsTypeAndRoles) {
    auto typed = makeImage<int>(2, 2, 1, {1, 2, 3, 4});
    typed.roles.gray = 0;
    typed.value0 = 5;
    const any_image out = medianFilterImage(any_image::fromTypedImage(typed), 3, false);
    EXPECT_EQ(out.type, kDataTypeInt32);
    EXPECT_EQ(out.roles.gray, 0);
    EXPECT_EQ(out.value0, 0.0);
    EXPECT_EQ(out.stride, 2 * sizeof(int));
}

TEST(MedianFilter, RejectsBadArguments) {
    const any_image gray =
        any_image::fromTypedImage(makeImage<unsigned char>(2, 2, 1, {1, 2, 3, 4}));
    const any_image rgb =
        any_image::fromTypedImage(makeImage<unsigned char>(2, 1, 3, {1, 2, 3, 4, 5, 6}));
    for (int k : {4, 0, -3}) {
        SCOPED_TRACE(k);
        test::expectThrowMessage<std::runtime_error>([&] { medianFilterImage(gray, k, true); },
                                                     "Invalid kernel size");
    }
    test::expectThrowMessage<std::runtime_error>([&] { medianFilterImage(rgb, 4, true); },
                                                 "Unsupported channel count");
    test::expectThrowMessage<std::runtime_error>(
        [] { medianFilterImage(test::imageOfType(0), 3, true); },
        "Unsupported data type: undefined");
    EXPECT_TRUE(medianFilterImage(any_image(), 4, true).empty());
}

TEST(MedianFilter, ScratchThatCannotBeHadIsAnExceptionNotATermination) {
    const auto in = makeImage<double>(2, 2, 1, {1, 2, 3, 4});
    EXPECT_THROW(medianFilterImage(in, INT_MAX, true), std::bad_alloc);
    EXPECT_THROW(medianFilterImage(in, INT_MAX, false), std::bad_alloc);
}

}  // namespace
}  // namespace quarvel
