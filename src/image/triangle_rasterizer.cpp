#include "image/triangle_rasterizer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace quarvel {
namespace {

constexpr int kAttributes = 12;
constexpr float RasterVertex::*kFields[kAttributes] = {&RasterVertex::x,
                                                       &RasterVertex::y,
                                                       &RasterVertex::depth,
                                                       &RasterVertex::value,
                                                       &RasterVertex::extra,
                                                       &RasterVertex::red,
                                                       &RasterVertex::green,
                                                       &RasterVertex::blue,
                                                       &RasterVertex::alpha,
                                                       &RasterVertex::s,
                                                       &RasterVertex::t,
                                                       &RasterVertex::q};

// Beyond this the row keys would not fit the 64-bit row counter.
constexpr float kCoordinateLimit = 1e18f;

inline void addScaled(RasterVertex& target, const RasterVertex& step, float times) {
    for (auto field : kFields) target.*field += step.*field * times;
}

// ceil of a span end as a column, limited to [lo, hi] before the conversion.
inline std::int64_t columnBound(float v, std::int64_t lo, std::int64_t hi) {
    const float c = std::ceil(v);
    if (!(c > static_cast<float>(lo))) return lo;
    if (!(c < static_cast<float>(hi))) return hi;
    return static_cast<std::int64_t>(c);
}

inline float clampUnit(float v) {
    if (!(v > 0.0f)) return 0.0f;
    return v < 1.0f ? v : 1.0f;
}

// Truncates a value already scaled to an integer full scale, limited to that scale.
template <class I>
inline I truncateTo(float v, float full_scale) {
    if (!(v > 0.0f)) return I(0);
    if (v >= full_scale) return static_cast<I>(full_scale);
    return static_cast<I>(v);
}

struct Edge {
    float position;
    float slope;
};

}  // namespace

void writeFragmentDefault(const RasterVertex& f, const RasterContext* context, RasterTarget& px) {
    if (px.depth != nullptr) {
        if (*px.depth >= f.depth) return;
        *px.depth = f.depth;
    }
    if (px.colorF32 != nullptr || px.colorU16 != nullptr || px.colorU8 != nullptr) {
        const RasterTexture* texture = context != nullptr ? context->texture : nullptr;
        if (texture != nullptr) {
            const float iq = 1.0f / f.q;
            const float u = f.s * iq, v = f.t * iq;
            if (px.colorF32 != nullptr) texture->sample(u, v, px.colorF32, px.channels);
            if (px.colorU16 != nullptr) texture->sample(u, v, px.colorU16, px.channels);
            if (px.colorU8 != nullptr) texture->sample(u, v, px.colorU8, px.channels);
        } else {
            const float flat[4] = {f.red, f.green, f.blue, f.alpha};
            for (int i = 0; i < px.channels; ++i) {
                const float c = i < 4 ? clampUnit(flat[i]) : 0.0f;
                if (px.colorF32 != nullptr) px.colorF32[i] = c;
                if (px.colorU16 != nullptr)
                    px.colorU16[i] = truncateTo<std::uint16_t>(c * 65535.0f, 65535.0f);
                if (px.colorU8 != nullptr)
                    px.colorU8[i] = truncateTo<std::uint8_t>(c * 255.0f, 255.0f);
            }
        }
    }
    if (px.value != nullptr) *px.value = f.value;
    if (px.mask != nullptr) *px.mask = truncateTo<std::uint8_t>(255.0f * f.value, 255.0f);
}

