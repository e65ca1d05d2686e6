#pragma once

#include "core/vector.h"
#include "image/palette.h"
#include "image/typed_image.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace quarvel {

// Display settings of an elevation rendering: palette colours, optionally with their lightness
// scaled by the illumination from a sun at (azimuth, altitude) in degrees. A plain value; the
// rendering operations only read it, so tiles may be rendered on several threads at once.
struct Hillshade {
    enum Mode : int32_t { ColorByElevation = 0, ColorBySlope = 1 };

    // Slope (0..pi/2) and aspect (0..2pi) in radians, and the illumination (0..1) of a pixel.
    struct Result {
        double slope = 0.0;
        double aspect = 0.0;
        double shade = 0.0;
    };

    bool enabled = false;
    double azimuth = 315.0;
    double altitude = 45.0;
    Palette palette;
    Mode mode = ColorByElevation;

    // Horn's 3 x 3 gradients from the valid neighbours (value != no_data; neighbours outside the
    // image count as no-data), cell_size in the units of the values. zenith and sun_direction are
    // radians in the convention of the aspect.
    static void shade(int x,
                      int y,
                      const typed_image<float>& elevation,
                      Result& result,
                      double cell_size,
                      double zenith,
                      double sun_direction,
                      float no_data);
    // Packed 24-bit colour (r in the low byte) of pixel (x, y) with value `value`.
    int color(int x,
              int y,
              const typed_image<float>& elevation,
              const PaletteEvaluator& evaluator,
              double cell_size,
              float value,
              float min_value,
              float max_value,
              float no_data) const;
    // The two renderings share their rows among all OpenMP threads; the result does not depend
    // on the thread count.
    // RGBA picture: valid pixels opaque, no-data pixels fully transparent black.
    typed_image<unsigned char> renderRgba(const typed_image<float>& elevation,
                                          double cell_size,
                                          float min_value,
                                          float max_value,
                                          float no_data) const;
    // RGB picture and validity mask (255 valid, 0 no-data); outputs of the right shape are reused.
    void render(const typed_image<float>& elevation,
                typed_image<unsigned char>& rgb,
                typed_image<unsigned char>& mask,
                double cell_size,
                float min_value,
                float max_value,
                float no_data) const;
};

// Legend images: w x h RGB, row i coloured with F(1 - i / (h - 1)), so the top row shows F(1).
// An empty function or a size below 1 gives an empty image.
typed_image<unsigned char> colorRampImage(
    int width, int height, const std::function<vector3<unsigned char>(double)>& color);
typed_image<unsigned char> colorRampImage(int width,
                                          int height,
                                          const std::vector<Palette::Entry>& entries);
// Gray ramp (true) or rainbow ramp (false).
typed_image<unsigned char> colorRampImage(int width, int height, bool gray);

}  // namespace quarvel
