#include "image/ops/hillshade.h"

#include "core/parallel.h"
#include "image_ops_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace quarvel {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr float kNoData = -32767.0f;

typed_image<float> plane(size_t w, size_t h, double gx, double gy) {
    typed_image<float> image(w, h, 1);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) image.row(y)[x] = float(gx * x + gy * y);
    return image;
}

TEST(Hillshade, ShadesFlatAndSlopedTerrain) {
    Hillshade::Result r;
    const double zenith = 45.0 * kPi / 180.0;
    Hillshade::shade(2, 2, plane(5, 5, 0, 0), r, 1.0, zenith, 135.0 * kPi / 180.0, kNoData);
    EXPECT_DOUBLE_EQ(r.slope, 0.0);
    EXPECT_DOUBLE_EQ(r.aspect, 0.0);
    EXPECT_NEAR(r.shade, std::sqrt(0.5), 1e-12);
    // Rising east and towards the bottom row by 45 degrees, lit from azimuth 315: fully lit.
    const double g = 1.0 / std::sqrt(2.0);
    Hillshade::shade(2, 2, plane(5, 5, g, g), r, 1.0, zenith, 135.0 * kPi / 180.0, kNoData);
    EXPECT_NEAR(r.slope, kPi / 4, 1e-6);
    EXPECT_NEAR(r.aspect, 135.0 * kPi / 180.0, 1e-6);
    EXPECT_NEAR(r.shade, 1.0, 1e-6);
}

TEST(Hillshade, UsesOnlyValidNeighbours) {
    // At the left edge the left column mean is no-data, so gx = R - M.
    auto image = plane(4, 3, 2.0, 0.0);
    Hillshade::Result r;
    Hillshade::shade(0, 1, image, r, 1.0, 0.0, 0.0, kNoData);
    EXPECT_NEAR(r.slope, std::atan(2.0), 1e-12);
    // A pixel whose neighbours are all no-data is flat.
    auto island = test::makeImage<float>(
        3, 3, 1, {kNoData, kNoData, kNoData, kNoData, 7, kNoData, kNoData, kNoData, kNoData});
    Hillshade::shade(1, 1, island, r, 1.0, 0.5, 0.0, kNoData);
    EXPECT_EQ(r.slope, 0.0);
    EXPECT_EQ(r.aspect, 0.0);
}

TEST(Hillshade, ColoursAndRenders) {
    Hillshade settings;
    settings.palette = Palette(2);  // black to white
    const auto image = test::makeImage<float>(3, 1, 1, {0.0f, kNoData, 10.0f});
    const auto rgba = settings.renderRgba(image, 1.0, 0.0f, 10.0f, kNoData);
    EXPECT_EQ(test::samples(rgba),
              (std::vector<unsigned char>{0, 0, 0, 255, 0, 0, 0, 0, 255, 255, 255, 255}));
    typed_image<unsigned char> rgb, mask;
    settings.render(image, rgb, mask, 1.0, 0.0f, 10.0f, kNoData);
    EXPECT_EQ(rgb.channels, 3);
    EXPECT_EQ(test::samples(mask), (std::vector<unsigned char>{255, 0, 255}));
    EXPECT_EQ(rgb.roles.red, 0);

    // Colour by slope: 45 degrees maps to the middle of the palette (entry 127).
    settings.mode = Hillshade::ColorBySlope;
    const PaletteEvaluator evaluator(settings.palette, true);
    const auto slope = plane(3, 3, 1.0, 0.0);
    const int packed = settings.color(1, 1, slope, evaluator, 1.0, 1.0f, 0.0f, 2.0f, kNoData);
    EXPECT_EQ(packed, 127 | (127 << 8) | (127 << 16));

    // With shading on, a flat pixel's lightness is scaled by cos(zenith).
    settings.mode = Hillshade::ColorByElevation;
    settings.enabled = true;
    settings.palette = Palette();
    settings.palette.entries = {{0.0f, vector3<unsigned char>(200, 100, 50)}};
    const auto flat = plane(3, 3, 0.0, 0.0);
    const int shaded = settings.color(
        1, 1, flat, PaletteEvaluator(settings.palette, true), 1.0, 0.0f, 0.0f, 1.0f, kNoData);
    const vector3<unsigned char> expected =
        shadeColor(vector3<unsigned char>(200, 100, 50), std::cos(kPi / 4));
    EXPECT_EQ(shaded, expected[0] | (expected[1] << 8) | (expected[2] << 16));
}

// Rows are shared among threads; every pixel must come out the same whatever their number.
TEST(Hillshade, RenderingDoesNotDependOnTheThreadCount) {
    const size_t w = 301, h = 187;
    typed_image<float> terrain(w, h, 1);
    for (size_t y = 0; y < h; ++y) {
        for (size_t x = 0; x < w; ++x) {
            const double v = 40.0 * std::sin(0.05 * x) * std::cos(0.07 * y) + 0.3 * x;
            terrain.row(y)[x] = (x * 7 + y * 13) % 97 == 0 ? kNoData : float(v);
        }
    }
    struct Case {
        const char* name;
        bool enabled;
        Hillshade::Mode mode;
    };
    const Case cases[] = {{"elevation", false, Hillshade::ColorByElevation},
                          {"shaded elevation", true, Hillshade::ColorByElevation},
                          {"shaded slope", true, Hillshade::ColorBySlope}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Hillshade settings;
        settings.palette = Palette(2);
        settings.enabled = c.enabled;
        settings.mode = c.mode;
        auto renderWith = [&](int threads,
                              typed_image<unsigned char>& rgba,
                              typed_image<unsigned char>& rgb,
                              typed_image<unsigned char>& mask) {
            const ThreadCountScope scope(threads);
            rgba = settings.renderRgba(terrain, 2.0, -40.0f, 130.0f, kNoData);
            settings.render(terrain, rgb, mask, 2.0, -40.0f, 130.0f, kNoData);
        };
        typed_image<unsigned char> rgba1, rgb1, mask1, rgba4, rgb4, mask4;
        renderWith(1, rgba1, rgb1, mask1);
        renderWith(4, rgba4, rgb4, mask4);
        EXPECT_EQ(test::samples(rgba1), test::samples(rgba4));
        EXPECT_EQ(test::samples(rgb1), test::samples(rgb4));
        EXPECT_EQ(test::samples(mask1), test::samples(mask4));
        // The picture is not trivially uniform.
        const std::vector<unsigned char> bytes = test::samples(rgb1);
        EXPECT_NE(*std::min_element(bytes.begin(), bytes.end()),
                  *std::max_element(bytes.begin(), bytes.end()));
    }
}

TEST(ColorRampImage, FillsRowsFromTopToBottom) {
    const auto one = colorRampImage(2, 1, true);
    EXPECT_EQ(test::samples(one), (std::vector<unsigned char>{255, 255, 255, 255, 255, 255}));
    const auto two = colorRampImage(1, 2, false);
    EXPECT_EQ(test::samples(two), (std::vector<unsigned char>{222, 50, 50, 50, 50, 222}));
    EXPECT_TRUE(colorRampImage(0, 5, true).empty());
    EXPECT_TRUE(colorRampImage(3, 3, std::function<vector3<unsigned char>(double)>()).empty());
    const auto palette = colorRampImage(1, 3, Palette(2).entries);
    EXPECT_EQ(test::samples(palette),
              (std::vector<unsigned char>{255, 255, 255, 127, 127, 127, 0, 0, 0}));
}

}  // namespace
}  // namespace quarvel