void rasterizeTriangle(const RasterVertex& a,
                       const RasterVertex& b,
                       const RasterVertex& c,
                       const RasterContext* context,
                       const RasterTarget& target,
                       RasterFragmentCallback callback) {
    if (callback == nullptr) callback = writeFragmentDefault;
    for (const RasterVertex* v : {&a, &b, &c}) {
        if (!(std::fabs(v->x) <= kCoordinateLimit) || !(std::fabs(v->y) <= kCoordinateLimit))
            return;
    }
    const RasterVertex* top = &a;
    const RasterVertex* mid = &b;
    const RasterVertex* bot = &c;
    auto key = [](const RasterVertex* v) { return static_cast<std::int64_t>(std::ceil(v->y)); };
    if (key(top) > key(mid)) std::swap(top, mid);
    if (key(bot) < key(mid)) std::swap(mid, bot);
    if (key(top) > key(mid)) std::swap(top, mid);
    const std::int64_t kt = key(top), km = key(mid), kb = key(bot);
    if (kt == kb) return;

    const float dxM = mid->x - top->x, dyM = mid->y - top->y;
    const float dxB = bot->x - top->x, dyB = bot->y - top->y;
    const float det = dyM * dxB - dyB * dxM;
    if (det == 0.0f || !std::isfinite(det)) return;
    const float inv = 1.0f / det;

    // Plane gradients of every attribute along x and y.
    RasterVertex gx, gy;
    for (auto field : kFields) {
        const float daM = mid->*field - top->*field;
        const float daB = bot->*field - top->*field;
        gx.*field = daB * (dyM * inv) - daM * (dyB * inv);
        gy.*field = daM * (dxB * inv) - daB * (dxM * inv);
    }

    const float d = static_cast<float>(kt) - top->y;
    RasterVertex base = *top;
    addScaled(base, gy, d);
    // The keys of top and bottom differ, so dyB is not 0; the short edge of a part is used only
    // when that part has rows, which makes its divisor non-zero as well.
    Edge longEdge{top->x + (dxB / dyB) * d, dxB / dyB};
    Edge shortEdge{0.0f, 0.0f};
    if (km != kt) shortEdge = {top->x + (dxM / dyM) * d, dxM / dyM};

    const std::int64_t win_x0 = target.originX;
    const std::int64_t win_x1 = win_x0 + static_cast<std::int64_t>(target.width);
    const std::int64_t win_y0 = target.originY;
    const std::int64_t win_y1 = win_y0 + static_cast<std::int64_t>(target.height);
    const size_t channels = target.channels > 0 ? static_cast<size_t>(target.channels) : 0;

    RasterVertex fragment;
    RasterTarget pixel = target;
    std::int64_t row = kt;
    auto advance = [&](std::int64_t rows) {
        const float n = static_cast<float>(rows);
        addScaled(base, gy, n);
        longEdge.position += longEdge.slope * n;
        shortEdge.position += shortEdge.slope * n;
        row += rows;
    };

    for (int part = 0; part < 2; ++part) {
        const std::int64_t end = part == 0 ? km : kb;
        if (part == 1) {
            if (km == kb) break;
            const float slope = (bot->x - mid->x) / (bot->y - mid->y);
            shortEdge = {mid->x + slope * (static_cast<float>(km) - mid->y), slope};
        }
        if (row >= end) continue;
        // Rows above the window are stepped over at once; rows below it end the triangle.
        if (row < win_y0) advance(std::min(end, win_y0) - row);
        for (; row < end; advance(1)) {
            if (row >= win_y1) return;
            const bool long_left = longEdge.position < shortEdge.position;
            const float left = long_left ? longEdge.position : shortEdge.position;
            const float right = long_left ? shortEdge.position : longEdge.position;
            const std::int64_t start = columnBound(left, win_x0, win_x1);
            const std::int64_t stop = columnBound(right, win_x0, win_x1);
            if (start >= stop) continue;

            fragment = base;
            addScaled(fragment, gx, static_cast<float>(start) - base.x);
            const size_t offset =
                static_cast<size_t>(row - win_y0) * static_cast<size_t>(target.width) +
                static_cast<size_t>(start - win_x0);
            for (std::int64_t col = start; col < stop; ++col) {
                const size_t at = offset + static_cast<size_t>(col - start);
                pixel = target;
                if (target.depth != nullptr) pixel.depth = target.depth + at;
                if (target.value != nullptr) pixel.value = target.value + at;
                if (target.mask != nullptr) pixel.mask = target.mask + at;
                if (target.colorF32 != nullptr) pixel.colorF32 = target.colorF32 + at * channels;
                if (target.colorU16 != nullptr) pixel.colorU16 = target.colorU16 + at * channels;
                if (target.colorU8 != nullptr) pixel.colorU8 = target.colorU8 + at * channels;
                callback(fragment, context, pixel);
                addScaled(fragment, gx, 1.0f);
            }
        }
    }
}

