#pragma once

#include "core/vector.h"

#include <vector>

namespace quarvel {

// Colour stops of a single-band raster. Image colouring needs it, so it lives in the lowest
// library that colours images; the raster calculator builds on it. A plain value.
struct Palette {
    struct Entry {
        float value = 0.0f;
        vector3<unsigned char> color;
        // By value, then r, g, b: the order in which an evaluator sorts its stops.
        bool operator<(const Entry& other) const;
    };

    std::vector<Entry> entries;
    // Set: stop values are data values (look up with PaletteEvaluator::evaluate). Clear: they are
    // fractions of the data's own range (normalise, then evaluateNormalized).
    bool absoluteValues = false;

    Palette() = default;
    // Presets: 0 "NDVI", 1 "Heat", 2 "Gray", 3 "Default" (rainbow); other numbers give 0.
    explicit Palette(int preset);

    bool operator==(const Palette& other) const;
    bool operator!=(const Palette& other) const { return !(*this == other); }
};

// A 256-colour lookup table over a palette's value range (components 0..255 as floats). Queries are
// const and allocation-free, so one evaluator may serve many threads.
class PaletteEvaluator {
public:
    PaletteEvaluator() = default;
    PaletteEvaluator(const Palette& palette, bool interpolate);
    PaletteEvaluator(const std::vector<Palette::Entry>& entries, bool interpolate);

    // Colour at relative position t (clamped to [0, 1]; NaN gives the first colour).
    vector3<float> evaluateNormalized(float t) const;
    // Colour of a data value placed between the smallest and largest stop value.
    vector3<float> evaluate(float value) const;

    float minValue = 3.4028235e38f;
    float maxValue = -3.4028235e38f;
    std::vector<vector3<float>> colors;
};

// HSL triple (h, s, l in 0..1) of a byte colour and back; hslToRgb(rgbToHsl(c)) == c.
vector3<double> rgbToHsl(const vector3<unsigned char>& rgb);
vector3<unsigned char> hslToRgb(const vector3<double>& hsl);
// Blue (t = 0) through green to red (t = 1); lightness on a scale of 240 (callers pass 128).
vector3<unsigned char> rainbowColor(double t, int lightness);
// Black below 0, white above 1, else gray trunc(t * 255).
vector3<unsigned char> grayColor(double t);
// The colour with its HSL lightness multiplied by factor (clamped to [0, 1]); exactly 1 returns it
// unchanged.
vector3<unsigned char> shadeColor(const vector3<unsigned char>& rgb, double factor);

}  // namespace quarvel
