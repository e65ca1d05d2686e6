#pragma once

#include "image/data_type.h"
#include "image/formats/image_format.h"
#include "image/typed_image.h"

#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace quarvel::test {

// A w x h image of the type and channel count with a deterministic pattern spread over the
// type's range (floats in 0 to 1), every sample different from its neighbours.
inline any_image patternImage(size_t w, size_t h, int channels, int type, unsigned seed = 1) {
    any_image image;
    image.allocate(w, h, channels, type);
    std::mt19937 random(seed);
    dispatchDataType(type, [&](auto zero) {
        using T = decltype(zero);
        for (size_t y = 0; y < h; ++y) {
            T* row = reinterpret_cast<T*>(image.row(y));
            for (size_t i = 0; i < w * size_t(channels); ++i) {
                const uint32_t r = random();
                if constexpr (std::is_same_v<T, half>) {
                    row[i] = half(float(r % 1024) / 1023.0f);
                } else if constexpr (std::is_floating_point_v<T>) {
                    row[i] = T(r % 100000) / T(99999);
                } else {
                    uint64_t wide = (uint64_t(r) << 32) | random();
                    T value;
                    std::memcpy(&value, &wide, sizeof(T));
                    row[i] = value;
                }
            }
        }
        return 0;
    });
    return image;
}

inline any_image withLayout(any_image image, int preset) {
    image.setChannelLayout(ChannelLayout(preset));
    return image;
}

// Bytes of the image's pixels row by row, without padding.
inline std::string pixelBytes(const any_image& image) {
    std::string bytes;
    const size_t row = image.width * size_t(image.channels) * image.sampleSize();
    for (size_t y = 0; y < image.height; ++y) {
        bytes.append(reinterpret_cast<const char*>(image.row(y)), row);
    }
    return bytes;
}

// Writes the image into a string stream in the format; empty when writing fails.
inline std::string encodeImage(int format,
                               const any_image& image,
                               const MetadataMap& metadata = {}) {
    std::stringstream out(std::ios_base::in | std::ios_base::out | std::ios_base::binary);
    if (!writeImage(out, format, image, metadata)) return std::string();
    return out.str();
}

inline any_image decodeImage(const std::string& bytes,
                             int format = 0,
                             ImageInfo* info = nullptr,
                             int data_type = 0,
                             const ChannelLayout& layout = ChannelLayout()) {
    std::istringstream in(bytes);
    ImageInfo local;
    return readImageWithInfo(in,
                             format,
                             layout,
                             data_type,
                             0,
                             MetadataMap(),
                             info != nullptr ? *info : local,
                             ImageProgress());
}

}  // namespace quarvel::test
