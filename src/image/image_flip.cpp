#include "image/image_flip.h"

#include <cstring>

namespace quarvel {

template <class T>
typed_image<T> flipImage(const typed_image<T>& image, bool horizontal, bool vertical) {
    if (image.data == nullptr) return typed_image<T>();
    if (!horizontal && !vertical) return image;
    typed_image<T> out;
    out.resize(image.width, image.height, image.channels);
    const size_t w = image.width, h = image.height;
    const size_t n = static_cast<size_t>(image.channels);
    for (size_t i = 0; i < h; ++i) {
        const T* src = image.row(vertical ? h - 1 - i : i);
        T* dst = out.row(i);
        if (!horizontal) {
            std::memcpy(static_cast<void*>(dst), src, w * n * sizeof(T));
            continue;
        }
        for (size_t j = 0; j < w; ++j)
            std::memcpy(static_cast<void*>(dst + j * n), src + (w - 1 - j) * n, n * sizeof(T));
    }
    out.roles = image.roles;
    out.roles.resetOutOfRange(out.channels);
    return out;
}

any_image flipImage(const any_image& image, bool horizontal, bool vertical) {
    if (image.data == nullptr) return any_image();
    if (!horizontal && !vertical) {
        // Checked here too, so an unknown type fails the same way with or without flags.
        if (dataTypeSize(image.type) == 0) throwUnsupportedDataType(image.type);
        return image;
    }
    return dispatchDataType(image.type, [&](auto t) {
        using T = decltype(t);
        return any_image::fromTypedImage(
            flipImage(typed_image<T>::fromAnyImage(image), horizontal, vertical));
    });
}

template typed_image<signed char> flipImage(const typed_image<signed char>&, bool, bool);
template typed_image<unsigned char> flipImage(const typed_image<unsigned char>&, bool, bool);
template typed_image<short> flipImage(const typed_image<short>&, bool, bool);
template typed_image<unsigned short> flipImage(const typed_image<unsigned short>&, bool, bool);
template typed_image<half> flipImage(const typed_image<half>&, bool, bool);
template typed_image<int> flipImage(const typed_image<int>&, bool, bool);
template typed_image<unsigned int> flipImage(const typed_image<unsigned int>&, bool, bool);
template typed_image<float> flipImage(const typed_image<float>&, bool, bool);
template typed_image<long> flipImage(const typed_image<long>&, bool, bool);
template typed_image<unsigned long> flipImage(const typed_image<unsigned long>&, bool, bool);
template typed_image<double> flipImage(const typed_image<double>&, bool, bool);

}  // namespace quarvel
