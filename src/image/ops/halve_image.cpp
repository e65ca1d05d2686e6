#include "image/ops/halve_image.h"

#include "image/detail/image_ops_support.h"

#include <type_traits>

namespace quarvel {

namespace {

template <class T>
T meanOfFour(T tl, T bl, T tr, T br) {
    if constexpr (std::is_floating_point_v<T>) {
        return (((tl + bl) + tr) + br) * T(0.25);
    } else if constexpr (std::is_signed_v<T>) {
        const __int128 sum = static_cast<__int128>(tl) + bl + tr + br;
        return static_cast<T>((sum + 2) / 4);
    } else {
        const unsigned __int128 sum = static_cast<unsigned __int128>(tl) + bl + tr + br;
        return static_cast<T>((sum + 2) / 4);
    }
}

}  // namespace

template <class T>
typed_image<T> halveImage(const typed_image<T>& image) {
    if (image.empty()) return typed_image<T>();
    const size_t w = image.width, h = image.height;
    const size_t c = static_cast<size_t>(image.channels);
    typed_image<T> out((w + 1) / 2, (h + 1) / 2, image.channels);
    detail::copyRoles(image, out);
    for (size_t y = 0; y < out.height; ++y) {
        const T* top = image.row(2 * y);
        const T* bottom = image.row(2 * y + 1 < h ? 2 * y + 1 : 2 * y);
        T* dst = out.row(y);
        for (size_t x = 0; x < out.width; ++x) {
            const size_t left = 2 * x * c;
            const size_t right = (2 * x + 1 < w ? 2 * x + 1 : 2 * x) * c;
            for (size_t k = 0; k < c; ++k)
                dst[x * c + k] =
                    meanOfFour(top[left + k], bottom[left + k], top[right + k], bottom[right + k]);
        }
    }
    return out;
}

any_image halveImage(const any_image& image) {
    if (image.empty()) return any_image();
    return detail::dispatchImageType(image.type, [&](auto tag) {
        using T = decltype(tag);
        return any_image::fromTypedImage(halveImage(typed_image<T>::fromAnyImage(image)));
    });
}

template typed_image<signed char> halveImage(const typed_image<signed char>&);
template typed_image<unsigned char> halveImage(const typed_image<unsigned char>&);
template typed_image<short> halveImage(const typed_image<short>&);
template typed_image<unsigned short> halveImage(const typed_image<unsigned short>&);
template typed_image<int> halveImage(const typed_image<int>&);
template typed_image<unsigned int> halveImage(const typed_image<unsigned int>&);
template typed_image<long> halveImage(const typed_image<long>&);
template typed_image<unsigned long> halveImage(const typed_image<unsigned long>&);
template typed_image<float> halveImage(const typed_image<float>&);
template typed_image<double> halveImage(const typed_image<double>&);

}  // namespace quarvel
