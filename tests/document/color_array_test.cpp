#include "document/mesh/color_array.h"

#include "core/exceptions.h"
#include "image/data_type.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace quarvel {
namespace {

ColorArray makeArray(int type, int channels, uint64_t n) {
    ChannelLayout layout(ChannelLayout::RGB);
    if (channels != 3) {
        layout = ChannelLayout();
        layout.count = channels;
        layout.roles.red = channels > 0 ? 0 : -1;
        layout.roles.green = channels > 1 ? 1 : -1;
    }
    ColorArray colors;
    colors.resize(n, layout, type);
    return colors;
}

TEST(ColorArray, DefaultIsEmptyUint8Rgb) {
    ColorArray colors;
    EXPECT_EQ(colors.size(), 0u);
    const ChannelLayout layout = colors.channelLayout();
    EXPECT_EQ(layout.count, 3);
    EXPECT_EQ(layout.roles.red, 0);
    EXPECT_EQ(layout.roles.green, 1);
    EXPECT_EQ(layout.roles.blue, 2);
    for (int k = 3; k < ChannelRoles::kRoleCount; ++k) EXPECT_EQ(layout.roles[k], -1);
    EXPECT_EQ(colors.dataType(), kDataTypeUInt8);
}

TEST(ColorArray, FloatRedReducesToClampedByte) {
    const struct {
        double value;
        uint32_t red;
    } cases[] = {{1.5, 255}, {-0.2, 0}, {0.5, 127}, {std::nan(""), 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        ColorArray colors = makeArray(kDataTypeFloat32, 3, 1);
        colors.setValue(0, 0, c.value);
        EXPECT_EQ(colors.rgbAt(0) & 0xFF, c.red);
    }
}

TEST(ColorArray, SetRgbScalesToEveryIntegerTypeAndBack) {
    ColorArray int16 = makeArray(kDataTypeInt16, 3, 1);
    int16.setRgb(0, 255, 0, 128);
    EXPECT_EQ(int16.value(0, 0), 32640);
    EXPECT_EQ(int16.value(0, 1), 0);
    EXPECT_EQ(int16.value(0, 2), 16384);
    EXPECT_EQ(int16.rgbAt(0), 255u | (128u << 16));

    for (int type : {kDataTypeUInt8,
                     kDataTypeUInt16,
                     kDataTypeInt32,
                     kDataTypeUInt32,
                     kDataTypeInt64,
                     kDataTypeUInt64,
                     kDataTypeFloat32,
                     kDataTypeFloat64}) {
        SCOPED_TRACE(dataTypeName(type));
        ColorArray colors = makeArray(type, 3, 2);
        colors.setRgb(1, 200, 17, 255);
        EXPECT_EQ(colors.rgbAt(1), 200u | (17u << 8) | (255u << 16));
        EXPECT_EQ(colors.rgbAt(0), 0u);
    }
    // int8 keeps seven bits.
    ColorArray int8 = makeArray(kDataTypeInt8, 3, 1);
    int8.setRgb(0, 201, 0, 0);
    EXPECT_EQ(int8.rgbAt(0), 200u);
}

TEST(ColorArray, MissingBlueRoleGivesNoRgb) {
    ColorArray colors = makeArray(kDataTypeUInt8, 2, 1);
    colors.setValue(0, 0, 9);
    colors.setRgb(0, 1, 2, 3);
    EXPECT_EQ(colors.rgbAt(0), 0u);
    EXPECT_EQ(colors.value(0, 0), 9);
    EXPECT_EQ(colors.value(0, 1), 0);
}

TEST(ColorArray, AppendAllCopiesOrConvertsFormat) {
    ColorArray source = makeArray(kDataTypeUInt16, 3, 2);
    source.setValue(0, 0, 65535);
    source.setValue(1, 2, 256 * 100);

    ColorArray empty;
    empty.bytes().clear();
    empty.appendAll(source);
    EXPECT_EQ(empty.dataType(), kDataTypeUInt16);
    EXPECT_EQ(empty.bytes(), source.bytes());

    ColorArray rgb8;
    rgb8.assignRGB({vector3<unsigned char>(1, 2, 3)});
    rgb8.appendAll(source);
    ASSERT_EQ(rgb8.size(), 3u);
    EXPECT_EQ(rgb8.dataType(), kDataTypeUInt8);
    EXPECT_EQ(rgb8.value(1, 0), 255);
    EXPECT_EQ(rgb8.value(2, 2), 100);
}

TEST(ColorArray, AppendSelectedAndFilterFollowTheMask) {
    ColorArray colors = makeArray(kDataTypeUInt8, 3, 3);
    for (int i = 0; i < 3; ++i) colors.setValue(i, 0, 10 * (i + 1));
    ColorArray picked;
    picked.bytes().clear();
    picked.appendSelected(colors, {1, 0, 1});
    ASSERT_EQ(picked.size(), 2u);
    EXPECT_EQ(picked.value(1, 0), 30);

    colors.filter({1, 0, 1}, false);
    ASSERT_EQ(colors.size(), 1u);
    EXPECT_EQ(colors.value(0, 0), 20);
}

TEST(ColorArray, ChannelLayoutDropsRolesOutsideTheChannels) {
    ColorArray colors = makeArray(kDataTypeUInt8, 3, 0);
    ChannelLayout layout;
    layout.count = 3;
    layout.roles.red = 2;
    layout.roles.green = 1;
    layout.roles.blue = 0;
    layout.roles.alpha = 3;
    colors.setChannelLayout(layout);
    EXPECT_EQ(colors.roles().red, 2);
    EXPECT_EQ(colors.roles().blue, 0);
    EXPECT_EQ(colors.roles().alpha, -1);

    layout.count = 4;
    colors.setChannelLayout(layout);
    EXPECT_EQ(colors.roles().red, 2);
}

TEST(ColorArray, AssignAndViewShareOneRow) {
    ColorArray colors = makeArray(kDataTypeFloat32, 3, 4);
    colors.setValue(3, 1, 0.25);
    const any_image view = colors.toImage(2, 2);
    EXPECT_EQ(view.width, 2u);
    EXPECT_EQ(view.height, 1u);
    float sample;
    std::memcpy(&sample, view.data + 3 * 4 + 4, 4);
    EXPECT_EQ(sample, 0.25f);

    ColorArray copy;
    copy.assign(view);
    EXPECT_EQ(copy.size(), 2u);
    EXPECT_EQ(copy.value(1, 1), 0.25);

    copy.assign(any_image());
    EXPECT_EQ(copy.size(), 0u);
    EXPECT_EQ(copy.dataType(), kDataTypeFloat32);
}

TEST(ColorArray, BadInputGivesClearErrors) {
    ColorArray colors = makeArray(kDataTypeUInt8, 3, 1);
    EXPECT_THROW(colors.set(0, nullptr), std::runtime_error);
    EXPECT_THROW(colors.append(nullptr, 1), std::runtime_error);
    colors.append(nullptr, 0);

    ColorArray bad = makeArray(0, 3, 0);
    EXPECT_EQ(bad.size(), 0u);
    bad.bytes().resize(5);
    EXPECT_EQ(bad.size(), 0u);  // no division by a zero element size
    bad.filter({1}, true);
    try {
        (void)bad.value(0, 0);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unsupported data type: undefined");
    }

    ColorArray int8 = makeArray(kDataTypeInt8, 3, 1);
    int8.setValue(0, 0, 1e9);  // saturates rather than overflowing
    EXPECT_EQ(int8.value(0, 0), 127);
}

}  // namespace
}  // namespace quarvel
