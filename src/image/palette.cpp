#include "image/palette.h"

#include <algorithm>
#include <cmath>

namespace quarvel {

namespace {

using Rgb = vector3<unsigned char>;

double clamp01(double v) {
    return std::min(1.0, std::max(0.0, v));
}

double hueComponent(double p, double q, double t) {
    if (t < 0.0) t += 1.0;
    if (t > 1.0) t -= 1.0;
    if (6.0 * t < 1.0) return p + (q - p) * 6.0 * t;
    if (2.0 * t < 1.0) return q;
    if (3.0 * t < 2.0) return p + (q - p) * (2.0 / 3.0 - t) * 6.0;
    return p;
}

unsigned char scaledByte(double c) {
    const double v = c * 256.0;
    return v > 255.0 ? 255 : static_cast<unsigned char>(std::max(0.0, std::trunc(v)));
}

Palette::Entry stop(float value, unsigned char r, unsigned char g, unsigned char b) {
    Palette::Entry e;
    e.value = value;
    e.color = Rgb(r, g, b);
    return e;
}

}  // namespace

bool Palette::Entry::operator<(const Entry& o) const {
    if (value != o.value) return value < o.value;
    for (int i = 0; i < 3; ++i)
        if (color[i] != o.color[i]) return color[i] < o.color[i];
    return false;
}

Palette::Palette(int preset) {
    switch (preset) {
        case 1:
            entries = {stop(0.0f, 0, 0, 255),
                       stop(0.25f, 0, 255, 255),
                       stop(0.5f, 0, 255, 0),
                       stop(0.75f, 255, 255, 0),
                       stop(1.0f, 255, 0, 0)};
            break;
        case 2:
            entries = {stop(0.0f, 0, 0, 0), stop(1.0f, 255, 255, 255)};
            break;
        case 3:
            for (float v : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}) {
                Entry e;
                e.value = v;
                e.color = rainbowColor(v, 128);
                entries.push_back(e);
            }
            break;
        default:
            entries = {stop(-1.0f, 5, 24, 82),
                       stop(0.0f, 255, 255, 255),
                       stop(0.1f, 191, 165, 127),
                       stop(0.3f, 135, 184, 0),
                       stop(0.6f, 0, 115, 0),
                       stop(1.0f, 0, 0, 0)};
            break;
    }
}

bool Palette::operator==(const Palette& o) const {
    if (absoluteValues != o.absoluteValues || entries.size() != o.entries.size()) return false;
    for (size_t i = 0; i < entries.size(); ++i)
        if (!(entries[i].value == o.entries[i].value) || entries[i].color != o.entries[i].color)
            return false;
    return true;
}

PaletteEvaluator::PaletteEvaluator(const Palette& palette, bool interpolate)
    : PaletteEvaluator(palette.entries, interpolate) {}

PaletteEvaluator::PaletteEvaluator(const std::vector<Palette::Entry>& entries, bool interpolate) {
    std::vector<Palette::Entry> sorted = entries;
    std::sort(sorted.begin(), sorted.end());
    for (const Palette::Entry& e : sorted) {
        minValue = std::min(minValue, e.value);
        maxValue = std::max(maxValue, e.value);
    }
    auto toFloat = [](const Rgb& c) { return vector3<float>(c[0], c[1], c[2]); };
    if (sorted.empty()) {
        colors.assign(256, vector3<float>());
        return;
    }
    if (sorted.size() == 1 || minValue >= maxValue) {
        colors.assign(256, toFloat(sorted.back().color));
        return;
    }
    colors.assign(256, vector3<float>());
    const size_t n = sorted.size();
    for (int j = 0; j < 256; ++j) {
        const float v = minValue + ((maxValue - minValue) * static_cast<float>(j)) / 255.0f;
        size_t k = 1;
        while (k < n - 1 && !(v <= sorted[k].value)) ++k;
        const Palette::Entry& lower = sorted[k - 1];
        const Palette::Entry& upper = sorted[k];
        if (lower.value == upper.value) {
            colors[j] = toFloat(upper.color);
        } else if (interpolate) {
            const float a = (v - lower.value) / (upper.value - lower.value);
            for (int c = 0; c < 3; ++c)
                colors[j][c] = a * static_cast<float>(upper.color[c]) +
                               (1.0f - a) * static_cast<float>(lower.color[c]);
        } else {
            colors[j] = toFloat(j == 255 ? upper.color : lower.color);
        }
    }
}

vector3<float> PaletteEvaluator::evaluateNormalized(float t) const {
    if (colors.empty()) return vector3<float>();
    if (t < 0.0f) t = 0.0f;
    if (t > 1.0f) t = 1.0f;
    const float scaled = t * static_cast<float>(colors.size() - 1);
    // NaN fails both comparisons and takes index 0.
    size_t index = 0;
    if (scaled >= 0.0f) index = std::min(static_cast<size_t>(scaled), colors.size() - 1);
    return colors[index];
}

vector3<float> PaletteEvaluator::evaluate(float value) const {
    if (colors.empty()) return vector3<float>();
    if (minValue >= maxValue) return colors.back();
    return evaluateNormalized((value - minValue) / (maxValue - minValue));
}

vector3<double> rgbToHsl(const Rgb& rgb) {
    const double r = clamp01(rgb[0] / 255.0), g = clamp01(rgb[1] / 255.0),
                 b = clamp01(rgb[2] / 255.0);
    const double mn = std::min(b, std::min(g, r));
    const double mx = std::max(b, std::max(g, r));
    const double l = (mn + mx) * 0.5;
    if (mn == mx) return {0.0, 0.0, l};
    const double d = mx - mn;
    const double s = l <= 0.5 ? d / (mx + mn) : d / (2.0 - mx - mn);
    double h;
    if (mx == r)
        h = (g - b) / d;
    else if (mx == g)
        h = (b - r) / d + 2.0;
    else
        h = (r - g) / d + 4.0;
    h /= 6.0;
    if (h < 0.0) h += 1.0;
    if (h > 1.0) h -= 1.0;
    return {h, s, l};
}

Rgb hslToRgb(const vector3<double>& hsl) {
    const double h = clamp01(hsl[0]), s = clamp01(hsl[1]), l = clamp01(hsl[2]);
    if (s == 0.0) {
        const auto v = static_cast<unsigned char>(std::trunc(l * 255.0));
        return {v, v, v};
    }
    const double q = l <= 0.5 ? l * (1.0 + s) : l + s - l * s;
    const double p = 2.0 * l - q;
    return {scaledByte(hueComponent(p, q, h + 1.0 / 3.0)),
            scaledByte(hueComponent(p, q, h)),
            scaledByte(hueComponent(p, q, h - 1.0 / 3.0))};
}

Rgb rainbowColor(double t, int lightness) {
    if (t < 0.0) t = 0.0;
    if (t > 1.0) t = 1.0;
    return hslToRgb({(2.0 / 3.0) * (1.0 - t), 172.0 / 240.0, lightness / 240.0});
}

Rgb grayColor(double t) {
    if (t < 0.0 || std::isnan(t)) return {0, 0, 0};
    if (t > 1.0) return {255, 255, 255};
    const auto v = static_cast<unsigned char>(std::trunc(t * 255.0));
    return {v, v, v};
}

Rgb shadeColor(const Rgb& rgb, double factor) {
    if (factor == 1.0) return rgb;
    factor = clamp01(factor);
    vector3<double> hsl = rgbToHsl(rgb);
    hsl[2] *= factor;
    return hslToRgb(hsl);
}

}  // namespace quarvel
