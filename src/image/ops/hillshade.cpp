#include "image/ops/hillshade.h"

#include "core/parallel.h"
#include "image/channel_layout.h"
#include "image/detail/image_ops_support.h"

#include <cmath>
#include <cstdint>

namespace quarvel {

namespace {

constexpr double kPi = 3.14159265358979323846;

int packColor(const vector3<unsigned char>& c) {
    return c[0] | (c[1] << 8) | (c[2] << 16);
}

unsigned char lowByte(float component) {
    // Truncation toward zero, keeping the low byte; out-of-range values are first held within
    // int so the conversion is always defined.
    if (!(component == component)) return 0;
    const float held = std::fmax(-2147483648.0f, std::fmin(component, 2147483520.0f));
    return static_cast<unsigned char>(static_cast<int>(held) & 0xff);
}

}  // namespace

void Hillshade::shade(int x,
                      int y,
                      const typed_image<float>& elevation,
                      Result& result,
                      double cell_size,
                      double zenith,
                      double sun_direction,
                      float no_data) {
    const int w = static_cast<int>(elevation.width), h = static_cast<int>(elevation.height);
    auto value = [&](int dx, int dy) -> double {
        const int xx = x + dx, yy = y + dy;
        if (xx < 0 || yy < 0 || xx >= w || yy >= h) return no_data;
        return elevation.row(static_cast<size_t>(yy))[xx];
    };
    auto valid = [&](double v) { return static_cast<float>(v) != no_data; };
    // Weighted mean 1, 2, 1 over the valid members; no_data when none is valid.
    auto mean = [&](double a, double b, double c) -> double {
        double sum = 0.0, weight = 0.0;
        if (valid(a)) {
            sum += a;
            weight += 1.0;
        }
        if (valid(b)) {
            sum += 2.0 * b;
            weight += 2.0;
        }
        if (valid(c)) {
            sum += c;
            weight += 1.0;
        }
        return weight > 0.0 ? sum / weight : no_data;
    };
    const double nw = value(-1, -1), n = value(0, -1), ne = value(1, -1);
    const double wv = value(-1, 0), p = value(0, 0), e = value(1, 0);
    const double sw = value(-1, 1), s = value(0, 1), se = value(1, 1);
    const double l = mean(nw, wv, sw), m = mean(n, p, s), r = mean(ne, e, se);
    const double t = mean(nw, n, ne), hm = mean(wv, p, e), b = mean(sw, s, se);
    auto gradient = [&](double hi, double mid, double lo) {
        if (valid(hi) && valid(lo)) return (hi - lo) * 0.5;
        if (valid(hi) && valid(mid)) return hi - mid;
        if (valid(mid) && valid(lo)) return mid - lo;
        return 0.0;
    };
    // A cell size of zero has no gradient: the terrain is taken as flat rather than infinite.
    const double inv_cell = cell_size != 0.0 && std::isfinite(cell_size) ? 1.0 / cell_size : 0.0;
    const double gx = gradient(r, m, l) * inv_cell;
    const double gy = gradient(b, hm, t) * inv_cell;
    result.slope = std::atan(std::sqrt(gx * gx + gy * gy));
    if (gx != 0.0 || std::isnan(gx)) {
        result.aspect = std::atan2(gy, -gx);
        if (result.aspect < 0.0) result.aspect += 2.0 * kPi;
    } else if (gy > 0.0) {
        result.aspect = kPi / 2.0;
    } else if (gy < 0.0) {
        result.aspect = 4.71238898038469;
    } else {
        result.aspect = 0.0;
    }
    const double illumination =
        std::cos(zenith) * std::cos(result.slope) +
        std::sin(zenith) * std::sin(result.slope) * std::cos(sun_direction - result.aspect);
    result.shade = illumination < 0.0 ? 0.0 : illumination;
}

int Hillshade::color(int x,
                     int y,
                     const typed_image<float>& elevation,
                     const PaletteEvaluator& evaluator,
                     double cell_size,
                     float value,
                     float min_value,
                     float max_value,
                     float no_data) const {
    Result r;
    if (enabled || mode == ColorBySlope) {
        const double zenith = (90.0 - altitude) * kPi / 180.0;
        const double direction = (azimuth < 90.0 ? 90.0 - azimuth : 450.0 - azimuth) * kPi / 180.0;
        shade(x, y, elevation, r, cell_size, zenith, direction, no_data);
    }
    vector3<float> c;
    if (mode != ColorByElevation)
        c = evaluator.evaluateNormalized(
            static_cast<float>(std::fmin(1.0, std::fabs(r.slope * 2.0 / kPi))));
    else if (palette.absoluteValues)
        c = evaluator.evaluate(value);
    else
        c = evaluator.evaluateNormalized((value - min_value) / (max_value - min_value));
    const vector3<unsigned char> bytes(lowByte(c[0]), lowByte(c[1]), lowByte(c[2]));
    return packColor(shadeColor(bytes, enabled ? r.shade : 1.0));
}

typed_image<unsigned char> Hillshade::renderRgba(const typed_image<float>& elevation,
                                                 double cell_size,
                                                 float min_value,
                                                 float max_value,
                                                 float no_data) const {
    const PaletteEvaluator evaluator(palette, true);
    typed_image<unsigned char> out(
        elevation.width, elevation.height, ChannelLayout(ChannelLayout::RGBA));
    // Each row is written by one iteration and every pixel depends only on the input, so the
    // picture does not depend on the thread count.
    parallelFor(static_cast<std::int64_t>(elevation.height), [&](std::int64_t row) {
        const size_t y = static_cast<size_t>(row);
        const float* src = elevation.row(y);
        unsigned char* dst = out.row(y);
        for (size_t x = 0; x < elevation.width; ++x) {
            unsigned char* px = dst + 4 * x;
            if (src[x] != no_data) {
                const int c = color(static_cast<int>(x),
                                    static_cast<int>(y),
                                    elevation,
                                    evaluator,
                                    cell_size,
                                    src[x],
                                    min_value,
                                    max_value,
                                    no_data);
                px[0] = c & 0xff;
                px[1] = (c >> 8) & 0xff;
                px[2] = (c >> 16) & 0xff;
                px[3] = 255;
            } else {
                px[0] = px[1] = px[2] = px[3] = 0;
            }
        }
    });
    return out;
}

void Hillshade::render(const typed_image<float>& elevation,
                       typed_image<unsigned char>& rgb,
                       typed_image<unsigned char>& mask,
                       double cell_size,
                       float min_value,
                       float max_value,
                       float no_data) const {
    const PaletteEvaluator evaluator(palette, true);
    const size_t w = elevation.width, h = elevation.height;
    if (rgb.empty() || rgb.width != w || rgb.height != h || rgb.channels != 3)
        rgb = typed_image<unsigned char>(w, h, 3);
    if (mask.empty() || mask.width != w || mask.height != h || mask.channels != 1)
        mask = typed_image<unsigned char>(w, h, 1);
    rgb.roles = ChannelLayout(ChannelLayout::RGB).roles;
    parallelFor(static_cast<std::int64_t>(h), [&](std::int64_t row) {
        const size_t y = static_cast<size_t>(row);
        const float* src = elevation.row(y);
        unsigned char* dst = rgb.row(y);
        unsigned char* m = mask.row(y);
        for (size_t x = 0; x < w; ++x) {
            if (src[x] != no_data) {
                const int c = color(static_cast<int>(x),
                                    static_cast<int>(y),
                                    elevation,
                                    evaluator,
                                    cell_size,
                                    src[x],
                                    min_value,
                                    max_value,
                                    no_data);
                dst[3 * x] = c & 0xff;
                dst[3 * x + 1] = (c >> 8) & 0xff;
                dst[3 * x + 2] = (c >> 16) & 0xff;
                m[x] = 255;
            } else {
                dst[3 * x] = dst[3 * x + 1] = dst[3 * x + 2] = 0;
                m[x] = 0;
            }
        }
    });
}

typed_image<unsigned char> colorRampImage(
    int width, int height, const std::function<vector3<unsigned char>(double)>& color) {
    if (!color || width <= 0 || height <= 0) return typed_image<unsigned char>();
    typed_image<unsigned char> out(
        static_cast<size_t>(width), static_cast<size_t>(height), ChannelLayout(ChannelLayout::RGB));
    const double k = height == 1 ? 1.0 : static_cast<double>(height - 1);
    for (int i = 0; i < height; ++i) {
        const vector3<unsigned char> c = color(1.0 - i / k);
        unsigned char* row = out.row(static_cast<size_t>(i));
        for (int x = 0; x < width; ++x)
            for (int ch = 0; ch < 3; ++ch) row[3 * x + ch] = c[ch];
    }
    return out;
}

typed_image<unsigned char> colorRampImage(int width,
                                          int height,
                                          const std::vector<Palette::Entry>& entries) {
    const PaletteEvaluator evaluator(entries, true);
    const std::function<vector3<unsigned char>(double)> color = [&evaluator](double t) {
        const vector3<float> c = evaluator.evaluateNormalized(static_cast<float>(t));
        return vector3<unsigned char>(lowByte(c[0]), lowByte(c[1]), lowByte(c[2]));
    };
    return colorRampImage(width, height, color);
}

typed_image<unsigned char> colorRampImage(int width, int height, bool gray) {
    using ColorFunction = std::function<vector3<unsigned char>(double)>;
    if (gray) return colorRampImage(width, height, ColorFunction(grayColor));
    return colorRampImage(
        width, height, ColorFunction([](double t) { return rainbowColor(t, 128); }));
}

}  // namespace quarvel
