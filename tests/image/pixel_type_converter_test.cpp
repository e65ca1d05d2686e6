#include "image/pixel_type_converter.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace quarvel {
namespace {

using Map = std::vector<int>;

ChannelLayout bare(int count) {
    ChannelLayout layout;
    layout.count = count;
    return layout;
}

TEST(PixelTypeConverter, PresetChannelMaps) {
    const int presets[] = {ChannelLayout::Gray,
                           ChannelLayout::GrayAlpha,
                           ChannelLayout::RGB,
                           ChannelLayout::RGBA,
                           ChannelLayout::RGBN,
                           ChannelLayout::BGR,
                           ChannelLayout::BGRA,
                           ChannelLayout::Alpha};
    // Rows: source preset; columns: target preset, in the order above.
    const Map expected[8][8] = {
        {{0}, {0, -2}, {0, 0, 0}, {0, 0, 0, -2}, {0, 0, 0, -1}, {0, 0, 0}, {0, 0, 0, -2}, {-2}},
        {{0}, {0, 1}, {0, 0, 0}, {0, 0, 0, 1}, {0, 0, 0, -1}, {0, 0, 0}, {0, 0, 0, 1}, {1}},
        {{-3}, {-3, -2}, {0, 1, 2}, {0, 1, 2, -2}, {0, 1, 2, -1}, {2, 1, 0}, {2, 1, 0, -2}, {-2}},
        {{-3}, {-3, 3}, {0, 1, 2}, {0, 1, 2, 3}, {0, 1, 2, -1}, {2, 1, 0}, {2, 1, 0, 3}, {3}},
        {{-3}, {-3, -2}, {0, 1, 2}, {0, 1, 2, -2}, {0, 1, 2, 3}, {2, 1, 0}, {2, 1, 0, -2}, {-2}},
        {{-3}, {-3, -2}, {2, 1, 0}, {2, 1, 0, -2}, {2, 1, 0, -1}, {0, 1, 2}, {0, 1, 2, -2}, {-2}},
        {{-3}, {-3, 3}, {2, 1, 0}, {2, 1, 0, 3}, {2, 1, 0, -1}, {0, 1, 2}, {0, 1, 2, 3}, {3}},
        {{-1},
         {-1, 0},
         {-1, -1, -1},
         {-1, -1, -1, 0},
         {-1, -1, -1, -1},
         {-1, -1, -1},
         {-1, -1, -1, 0},
         {0}},
    };
    for (int s = 0; s < 8; ++s) {
        for (int t = 0; t < 8; ++t) {
            SCOPED_TRACE("source " + std::to_string(s) + " target " + std::to_string(t));
            const PixelTypeConverter converter{ChannelLayout(presets[s]),
                                               ChannelLayout(presets[t])};
            EXPECT_EQ(converter.channelMap(), expected[s][t]);
        }
    }
}

TEST(PixelTypeConverter, ChannelMapsWithoutRolesAndWithSelections) {
    ChannelLayout red_green;
    red_green.count = 2;
    red_green.roles.red = 0;
    red_green.roles.green = 1;
    ChannelLayout red_green_more = red_green;
    red_green_more.count = 3;
    ChannelLayout rgb_plus_two(ChannelLayout::RGB);
    rgb_plus_two.count = 5;
    ChannelLayout gray_first = bare(5);
    gray_first.roles.gray = 0;
    ChannelLayout rgb_gray3(ChannelLayout::RGB);
    rgb_gray3.sources.gray = 3;
    ChannelLayout gray_gray3(ChannelLayout::Gray);
    gray_gray3.sources.gray = 3;
    ChannelLayout rgba_alpha1(ChannelLayout::RGBA);
    rgba_alpha1.sources.alpha = 1;
    ChannelLayout rgb_gray9(ChannelLayout::RGB);
    rgb_gray9.sources.gray = 9;

    struct Case {
        const char* name;
        ChannelLayout source;
        ChannelLayout target;
        Map expected;
    };
    const Case cases[] = {
        {"rgb-into-two-bare", ChannelLayout(ChannelLayout::RGB), bare(2), {-3, -1}},
        {"rgb-into-one-bare", ChannelLayout(ChannelLayout::RGB), bare(1), {-3}},
        {"five-bare-into-three-bare", bare(5), bare(3), {0, 1, 2}},
        {"two-bare-into-rgb", bare(2), ChannelLayout(ChannelLayout::RGB), {0, 0, 0}},
        {"red-green-into-rgb", red_green, ChannelLayout(ChannelLayout::RGB), {0, 1, -1}},
        {"red-green-third-into-rgb", red_green_more, ChannelLayout(ChannelLayout::RGB), {0, 1, 2}},
        {"rgb-plus-two-into-gray-first", rgb_plus_two, gray_first, {-3, 3, 4, -1, -1}},
        {"rgbn-gray-source-into-rgb", ChannelLayout(ChannelLayout::RGBN), rgb_gray3, {3, 3, 3}},
        {"rgbn-gray-source-into-gray", ChannelLayout(ChannelLayout::RGBN), gray_gray3, {3}},
        {"rgb-alpha-source", ChannelLayout(ChannelLayout::RGB), rgba_alpha1, {0, 1, 2, 1}},
        {"selection-out-of-range", ChannelLayout(ChannelLayout::RGB), rgb_gray9, {0, 1, 2}},
        {"empty-source", bare(0), ChannelLayout(ChannelLayout::RGB), {-1, -1, -1}},
        {"empty-target", ChannelLayout(ChannelLayout::RGB), bare(0), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PixelTypeConverter converter(c.source, c.target);
        EXPECT_EQ(converter.channelMap(), c.expected);
        EXPECT_EQ(converter.sourceLayout(), c.source);
        EXPECT_EQ(converter.targetLayout(), c.target);
    }
}

TEST(PixelTypeConverter, IsIdentity) {
    EXPECT_FALSE(PixelTypeConverter(bare(3), bare(4)).isIdentity());
    EXPECT_TRUE(PixelTypeConverter(bare(0), bare(0)).isIdentity());
    EXPECT_TRUE(
        PixelTypeConverter(ChannelLayout(ChannelLayout::RGB), ChannelLayout(ChannelLayout::RGB))
            .isIdentity());
    EXPECT_FALSE(
        PixelTypeConverter(ChannelLayout(ChannelLayout::RGB), ChannelLayout(ChannelLayout::BGR))
            .isIdentity());
    ChannelLayout red_blue;
    red_blue.count = 3;
    red_blue.roles.red = 0;
    red_blue.roles.blue = 2;
    red_blue.roles.alpha = 1;
    // Map (0, -1, 2): the middle channel has no source.
    ChannelLayout target(ChannelLayout::RGB);
    target.roles.green = -1;
    target.roles.nir = 1;
    const PixelTypeConverter holes(red_blue, target);
    EXPECT_EQ(holes.channelMap(), (Map{0, -1, 2}));
    EXPECT_FALSE(holes.isIdentity());
    EXPECT_TRUE(PixelTypeConverter().isIdentity());
}

TEST(PixelTypeConverter, RowOperationCopiesIdentityRunsAndDispatchesOthers) {
    const PixelTypeConverter same{ChannelLayout(ChannelLayout::RGB),
                                  ChannelLayout(ChannelLayout::RGB)};
    const unsigned short source[6] = {1, 2, 3, 65535, 0, 7};
    unsigned short target[6] = {};
    same.convert(source, kDataTypeUInt16, target, kDataTypeUInt16, 2, true);
    EXPECT_EQ(std::vector<unsigned short>(target, target + 6),
              std::vector<unsigned short>(source, source + 6));

    const PixelTypeConverter swap{ChannelLayout(ChannelLayout::RGB),
                                  ChannelLayout(ChannelLayout::BGR)};
    swap.convert(source, kDataTypeUInt16, target, kDataTypeUInt16, 2, true);
    EXPECT_EQ(std::vector<unsigned short>(target, target + 6),
              (std::vector<unsigned short>{3, 2, 1, 7, 0, 65535}));

    float floats[6] = {};
    same.convert(source, kDataTypeUInt16, floats, kDataTypeFloat32, 2, false);
    EXPECT_EQ(floats[3], 65535.0f);

    // Identity runs with invalid codes copy nothing and raise nothing.
    same.convert(source, 0, target, 0, 2, true);
}

TEST(PixelTypeConverter, NegativeCountsWriteNothing) {
    const PixelTypeConverter into_negative(ChannelLayout(ChannelLayout::RGB), bare(-2));
    EXPECT_TRUE(into_negative.channelMap().empty());
    const unsigned char source[3] = {1, 2, 3};
    float target[3] = {7, 7, 7};
    into_negative.convert(source, kDataTypeUInt8, target, kDataTypeFloat32, 1, true);
    EXPECT_EQ(target[0], 7.0f);
    const PixelTypeConverter from_negative(bare(-3), ChannelLayout(ChannelLayout::RGB));
    from_negative.convert(source, kDataTypeUInt8, target, kDataTypeFloat32, 1, true);
    EXPECT_EQ(target[0], 0.0f);
    EXPECT_EQ(target[2], 0.0f);
}

TEST(PixelTypeConverter, RowOperationRejectsUnknownTypesTargetFirst) {
    const PixelTypeConverter swap{ChannelLayout(ChannelLayout::RGB),
                                  ChannelLayout(ChannelLayout::BGR)};
    unsigned char source[3] = {1, 2, 3};
    unsigned char target[3] = {9, 9, 9};
    struct Case {
        int source_type;
        int target_type;
        const char* message;
    };
    const Case cases[] = {
        {2, 0, "Unsupported data type: undefined"},
        {2, 12, "Unsupported data type: unknown (12)"},
        {12, 2, "Unsupported data type: unknown (12)"},
        {0, 13, "Unsupported data type: unknown (13)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            swap.convert(source, c.source_type, target, c.target_type, 1, true);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_EQ(target[0], 9);
    }
}

}  // namespace
}  // namespace quarvel
