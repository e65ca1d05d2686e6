#include "image/ops/tone_map.h"

#include "image/detail/image_ops_support.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace quarvel {

namespace {

struct GammaTable {
    unsigned char entry[512];
    GammaTable() {
        const float e = 1.0f / 2.2f;
        for (int i = 0; i < 512; ++i) {
            const float x = static_cast<float>(i) * (1.0f / 512.0f);
            const float p =
                static_cast<float>(std::pow(static_cast<double>(x), static_cast<double>(e)));
            const float v = p * 255.0f;
            entry[i] = v >= 255.0f ? 255 : (v > 0.0f ? static_cast<unsigned char>(v) : 0);
        }
    }
};

// Truncation toward zero held within [0, limit]; NaN gives 0.
template <class F>
int clampedIndex(F v, int limit) {
    if (!(v > F(0))) return 0;
    if (v >= static_cast<F>(limit)) return limit;
    return static_cast<int>(v);
}

template <class F>
typed_image<unsigned char> toneMap(const typed_image<F>& image, double key) {
    if (image.empty()) return typed_image<unsigned char>();
    // The exposure is 0.5 / key: a key that is not a positive number has no exposure.
    if (!(key > 0.0) || !std::isfinite(key)) throw std::runtime_error("Invalid tone mapping key");
    const GammaTable table;
    typed_image<unsigned char> out(image.width, image.height, image.channels);
    detail::copyRoles(image, out);
    const F s = static_cast<F>(static_cast<float>(0.5 / key));
    const int alpha = detail::alphaChannel(image);
    const size_t c = static_cast<size_t>(image.channels);
    const int64_t rows = static_cast<int64_t>(image.height);
#pragma omp parallel for schedule(static)
    for (int64_t y = 0; y < rows; ++y) {
        const F* src = image.row(static_cast<size_t>(y));
        unsigned char* dst = out.row(static_cast<size_t>(y));
        for (size_t x = 0; x < image.width; ++x)
            for (size_t k = 0; k < c; ++k) {
                const size_t i = x * c + k;
                const bool is_alpha = static_cast<int>(k) == alpha;
                F v = src[i];
                if (!is_alpha) v = v * s;
                if (v < F(0))
                    v = F(0);
                else if (v > F(1))
                    v = F(1);
                dst[i] = is_alpha ? static_cast<unsigned char>(clampedIndex(v * F(255), 255))
                                  : table.entry[clampedIndex(v * F(512), 511)];
            }
    }
    return out;
}

}  // namespace

typed_image<unsigned char> toneMapTo8Bit(const typed_image<float>& image, double key) {
    return toneMap(image, key);
}

typed_image<unsigned char> toneMapTo8Bit(const typed_image<double>& image, double key) {
    return toneMap(image, key);
}

typed_image<unsigned char> toneMapTo8Bit(const any_image& image, double key) {
    if (image.empty()) return typed_image<unsigned char>();
    if (image.type == kDataTypeFloat32)
        return toneMap(typed_image<float>::fromAnyImage(image), key);
    if (image.type == kDataTypeFloat64)
        return toneMap(typed_image<double>::fromAnyImage(image), key);
    throwUnsupportedDataType(image.type);
}

}  // namespace quarvel
