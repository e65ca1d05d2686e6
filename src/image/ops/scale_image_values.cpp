#include "image/ops/scale_image_values.h"

#include "image/detail/image_ops_support.h"

#include <cmath>
#include <limits>
#include <type_traits>

namespace quarvel {

namespace {

template <class T>
T scaledSample(T sample, double factor) {
    const double p = static_cast<double>(sample) * factor;
    if constexpr (std::is_floating_point_v<T>) {
        const double m = static_cast<double>(std::numeric_limits<T>::max());
        return static_cast<T>(p > m ? m : p);
    } else {
        return detail::sampleFromDouble<T>(p);
    }
}

}  // namespace

template <class T>
typed_image<T> scaleImageValues(const typed_image<T>& image, double factor) {
    if (image.empty() || factor == 1.0) return image;
    // For integer samples a NaN product has no value of the type: treat the factor as 0.
    if (!std::is_floating_point_v<T> && std::isnan(factor)) factor = 0.0;
    typed_image<T> out(image.width, image.height, image.channels);
    detail::copyRoles(image, out);
    const int alpha = detail::alphaChannel(image);
    const size_t c = static_cast<size_t>(image.channels);
    for (size_t y = 0; y < image.height; ++y) {
        const T* src = image.row(y);
        T* dst = out.row(y);
        for (size_t x = 0; x < image.width; ++x)
            for (size_t k = 0; k < c; ++k) {
                const size_t i = x * c + k;
                dst[i] = static_cast<int>(k) == alpha ? src[i] : scaledSample(src[i], factor);
            }
    }
    return out;
}

any_image scaleImageValues(const any_image& image, double factor) {
    if (image.empty()) return image;
    return detail::dispatchImageType(image.type, [&](auto tag) {
        using T = decltype(tag);
        if (factor == 1.0) return image;
        return any_image::fromTypedImage(
            scaleImageValues(typed_image<T>::fromAnyImage(image), factor));
    });
}

template typed_image<signed char> scaleImageValues(const typed_image<signed char>&, double);
template typed_image<unsigned char> scaleImageValues(const typed_image<unsigned char>&, double);
template typed_image<short> scaleImageValues(const typed_image<short>&, double);
template typed_image<unsigned short> scaleImageValues(const typed_image<unsigned short>&, double);
template typed_image<int> scaleImageValues(const typed_image<int>&, double);
template typed_image<unsigned int> scaleImageValues(const typed_image<unsigned int>&, double);
template typed_image<long> scaleImageValues(const typed_image<long>&, double);
template typed_image<unsigned long> scaleImageValues(const typed_image<unsigned long>&, double);
template typed_image<float> scaleImageValues(const typed_image<float>&, double);
template typed_image<double> scaleImageValues(const typed_image<double>&, double);

}  // namespace quarvel
