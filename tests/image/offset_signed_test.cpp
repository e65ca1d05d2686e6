#include "image/ops/offset_signed.h"

#include "image/channel_layout.h"
#include "image_ops_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quarvel {
namespace {

using test::makeImage;
using test::samples;

TEST(OffsetSignedToUnsigned, AddsHalfTheRange) {
    const auto out = offsetSignedToUnsigned(makeImage<short>(3, 1, 1, {-32768, 0, 32767}));
    EXPECT_EQ(samples(out), (std::vector<unsigned short>{0, 32768, 65535}));
    const auto wide = offsetSignedToUnsigned(makeImage<long>(2, 1, 1, {0, -1}));
    EXPECT_EQ(samples(wide), (std::vector<unsigned long>{1UL << 63, (1UL << 63) - 1}));
    // A padded source converts only its pixels; the result is packed.
    typed_image<signed char> padded(4, 2, 1);
    for (size_t i = 0; i < 8; ++i) padded.data[i] = static_cast<signed char>(i * 10 - 40);
    const auto packed = offsetSignedToUnsigned(padded.view(0, 0, 2, 2));
    EXPECT_EQ(packed.stride, 2u);
    EXPECT_EQ(samples(packed), (std::vector<unsigned char>{88, 98, 128, 138}));

    const any_image bytes = any_image::fromTypedImage(makeImage<unsigned char>(1, 1, 1, {5}));
    EXPECT_EQ(offsetSignedToUnsigned(bytes).data, bytes.data);
    any_image empty_int8;
    empty_int8.type = kDataTypeInt8;
    EXPECT_EQ(offsetSignedToUnsigned(empty_int8).type, kDataTypeUndefined);
    EXPECT_EQ(offsetSignedToUnsigned(any_image::fromTypedImage(makeImage<int>(1, 1, 1, {0}))).type,
              kDataTypeUInt32);
}

}  // namespace
}  // namespace quarvel
