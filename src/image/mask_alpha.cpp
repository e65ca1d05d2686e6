#include "image/mask_alpha.h"

#include "core/exceptions.h"
#include "image/detail/sample_rules.h"

#include <type_traits>

namespace quarvel {

namespace {

template <class T>
void appendTyped(any_image& image, const typed_image<unsigned char>& mask) {
    ChannelLayout layout = image.channelLayout();
    const bool had_alpha = layout.isValidIndex(layout.roles.alpha);
    layout.addAlpha();
    const typed_image<T> source = typed_image<T>::fromAnyImage(image);
    typed_image<T> target(source.width, source.height, layout.count);
    target.setChannelLayout(layout);
    const size_t c = static_cast<size_t>(source.channels);
    const size_t out_channels = static_cast<size_t>(target.channels);
    const size_t alpha = static_cast<size_t>(layout.roles.alpha);
    const size_t mask_step = static_cast<size_t>(mask.channels);
    const T opaque = detail::fullScale<T>();
    for (size_t y = 0; y < source.height; ++y) {
        const T* in = source.row(y);
        T* out = target.row(y);
        const unsigned char* m = mask.row(y);
        for (size_t x = 0; x < source.width; ++x) {
            for (size_t k = 0; k < c; ++k) out[k] = in[k];
            out[had_alpha ? alpha : c] = m[x * mask_step] != 0 ? opaque : T(0);
            in += c;
            out += out_channels;
        }
    }
    image = any_image::fromTypedImage(target);
}

}  // namespace

void appendMaskAsAlpha(any_image& image, const typed_image<unsigned char>& mask) {
    if (image.type == kDataTypeFloat16 || image.type < kDataTypeInt8 ||
        image.type > kDataTypeFloat64 || image.data == nullptr) {
        return;
    }
    if (mask.width != image.width || mask.height != image.height || mask.channels < 1 ||
        mask.data == nullptr) {
        throw image_size_mismatch("Mask size does not match the image");
    }
    dispatchDataType(image.type, [&](auto t) {
        using T = decltype(t);
        if constexpr (!std::is_same_v<T, half>) appendTyped<T>(image, mask);
    });
}

}  // namespace quarvel
