#include "image/palette.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quarvel {
namespace {

using Rgb = vector3<unsigned char>;

TEST(Palette, ColourConversionsRoundTrip) {
    const vector3<double> red = rgbToHsl(Rgb(255, 0, 0));
    EXPECT_DOUBLE_EQ(red[0], 0.0);
    EXPECT_DOUBLE_EQ(red[1], 1.0);
    EXPECT_DOUBLE_EQ(red[2], 0.5);
    const vector3<double> orange = rgbToHsl(Rgb(200, 100, 50));
    EXPECT_NEAR(orange[0], 1.0 / 18, 1e-12);
    EXPECT_NEAR(orange[1], 0.6, 1e-12);
    EXPECT_NEAR(orange[2], 125.0 / 255, 1e-12);
    EXPECT_EQ(hslToRgb({0, 0, 0.5}), Rgb(127, 127, 127));
    EXPECT_EQ(hslToRgb({0, 1, 0.75}), Rgb(255, 128, 128));
    for (int r = 0; r < 256; r += 15)
        for (int g = 0; g < 256; g += 17)
            for (int b = 0; b < 256; b += 51) {
                const Rgb c(r, g, b);
                ASSERT_EQ(hslToRgb(rgbToHsl(c)), c) << r << " " << g << " " << b;
            }
}

TEST(Palette, RampsAndShading) {
    const std::pair<double, Rgb> rainbow[] = {{-1, Rgb(50, 50, 222)},
                                              {0, Rgb(50, 50, 222)},
                                              {0.25, Rgb(50, 222, 222)},
                                              {0.5, Rgb(50, 222, 50)},
                                              {0.75, Rgb(222, 222, 50)},
                                              {2, Rgb(222, 50, 50)}};
    for (const auto& [t, c] : rainbow) EXPECT_EQ(rainbowColor(t, 128), c) << t;
    EXPECT_EQ(grayColor(0.5), Rgb(127, 127, 127));
    EXPECT_EQ(grayColor(-0.1), Rgb(0, 0, 0));
    EXPECT_EQ(grayColor(1.1), Rgb(255, 255, 255));
    EXPECT_EQ(shadeColor(Rgb(200, 100, 50), 0.5), Rgb(100, 50, 25));
    EXPECT_EQ(shadeColor(Rgb(200, 100, 50), 0.0), Rgb(0, 0, 0));
    EXPECT_EQ(shadeColor(Rgb(200, 100, 50), 1.0), Rgb(200, 100, 50));
    EXPECT_EQ(shadeColor(Rgb(255, 255, 255), 0.5), Rgb(127, 127, 127));
}

TEST(PaletteEvaluator, BuildsTheLookupTable) {
    Palette gray(2);
    const PaletteEvaluator smooth(gray, true);
    EXPECT_FLOAT_EQ(smooth.colors[127][0], 127.0f);
    EXPECT_FLOAT_EQ(smooth.colors[128][0], 128.0f);
    EXPECT_FLOAT_EQ(smooth.evaluate(0.5f)[0], 127.0f);
    const PaletteEvaluator classes(gray, false);
    EXPECT_FLOAT_EQ(classes.evaluate(0.999f)[0], 0.0f);
    EXPECT_FLOAT_EQ(classes.evaluate(1.0f)[0], 255.0f);

    const PaletteEvaluator heat(Palette(1), true);
    const vector3<float> c = heat.evaluate(0.125f);
    EXPECT_FLOAT_EQ(c[0], 0.0f);
    EXPECT_NEAR(c[1], 124.0f, 0.5f);
    EXPECT_FLOAT_EQ(c[2], 255.0f);
    EXPECT_EQ(heat.evaluate(-3.0f), vector3<float>(0, 0, 255));
    EXPECT_EQ(heat.evaluate(7.0f), vector3<float>(255, 0, 0));
    EXPECT_EQ(heat.evaluate(NAN), heat.colors[0]);
    EXPECT_EQ(PaletteEvaluator(Palette(1), false).evaluate(0.5f), vector3<float>(0, 255, 255));

    Palette reversed;
    reversed.entries = {Palette(2).entries[1], Palette(2).entries[0]};
    EXPECT_EQ(PaletteEvaluator(reversed, true).colors, smooth.colors);
    EXPECT_EQ(PaletteEvaluator(Palette(), true).evaluate(3.0f), vector3<float>());
    EXPECT_EQ(Palette(7), Palette(0));
}

}  // namespace
}  // namespace quarvel
