#include "image/image_conversion.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace quarvel {
namespace {

any_image makeRgb8(size_t width, size_t height) {
    typed_image<unsigned char> image(width, height, ChannelLayout(ChannelLayout::RGB));
    for (size_t y = 0; y < height; ++y) {
        for (size_t x = 0; x < width; ++x) {
            for (int c = 0; c < 3; ++c) {
                image.pixel(x, y)[c] = static_cast<unsigned char>((x * 7 + y * 13 + c * 50) & 255);
            }
        }
    }
    return any_image::fromTypedImage(image);
}

TEST(ImageConversion, EmptySourceGivesEmptyImageForAnyCode) {
    for (int code : {0, 2, 12, -1}) {
        const any_image result = convertImageScaled(any_image(), ChannelLayout(), code);
        EXPECT_EQ(result.type, kDataTypeUndefined);
        EXPECT_EQ(result.data, nullptr);
    }
}

TEST(ImageConversion, SameTypeAndLayoutSharesPixels) {
    any_image source = makeRgb8(4, 3);
    source.value0 = 3.0;
    source.value1 = -1.0;
    any_image wide = source;
    wide.stride = 20;  // longer rows than packed
    wide.width = 4;
    const any_image shared = convertImage(wide, ChannelLayout(ChannelLayout::RGB), kDataTypeUInt8);
    EXPECT_EQ(shared.data, source.data);
    EXPECT_EQ(shared.stride, 20u);
    EXPECT_EQ(shared.value0, 3.0);
    EXPECT_EQ(shared.value1, -1.0);
    shared.data[0] = 201;
    EXPECT_EQ(source.data[0], 201);
}

TEST(ImageConversion, AddingAlphaAllocatesAPackedImage) {
    any_image source = makeRgb8(5, 2);
    source.value0 = 3.0;
    const any_image rgba =
        convertImageScaled(source, ChannelLayout(ChannelLayout::RGBA), kDataTypeUInt8, false);
    EXPECT_NE(rgba.data, source.data);
    EXPECT_EQ(rgba.stride, 20u);
    EXPECT_EQ(rgba.channels, 4);
    EXPECT_EQ(rgba.value0, 0.0);
    EXPECT_EQ(rgba.roles, ChannelLayout(ChannelLayout::RGBA).roles);
    for (size_t y = 0; y < 2; ++y) {
        for (size_t x = 0; x < 5; ++x) {
            for (int c = 0; c < 3; ++c) {
                EXPECT_EQ(rgba.row(y)[x * 4 + c], source.row(y)[x * 3 + c]);
            }
            EXPECT_EQ(rgba.row(y)[x * 4 + 3], 255);
        }
    }
}

TEST(ImageConversion, ALayoutWithASourceSlotAlwaysConverts) {
    any_image source;
    source.allocate(3, 3, 3, kDataTypeUInt16);
    source.setChannelLayout(ChannelLayout(ChannelLayout::RGB));
    ChannelLayout selected(ChannelLayout::RGB);
    selected.sources.gray = 2;
    const any_image first = convertImage(source, selected, kDataTypeUInt16);
    EXPECT_NE(first.data, source.data);
    const any_image second = convertImage(first, selected, kDataTypeUInt16);
    EXPECT_NE(second.data, first.data);
    const any_image other =
        convertImage(source, ChannelLayout(ChannelLayout::BGR), kDataTypeUInt16);
    EXPECT_NE(other.data, source.data);
}

TEST(ImageConversion, RoleOutsideTheTargetCountBecomesUnset) {
    ChannelLayout target(ChannelLayout::RGB);
    target.roles.depth = 3;
    const any_image result = convertImage(makeRgb8(2, 2), target, kDataTypeFloat32);
    EXPECT_EQ(result.roles.depth, -1);
    EXPECT_EQ(result.roles.blue, 2);
}

TEST(ImageConversion, ParallelAndSerialResultsAgreeAndRoundTrip) {
    const any_image source = makeRgb8(37, 29);
    const any_image parallel =
        convertImageScaled(source, ChannelLayout(ChannelLayout::RGB), kDataTypeFloat32, true);
    const any_image serial =
        convertImageScaled(source, ChannelLayout(ChannelLayout::RGB), kDataTypeFloat32, false);
    ASSERT_EQ(parallel.type, kDataTypeFloat32);
    ASSERT_EQ(parallel.stride, 37u * 3 * 4);
    for (size_t y = 0; y < 29; ++y) {
        const float* p = reinterpret_cast<const float*>(parallel.row(y));
        const float* s = reinterpret_cast<const float*>(serial.row(y));
        for (size_t i = 0; i < 37 * 3; ++i) {
            ASSERT_EQ(p[i], s[i]);
            ASSERT_EQ(p[i], static_cast<float>(source.row(y)[i] / 255.0));
        }
    }
    // 8-bit to float and back: the product truncates, so it is exact only up to the rounding
    // of value / 255 to float; check that every sample comes back within one unit.
    const any_image back =
        convertImageScaled(parallel, ChannelLayout(ChannelLayout::RGB), kDataTypeUInt8, true);
    for (size_t y = 0; y < 29; ++y) {
        for (size_t i = 0; i < 37 * 3; ++i) {
            EXPECT_LE(source.row(y)[i] - back.row(y)[i], 1);
            EXPECT_GE(source.row(y)[i] - back.row(y)[i], 0);
        }
    }
}

TEST(ImageConversion, ZeroSizedSourcesKeepTheRequestedType) {
    any_image rows_only;
    rows_only.allocate(0, 4, 3, kDataTypeUInt8);
    const any_image result =
        convertImage(rows_only, ChannelLayout(ChannelLayout::Gray), kDataTypeFloat64);
    EXPECT_EQ(result.type, kDataTypeFloat64);
    EXPECT_EQ(result.channels, 1);
    EXPECT_EQ(result.height, 4u);
    const any_image none = convertImage(rows_only, ChannelLayout(), kDataTypeFloat64);
    EXPECT_NE(none.data, nullptr);  // width 0 but height 4: a buffer of 0 bytes
    any_image nothing;
    nothing.allocate(0, 0, 1, kDataTypeUInt8);
    const any_image empty = convertImage(nothing, ChannelLayout(), kDataTypeFloat64);
    EXPECT_EQ(empty.type, kDataTypeUndefined);
}

TEST(ImageConversion, UnsupportedCodesAndBadLayouts) {
    const any_image source = makeRgb8(2, 2);
    struct Case {
        int code;
        const char* message;
    };
    for (const Case& c : {Case{0, "Unsupported data type: undefined"},
                          Case{12, "Unsupported data type: unknown (12)"},
                          Case{-1, "Unsupported data type: unknown (-1)"}}) {
        SCOPED_TRACE(c.code);
        try {
            convertImage(source, ChannelLayout(ChannelLayout::RGB), c.code);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    any_image bad_source = source;
    bad_source.type = 14;
    EXPECT_THROW(convertImage(bad_source, ChannelLayout(), kDataTypeUInt8), std::runtime_error);
    ChannelLayout negative;
    negative.count = -2;
    EXPECT_THROW(convertImage(source, negative, kDataTypeUInt8), std::runtime_error);
}

}  // namespace
}  // namespace quarvel