namespace {

// The four taps around (u, v) as sample offsets with their fractions; border pixels repeat.
struct BilinearTaps {
    std::int64_t o00, o10, o01, o11;
    float fx, fy;
};

BilinearTaps tapsAt(const RasterTexture& tex, float u, float v) {
    // Positions more than a pixel outside the image sample the border alike; the limit keeps the
    // integer conversion defined and sends NaN to the first pixel.
    auto split = [](float p, float size, std::int64_t& p0, float& fp) {
        p = p > -1.0f ? (p < size ? p : size) : -1.0f;
        const float fl = std::floor(p);
        p0 = static_cast<std::int64_t>(fl);
        fp = p - fl;
    };
    const float w = static_cast<float>(tex.width), h = static_cast<float>(tex.height);
    std::int64_t x0, y0;
    BilinearTaps t;
    split(u * w - 0.5f, w, x0, t.fx);
    split(v * h - 0.5f, h, y0, t.fy);
    const std::int64_t wmax = static_cast<std::int64_t>(tex.width) - 1;
    const std::int64_t hmax = static_cast<std::int64_t>(tex.height) - 1;
    const std::int64_t tc = tex.channels;
    const std::int64_t c0 = std::clamp<std::int64_t>(x0, 0, wmax) * tc;
    const std::int64_t c1 = std::clamp<std::int64_t>(x0 + 1, 0, wmax) * tc;
    const std::int64_t r0 = std::clamp<std::int64_t>(y0, 0, hmax) * tex.stride;
    const std::int64_t r1 = std::clamp<std::int64_t>(y0 + 1, 0, hmax) * tex.stride;
    t.o00 = r0 + c0;
    t.o10 = r0 + c1;
    t.o01 = r1 + c0;
    t.o11 = r1 + c1;
    return t;
}

// Full-scale value of a sample type: what 1.0 of a float sample stands for.
template <class S>
constexpr float fullScale() {
    if constexpr (sizeof(S) == 1) {
        return 255.0f;
    } else if constexpr (sizeof(S) == 2) {
        return 65535.0f;
    } else {
        return 1.0f;
    }
}

template <class S, class D>
inline D convertSum(float sum) {
    constexpr float src_full = fullScale<S>();
    constexpr float dst_full = fullScale<D>();
    if constexpr (std::is_same_v<D, float>) {
        if constexpr (std::is_same_v<S, float>) {
            return sum;
        } else {
            return sum / src_full;
        }
    } else {
        float scaled = sum;
        if constexpr (std::is_same_v<S, float>) {
            scaled = sum * dst_full;
        } else if constexpr (src_full < dst_full) {
            scaled = sum * 257.0f;
        } else if constexpr (src_full > dst_full) {
            scaled = sum / 257.0f;
        }
        return truncateTo<D>(scaled, dst_full);
    }
}

template <class S, class D>
void sampleTyped(const RasterTexture& tex, const S* data, float u, float v, D* out, int channels) {
    if (data == nullptr || tex.width == 0 || tex.height == 0 || tex.channels <= 0) {
        for (int i = 0; i < channels; ++i) out[i] = D(0);
        return;
    }
    const BilinearTaps t = tapsAt(tex, u, v);
    const float wx0 = 1.0f - t.fx, wy0 = 1.0f - t.fy;
    for (int i = 0; i < channels; ++i) {
        if (i >= tex.channels) {
            out[i] = D(0);
            continue;
        }
        const float sum = static_cast<float>(data[t.o00 + i]) * wx0 * wy0 +
                          static_cast<float>(data[t.o10 + i]) * t.fx * wy0 +
                          static_cast<float>(data[t.o01 + i]) * wx0 * t.fy +
                          static_cast<float>(data[t.o11 + i]) * t.fx * t.fy;
        out[i] = convertSum<S, D>(sum);
    }
}

template <class D>
void sampleAny(const RasterTexture& tex, float u, float v, D* out, int channels) {
    if (tex.dataU8 != nullptr) {
        sampleTyped(tex, tex.dataU8, u, v, out, channels);
    } else if (tex.dataU16 != nullptr) {
        sampleTyped(tex, tex.dataU16, u, v, out, channels);
    } else {
        sampleTyped(tex, tex.dataF32, u, v, out, channels);
    }
}

}  // namespace

void RasterTexture::sample(float u, float v, float* out, int n) const {
    sampleAny(*this, u, v, out, n);
}
void RasterTexture::sample(float u, float v, std::uint16_t* out, int n) const {
    sampleAny(*this, u, v, out, n);
}
void RasterTexture::sample(float u, float v, std::uint8_t* out, int n) const {
    sampleAny(*this, u, v, out, n);
}

}  // namespace quarvel
