#include "image/typed_image.h"

#include <type_traits>

namespace quarvel {

void any_image::allocate(size_t w, size_t h, int c, int t) {
    if (w == width && h == height && c == channels && t == type) return;
    if (c < 0) throw std::runtime_error("Negative channel count");
    if (t < kDataTypeInt8 || t > kDataTypeFloat64) throw std::runtime_error("Invalid data type");
    const size_t sample_bytes = dataTypeSize(t);
    detail::checkImageSize(w, h, c, sample_bytes);
    SharedBuffer fresh(w * h * static_cast<size_t>(c) * sample_bytes);
    buffer = fresh;
    width = w;
    height = h;
    channels = c;
    stride = w * static_cast<size_t>(c) * sample_bytes;
    type = t;
    data = detail::bufferData<unsigned char>(buffer);
}

void any_image::setZero() {
    if (data == nullptr) return;
    dispatchDataType(type, [&](auto t) {
        using T = decltype(t);
        typed_image<T>::fromAnyImage(*this).setZero();
    });
}

Variant imagePixelToVariant(const any_image& image, size_t x, size_t y) {
    if (image.type == kDataTypeFloat16 || image.type < kDataTypeInt8 ||
        image.type > kDataTypeFloat64) {
        return Variant();
    }
    const size_t channels = static_cast<size_t>(image.channels);
    const unsigned char* pixel = image.data + y * image.stride + x * channels * image.sampleSize();
    return dispatchDataType(image.type, [&](auto t) -> Variant {
        using T = decltype(t);
        if constexpr (std::is_same_v<T, half>) {
            return Variant();
        } else if constexpr (std::is_same_v<T, signed char>) {
            // Variant keeps signed 8-bit values as char.
            return Variant(static_cast<const char*>(static_cast<const void*>(pixel)), channels);
        } else if constexpr (std::is_same_v<T, long>) {
            return Variant(static_cast<const long long*>(static_cast<const void*>(pixel)),
                           channels);
        } else if constexpr (std::is_same_v<T, unsigned long>) {
            return Variant(static_cast<const unsigned long long*>(static_cast<const void*>(pixel)),
                           channels);
        } else {
            return Variant(static_cast<const T*>(static_cast<const void*>(pixel)), channels);
        }
    });
}

}  // namespace quarvel
