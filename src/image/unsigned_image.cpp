#include "image/unsigned_image.h"

#include <cstdint>
#include <type_traits>

namespace quarvel {

namespace {

template <class S>
any_image flipSign(const any_image& image) {
    using U = std::make_unsigned_t<S>;
    const typed_image<S> source = typed_image<S>::fromAnyImage(image);
    typed_image<U> out;
    out.resize(source.width, source.height, source.channels);
    const size_t n = source.width * static_cast<size_t>(source.channels);
    const U flip = static_cast<U>(U(1) << (sizeof(U) * 8 - 1));
    for (size_t y = 0; y < source.height; ++y) {
        const S* src = source.row(y);
        U* dst = out.row(y);
        for (size_t i = 0; i < n; ++i) dst[i] = static_cast<U>(static_cast<U>(src[i]) ^ flip);
    }
    out.roles = source.roles;
    out.roles.resetOutOfRange(out.channels);
    return any_image::fromTypedImage(out);
}

}  // namespace

any_image toUnsignedImage(const any_image& image) {
    if (image.data == nullptr) return any_image();
    switch (image.type) {
        case kDataTypeInt8:
            return flipSign<signed char>(image);
        case kDataTypeInt16:
            return flipSign<short>(image);
        case kDataTypeInt32:
            return flipSign<int>(image);
        case kDataTypeInt64:
            return flipSign<long>(image);
        default:
            return image;
    }
}

}  // namespace quarvel
