#include "image/ops/linearize_image.h"

#include <array>
#include <cmath>
#include <cstdint>

namespace quarvel {

typed_image<float> linearizeImage(const typed_image<unsigned char>& image) {
    if (image.empty() || image.width == 0 || image.height == 0) return typed_image<float>();
    std::array<float, 256> gamma;
    std::array<float, 256> plain;
    for (int v = 0; v < 256; ++v) {
        gamma[v] = static_cast<float>(std::pow(v / 255.0, 2.2));
        plain[v] = static_cast<float>(v / 255.0);
    }
    typed_image<float> out(image.width, image.height, image.channels);
    out.setChannelLayout(image.channelLayout());
    const int channels = image.channels;
    const int alpha =
        image.roles.alpha >= 0 && image.roles.alpha < channels ? image.roles.alpha : -1;
    const size_t width = image.width;
    const int64_t rows = static_cast<int64_t>(image.height);
#pragma omp parallel for
    for (int64_t y = 0; y < rows; ++y) {
        const unsigned char* in = image.row(static_cast<size_t>(y));
        float* o = out.row(static_cast<size_t>(y));
        for (size_t x = 0; x < width; ++x) {
            for (int c = 0; c < channels; ++c) {
                const size_t i = x * static_cast<size_t>(channels) + static_cast<size_t>(c);
                o[i] = c == alpha ? plain[in[i]] : gamma[in[i]];
            }
        }
    }
    return out;
}

}  // namespace quarvel
