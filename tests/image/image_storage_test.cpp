#include "image/typed_image.h"
#include "resample_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <new>
#include <stdexcept>
#include <vector>

namespace quarvel {
namespace {

using test::makeImage;
using test::samplesOf;

TEST(TypedImageStorage, ResizeKeepsOrReplacesTheBuffer) {
    auto image = makeImage<int>(4, 2, 1, {1, 2, 3, 4, 5, 6, 7, 8});
    const int* before = image.data;
    image.resize(4, 2, 1);
    EXPECT_EQ(image.data, before);
    EXPECT_EQ(samplesOf(image), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));

    const typed_image<int> other = image;
    image.resize(2, 4, 1);
    EXPECT_NE(image.data, before);
    EXPECT_EQ(image.stride, 2u);
    EXPECT_EQ(samplesOf(other), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));

    image.resize(0, 3, 1);
    EXPECT_NE(image.data, nullptr);
    EXPECT_EQ(image.width, 0u);
}

TEST(TypedImageStorage, ResizeFailuresLeaveTheImage) {
    auto image = makeImage<float>(2, 1, 1, {1, 2});
    test::expectThrowMessage<std::runtime_error>([&] { image.resize(2, 2, -1); },
                                                 "Negative channel count");
    EXPECT_THROW(image.resize(size_t(1) << 40, size_t(1) << 40, 1), std::bad_alloc);
    EXPECT_EQ(image.width, 2u);
    EXPECT_EQ(samplesOf(image), (std::vector<float>{1, 2}));
}

TEST(TypedImageStorage, FillAndClearLeavePadding) {
    const auto packed = makeImage<short>(2, 2, 2, {1, 2, 3, 4, 5, 6, 7, 8});
    auto view = test::paddedCopy(packed, 1, short(-9));
    view.fill(short(5));
    EXPECT_EQ(samplesOf(view), std::vector<short>(8, 5));
    EXPECT_EQ(view.data[4], -9);  // padding of the first row
    view.setZero();
    EXPECT_EQ(samplesOf(view), std::vector<short>(8, 0));
    EXPECT_EQ(view.data[5], -9);

    auto f = makeImage<float>(2, 1, 1, {-0.0f, 3.0f});
    f.setZero();
    for (float v : samplesOf(f)) {
        EXPECT_EQ(v, 0.0f);
        EXPECT_FALSE(std::signbit(v));
    }
    auto h = makeImage<half>(1, 1, 1, {half(0)});
    half pattern;
    pattern.setBits(0x7e01);
    h.fill(pattern);
    EXPECT_EQ(h.data[0].bits(), 0x7e01);
}

TEST(TypedImageStorage, AnyImageSetZeroClearsInPlace) {
    any_image image = any_image::fromTypedImage(makeImage<double>(2, 1, 1, {1.5, -2.5}));
    const any_image shared = image;
    image.setZero();
    EXPECT_EQ(samplesOf<double>(shared), (std::vector<double>{0.0, 0.0}));
    any_image().setZero();
    test::expectThrowMessage<std::runtime_error>([] { test::imageOfType(0).setZero(); },
                                                 "Unsupported data type: undefined");
}

}  // namespace
}  // namespace quarvel
