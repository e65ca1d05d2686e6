#include "image/ops/kernels/resize_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace quarvel {

namespace {

constexpr int kTableSize = 1025;

template <typename T>
struct CubicTable {
    T w[kTableSize][2];
    CubicTable() {
        for (int i = 0; i < kTableSize; ++i) {
            const T t = static_cast<T>(i) / static_cast<T>(1024);
            const T s = static_cast<T>(1) + t;
            w[i][0] = (static_cast<T>(1.25) * t - static_cast<T>(2.25)) * t * t + static_cast<T>(1);
            w[i][1] =
                ((static_cast<T>(-0.75) * s + static_cast<T>(3.75)) * s - static_cast<T>(6)) * s +
                static_cast<T>(3);
        }
    }
};

// Weights of the taps at offsets -1, 0, +1, +2 for fraction index i (0..1024).
template <typename T>
void tapWeights(const T (*table)[2], int i, T (&w)[4]) {
    w[0] = table[i][1];
    w[1] = table[i][0];
    w[2] = table[1024 - i][0];
    w[3] = table[1024 - i][1];
}

size_t nearestIndex(size_t i, size_t dst_len, size_t src_len) {
    const size_t index = (std::min(dst_len, src_len) + 2 * src_len * i - 1) / (2 * dst_len);
    return index >= src_len ? index - 1 : index;
}

uint8_t toByte(double v) {
    const double t = std::trunc(v);
    if (!(t > 0.0)) return 0;
    return t >= 255.0 ? 255 : static_cast<uint8_t>(t);
}

// Centre-aligned source coordinate, integer part truncated toward zero.
struct Axis {
    int64_t base;
    double fraction;
};

Axis mapAxis(size_t i, size_t src_len, size_t dst_len) {
    const double s = (static_cast<double>(i) + 0.5) * static_cast<double>(src_len) /
                         static_cast<double>(dst_len) -
                     0.5;
    const double base = std::trunc(s);
    return {static_cast<int64_t>(base), s - base};
}

size_t clampIndex(int64_t i, size_t len) {
    if (i < 0) return 0;
    return static_cast<size_t>(i) >= len ? len - 1 : static_cast<size_t>(i);
}

void cubicHalfWeights(double u, double (&w)[4]) {
    const double s = 1.0 + u;
    const double v = 1.0 - u;
    w[0] = ((-0.5 * s + 2.5) * s - 4.0) * s + 2.0;
    w[1] = (1.5 * u - 2.5) * u * u + 1.0;
    w[2] = (1.5 * v - 2.5) * v * v + 1.0;
    w[3] = 1.0 - w[0] - w[1] - w[2];
}

bool insideMargin(int width, int height, double x, double y) {
    return x >= 4.0 && y >= 4.0 && x <= width - 4.0 && y <= height - 4.0;
}

template <typename T, typename Acc, typename Sample>
void sampleChannels(const Sample* src,
                    int stride,
                    int width,
                    int height,
                    int channels,
                    const T (*table)[2],
                    Acc* out,
                    double x,
                    double y) {
    const int x0 = static_cast<int>(x);
    const int y0 = static_cast<int>(y);
    T wx[4], wy[4];
    tapWeights(table, static_cast<int>((x - x0) * 1024.0), wx);
    tapWeights(table, static_cast<int>((y - y0) * 1024.0), wy);
    (void)width;
    (void)height;
    for (int c = 0; c < channels; ++c) {
        T value = 0;
        for (int r = 0; r < 4; ++r) {
            const Sample* row = src + static_cast<std::ptrdiff_t>(y0 - 1 + r) * stride;
            T line = 0;
            for (int k = 0; k < 4; ++k)
                line += wx[k] *
                        static_cast<T>(row[static_cast<std::ptrdiff_t>(x0 - 1 + k) * channels + c]);
            value += wy[r] * line;
        }
        out[c] = static_cast<Acc>(value);
    }
}

}  // namespace

const double (*initCubicWeightTable())[2] {
    static const CubicTable<double> table;
    return table.w;
}

const float (*initCubicWeightTableFloat())[2] {
    static const CubicTable<float> table;
    return table.w;
}

void resizeNearestU8(const uint8_t* src,
                     size_t src_stride,
                     size_t src_width,
                     size_t src_height,
                     uint8_t* dst,
                     size_t dst_stride,
                     size_t dst_width,
                     size_t dst_height,
                     int channels) {
    if (src_width == 0 || src_height == 0 || dst_width == 0 || dst_height == 0 || channels < 1)
        return;
    const size_t c = static_cast<size_t>(channels);
    std::vector<size_t> offsets(dst_width * c);
    for (size_t x = 0; x < dst_width; ++x) {
        const size_t sx = nearestIndex(x, dst_width, src_width);
        for (size_t ch = 0; ch < c; ++ch) offsets[x * c + ch] = sx * c + ch;
    }
    for (size_t y = 0; y < dst_height; ++y) {
        const uint8_t* s = src + nearestIndex(y, dst_height, src_height) * src_stride;
        uint8_t* d = dst + y * dst_stride;
        for (size_t i = 0; i < offsets.size(); ++i) d[i] = s[offsets[i]];
    }
}

