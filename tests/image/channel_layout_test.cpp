#include "image/channel_layout.h"

#include <gtest/gtest.h>

namespace quarvel {
namespace {

ChannelLayout preset(int p) {
    return ChannelLayout(p);
}

ChannelLayout withRoles(int count, ChannelRoles roles) {
    ChannelLayout layout;
    layout.count = count;
    layout.roles = roles;
    return layout;
}

TEST(ChannelLayout, PresetsOutsideTheTableAreGray) {
    EXPECT_EQ(preset(9), preset(ChannelLayout::Gray));
    EXPECT_EQ(preset(-1), preset(ChannelLayout::Gray));
    const ChannelLayout gray(ChannelLayout::Gray);
    EXPECT_EQ(gray.count, 1);
    EXPECT_EQ(gray.roles.gray, 0);
    EXPECT_EQ(gray.roles.red, -1);
    const ChannelLayout bgra(ChannelLayout::BGRA);
    EXPECT_EQ(bgra.count, 4);
    EXPECT_EQ(bgra.roles.blue, 0);
    EXPECT_EQ(bgra.roles.red, 2);
    EXPECT_EQ(bgra.roles.alpha, 3);
}

TEST(ChannelLayout, RemoveAndAddAlpha) {
    struct Case {
        const char* name;
        int start;
        bool add;
        ChannelLayout expected;
    };
    const Case cases[] = {
        {"RGBA-remove", ChannelLayout::RGBA, false, preset(ChannelLayout::RGB)},
        {"BGRA-remove", ChannelLayout::BGRA, false, preset(ChannelLayout::BGR)},
        {"GrayAlpha-remove", ChannelLayout::GrayAlpha, false, preset(ChannelLayout::Gray)},
        {"Alpha-remove", ChannelLayout::Alpha, false, ChannelLayout()},
        {"RGB-remove", ChannelLayout::RGB, false, preset(ChannelLayout::RGB)},
        {"Gray-add", ChannelLayout::Gray, true, preset(ChannelLayout::GrayAlpha)},
        {"RGB-add", ChannelLayout::RGB, true, preset(ChannelLayout::RGBA)},
        {"RGBA-add", ChannelLayout::RGBA, true, preset(ChannelLayout::RGBA)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChannelLayout layout(c.start);
        if (c.add) {
            layout.addAlpha();
        } else {
            layout.removeAlpha();
        }
        EXPECT_EQ(layout, c.expected);
    }
}

TEST(ChannelLayout, AddAlphaReplacesAnInvalidAlphaRole) {
    ChannelRoles roles;
    roles.alpha = 5;
    ChannelLayout layout = withRoles(2, roles);
    layout.addAlpha();
    EXPECT_EQ(layout.count, 3);
    EXPECT_EQ(layout.roles.alpha, 2);
}

TEST(ChannelLayout, RemoveAlphaShiftsLaterRolesOnly) {
    ChannelRoles roles;
    roles.gray = 0;
    roles.alpha = 1;
    roles.depth = 2;
    roles.nir = 1;  // names the alpha channel itself: keeps its value
    ChannelLayout layout = withRoles(3, roles);
    layout.removeAlpha();
    EXPECT_EQ(layout.count, 2);
    EXPECT_EQ(layout.roles.gray, 0);
    EXPECT_EQ(layout.roles.depth, 1);
    EXPECT_EQ(layout.roles.nir, 1);
    EXPECT_EQ(layout.roles.alpha, -1);
}

TEST(ChannelLayout, Append) {
    ChannelLayout rgb(ChannelLayout::RGB);
    rgb.append(preset(ChannelLayout::Alpha));
    EXPECT_EQ(rgb, preset(ChannelLayout::RGBA));

    ChannelLayout twice(ChannelLayout::RGB);
    twice.append(preset(ChannelLayout::RGB));
    EXPECT_EQ(twice.count, 6);
    EXPECT_EQ(twice.roles, preset(ChannelLayout::RGB).roles);

    ChannelLayout gray(ChannelLayout::Gray);
    gray.append(preset(ChannelLayout::RGBN));
    EXPECT_EQ(gray.count, 5);
    EXPECT_EQ(gray.roles.gray, 0);
    EXPECT_EQ(gray.roles.red, 1);
    EXPECT_EQ(gray.roles.green, 2);
    EXPECT_EQ(gray.roles.blue, 3);
    EXPECT_EQ(gray.roles.nir, 4);
}

TEST(ChannelLayout, ApplySourceSelection) {
    ChannelRoles sources;
    sources.gray = 7;
    ChannelLayout layout(ChannelLayout::RGB);
    layout.applySourceSelection(sources);
    EXPECT_EQ(layout, preset(ChannelLayout::RGB));

    sources.gray = 1;
    sources.alpha = 2;
    layout.applySourceSelection(sources);
    EXPECT_EQ(layout.roles.red, -1);
    EXPECT_EQ(layout.roles.green, -1);
    EXPECT_EQ(layout.roles.blue, -1);
    EXPECT_EQ(layout.roles.gray, 1);
    EXPECT_EQ(layout.roles.alpha, 2);
}

TEST(ChannelLayout, EqualityComparesSourceSlotsAndResetClearsAll) {
    ChannelLayout selected(ChannelLayout::RGB);
    selected.sources.gray = 2;
    EXPECT_NE(selected, preset(ChannelLayout::RGB));
    selected.reset();
    EXPECT_EQ(selected, ChannelLayout());
}

TEST(ChannelRoles, ResetOutOfRange) {
    ChannelRoles roles;
    roles.red = 0;
    roles.green = 3;
    roles.blue = -4;
    roles.depth = 2;
    roles.resetOutOfRange(3);
    EXPECT_EQ(roles.red, 0);
    EXPECT_EQ(roles.green, -1);
    EXPECT_EQ(roles.blue, -1);
    EXPECT_EQ(roles.depth, 2);
}

}  // namespace
}  // namespace quarvel
