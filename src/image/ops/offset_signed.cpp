#include "image/ops/offset_signed.h"

#include "image/detail/image_ops_support.h"

#include <type_traits>

namespace quarvel {

template <class T>
typed_image<std::make_unsigned_t<T>> offsetSignedToUnsigned(const typed_image<T>& image) {
    using U = std::make_unsigned_t<T>;
    if (image.empty()) return typed_image<U>();
    typed_image<U> out(image.width, image.height, image.channels);
    detail::copyRoles(image, out);
    // Adding 2^(n-1) modulo 2^n is flipping the top bit of the two's-complement sample.
    constexpr U kTopBit = static_cast<U>(U(1) << (sizeof(U) * 8 - 1));
    const size_t n = image.width * static_cast<size_t>(image.channels);
    for (size_t y = 0; y < image.height; ++y) {
        const T* src = image.row(y);
        U* dst = out.row(y);
        for (size_t i = 0; i < n; ++i) dst[i] = static_cast<U>(static_cast<U>(src[i]) ^ kTopBit);
    }
    return out;
}

any_image offsetSignedToUnsigned(const any_image& image) {
    if (image.empty()) return any_image();
    switch (image.type) {
        case kDataTypeInt8:
            return any_image::fromTypedImage(
                offsetSignedToUnsigned(typed_image<signed char>::fromAnyImage(image)));
        case kDataTypeInt16:
            return any_image::fromTypedImage(
                offsetSignedToUnsigned(typed_image<short>::fromAnyImage(image)));
        case kDataTypeInt32:
            return any_image::fromTypedImage(
                offsetSignedToUnsigned(typed_image<int>::fromAnyImage(image)));
        case kDataTypeInt64:
            return any_image::fromTypedImage(
                offsetSignedToUnsigned(typed_image<long>::fromAnyImage(image)));
        default:
            return image;
    }
}

template typed_image<unsigned char> offsetSignedToUnsigned(const typed_image<signed char>&);
template typed_image<unsigned short> offsetSignedToUnsigned(const typed_image<short>&);
template typed_image<unsigned int> offsetSignedToUnsigned(const typed_image<int>&);
template typed_image<unsigned long> offsetSignedToUnsigned(const typed_image<long>&);

}  // namespace quarvel