void resizeNearest32(const void* src,
                     int src_stride,
                     int src_width,
                     int src_height,
                     void* dst,
                     int dst_stride,
                     int dst_width,
                     int dst_height) {
    if (!src || src_width <= 0 || src_height <= 0 || dst_width <= 0 || dst_height <= 0) return;
    const uint32_t* s = static_cast<const uint32_t*>(src);
    uint32_t* d = static_cast<uint32_t*>(dst);
    for (int y = 0; y < dst_height; ++y) {
        const size_t sy = nearestIndex(static_cast<size_t>(y),
                                       static_cast<size_t>(dst_height),
                                       static_cast<size_t>(src_height));
        const uint32_t* row = s + sy * static_cast<size_t>(src_stride);
        uint32_t* out = d + static_cast<size_t>(y) * static_cast<size_t>(dst_stride);
        for (int x = 0; x < dst_width; ++x)
            out[x] = row[nearestIndex(static_cast<size_t>(x),
                                      static_cast<size_t>(dst_width),
                                      static_cast<size_t>(src_width))];
    }
}

void resizeBilinearU8(const uint8_t* src,
                      size_t src_stride,
                      size_t src_width,
                      size_t src_height,
                      uint8_t* dst,
                      size_t dst_stride,
                      size_t dst_width,
                      size_t dst_height,
                      int channels) {
    if (channels < 1 || src_width == 0 || src_height == 0 || dst_width == 0) return;
    const size_t c = static_cast<size_t>(channels);
    for (size_t i = 0; i < dst_height; ++i) {
        const Axis ay = mapAxis(i, src_height, dst_height);
        const uint8_t* top = src + clampIndex(ay.base, src_height) * src_stride;
        const uint8_t* bottom = src + clampIndex(ay.base + 1, src_height) * src_stride;
        const double fy = ay.fraction;
        uint8_t* out = dst + i * dst_stride;
        for (size_t k = 0; k < dst_width; ++k) {
            const Axis ax = mapAxis(k, src_width, dst_width);
            const size_t left = clampIndex(ax.base, src_width) * c;
            const size_t right = clampIndex(ax.base + 1, src_width) * c;
            const double fx = ax.fraction;
            for (size_t ch = 0; ch < c; ++ch) {
                const double v = (bottom[right + ch] * fx + bottom[left + ch] * (1.0 - fx)) * fy +
                                 (top[right + ch] * fx + top[left + ch] * (1.0 - fx)) * (1.0 - fy);
                out[k * c + ch] = toByte(v);
            }
        }
    }
}

void resizeBicubicU8(const uint8_t* src,
                     size_t src_stride,
                     size_t src_width,
                     size_t src_height,
                     uint8_t* dst,
                     size_t dst_stride,
                     size_t dst_width,
                     size_t dst_height,
                     int channels) {
    if (channels < 1 || src_width == 0 || src_height == 0 || dst_height == 0 || dst_width == 0)
        return;
    const size_t c = static_cast<size_t>(channels);
    // Column weights and offsets once per destination column.
    std::vector<double> column_weights(dst_width * 4);
    std::vector<size_t> column_offsets(dst_width * 4);
    for (size_t k = 0; k < dst_width; ++k) {
        const Axis ax = mapAxis(k, src_width, dst_width);
        double w[4];
        cubicHalfWeights(ax.fraction, w);
        for (int t = 0; t < 4; ++t) {
            column_weights[k * 4 + t] = w[t];
            column_offsets[k * 4 + t] = clampIndex(ax.base - 1 + t, src_width) * c;
        }
    }
    for (size_t i = 0; i < dst_height; ++i) {
        const Axis ay = mapAxis(i, src_height, dst_height);
        double wy[4];
        cubicHalfWeights(ay.fraction, wy);
        const uint8_t* rows[4];
        for (int t = 0; t < 4; ++t)
            rows[t] = src + clampIndex(ay.base - 1 + t, src_height) * src_stride;
        uint8_t* out = dst + i * dst_stride;
        for (size_t k = 0; k < dst_width; ++k) {
            const double* wx = &column_weights[k * 4];
            const size_t* ox = &column_offsets[k * 4];
            for (size_t ch = 0; ch < c; ++ch) {
                double v = 0.0;
                for (int r = 0; r < 4; ++r) {
                    double line = 0.0;
                    for (int t = 0; t < 4; ++t) line += wx[t] * rows[r][ox[t] + ch];
                    v += wy[r] * line;
                }
                out[k * c + ch] = toByte(v);
            }
        }
    }
}

void resizeBicubicFloat(
    const float* src, int src_width, int src_height, float* dst, int dst_width, int dst_height) {
    if (!src || !dst || src_width <= 0 || src_height <= 0 || dst_width <= 0 || dst_height <= 0)
        return;
    const float(*table)[2] = initCubicWeightTableFloat();
    const float rx = static_cast<float>(src_width) / static_cast<float>(dst_width);
    const float ry = static_cast<float>(src_height) / static_cast<float>(dst_height);
    const size_t w = static_cast<size_t>(dst_width);
    std::vector<int> column_base(w);
    std::vector<int> column_fraction(w);
    for (size_t k = 0; k < w; ++k) {
        const float position = static_cast<float>(k) * rx;
        const int base = static_cast<int>(position);
        column_base[k] = base;
        column_fraction[k] =
            static_cast<int>((position - static_cast<float>(base)) * 1024.0f + 0.5f);
    }
    // Ring of four horizontally resampled source rows, source row r in slot r mod 4.
    std::vector<float> ring(4 * w);
    int tags[4] = {-1, -1, -1, -1};
    auto resampleRow = [&](int r) -> const float* {
        float* slot = ring.data() + static_cast<size_t>(r % 4) * w;
        if (tags[r % 4] == r) return slot;
        tags[r % 4] = r;
        const float* row = src + static_cast<size_t>(r) * static_cast<size_t>(src_width);
        for (size_t k = 0; k < w; ++k) {
            float wx[4];
            tapWeights(table, column_fraction[k], wx);
            float v = 0.0f;
            for (int t = 0; t < 4; ++t)
                v += wx[t] * row[std::clamp(column_base[k] - 1 + t, 0, src_width - 1)];
            slot[k] = v;
        }
        return slot;
    };
    for (int y = 0; y < dst_height; ++y) {
        const float position = static_cast<float>(y) * ry;
        const int base = static_cast<int>(position);
        float wy[4];
        tapWeights(
            table, static_cast<int>((position - static_cast<float>(base)) * 1024.0f + 0.5f), wy);
        const float* rows[4];
        for (int t = 0; t < 4; ++t)
            rows[t] = resampleRow(std::clamp(base - 1 + t, 0, src_height - 1));
        float* out = dst + static_cast<size_t>(y) * w;
        for (size_t k = 0; k < w; ++k) {
            float v = 0.0f;
            for (int t = 0; t < 4; ++t) v += wy[t] * rows[t][k];
            out[k] = v;
        }
    }
}

bool warpAffineBilinearU8(const uint8_t* src,
                          int src_stride,
                          int src_width,
                          int src_height,
                          uint8_t* dst,
                          int dst_stride,
                          int dst_width,
                          int dst_height,
                          int channels,
                          const double* m) {
    if (channels != 1 && channels != 3 && channels != 4) return true;
    const std::ptrdiff_t c = channels;
    for (int i = 0; i < dst_height; ++i) {
        uint8_t* out = dst + static_cast<std::ptrdiff_t>(i) * dst_stride;
        for (int j = 0; j < dst_width; ++j) {
            const double x = m[0] * j + m[1] * i + m[2];
            const double y = m[3] * j + m[4] * i + m[5];
            if (!(x >= 0.0 && y >= 0.0 && x <= src_width - 1.0 && y <= src_height - 1.0)) continue;
            const int x0 = static_cast<int>(x);
            const int y0 = static_cast<int>(y);
            if (x0 >= src_width - 1 || y0 >= src_height - 1) continue;
            const double fx = x - x0;
            const double fy = y - y0;
            const uint8_t* p00 = src + static_cast<std::ptrdiff_t>(y0) * src_stride + x0 * c;
            const uint8_t* p01 = p00 + src_stride;
            for (std::ptrdiff_t ch = 0; ch < c; ++ch) {
                const double v = (1 - fy) * (1 - fx) * p00[ch] + (1 - fy) * fx * p00[c + ch] +
                                 fy * (1 - fx) * p01[ch] + fy * fx * p01[c + ch];
                out[j * c + ch] = static_cast<uint8_t>(v);
            }
        }
    }
    return true;
}

double sampleBicubicFloat(const float* src, int stride, int width, int height, double x, double y) {
    if (!insideMargin(width, height, x, y)) return 0.0;
    float v = 0.0f;
    sampleChannels(src, stride, width, height, 1, initCubicWeightTableFloat(), &v, x, y);
    return v;
}

double sampleBicubicU8(const uint8_t* src, int stride, int width, int height, double x, double y) {
    if (!insideMargin(width, height, x, y)) return 0.0;
    float v = 0.0f;
    sampleChannels(src, stride, width, height, 1, initCubicWeightTableFloat(), &v, x, y);
    return v;
}

void sampleBicubicU8Channels(const uint8_t* src,
                             int stride,
                             int width,
                             int height,
                             int channels,
                             double* out,
                             double x,
                             double y) {
    if (!insideMargin(width, height, x, y)) {
        std::fill(out, out + std::max(channels, 0), 0.0);
        return;
    }
    sampleChannels(src, stride, width, height, channels, initCubicWeightTable(), out, x, y);
}

void sampleBicubicFloatChannels(const float* src,
                                int stride,
                                int width,
                                int height,
                                int channels,
                                double* out,
                                double x,
                                double y) {
    if (!insideMargin(width, height, x, y)) {
        std::fill(out, out + std::max(channels, 0), 0.0);
        return;
    }
    sampleChannels(src, stride, width, height, channels, initCubicWeightTable(), out, x, y);
}

}  // namespace quarvel
