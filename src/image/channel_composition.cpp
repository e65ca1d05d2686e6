#include "image/channel_composition.h"

#include "image/image_conversion.h"

#include <cstring>

namespace quarvel {

template <class T>
typed_image<T> appendImageChannels(const typed_image<T>& first, const typed_image<T>& second) {
    typed_image<T> out;
    if (first.data == nullptr || second.data == nullptr) return out;
    if (first.width != second.width || first.height != second.height) return out;
    ChannelLayout layout = first.channelLayout();
    const ChannelLayout other = second.channelLayout();
    const size_t ca = static_cast<size_t>(first.channels);
    const size_t cb = static_cast<size_t>(second.channels);
    out.resize(first.width, first.height, first.channels + second.channels);

    const size_t c = ca + cb;
    for (size_t y = 0; y < out.height; ++y) {
        const T* a = first.row(y);
        const T* b = second.row(y);
        T* dst = out.row(y);
        for (size_t x = 0; x < out.width; ++x, a += ca, b += cb, dst += c) {
            std::memcpy(static_cast<void*>(dst), a, ca * sizeof(T));
            std::memcpy(static_cast<void*>(dst + ca), b, cb * sizeof(T));
        }
    }
    layout.append(other);
    out.roles = layout.roles;
    out.roles.resetOutOfRange(out.channels);
    return out;
}

any_image appendImageChannels(const any_image& first, const any_image& second) {
    if (first.data == nullptr || second.data == nullptr || first.type != second.type)
        return any_image();
    return dispatchDataType(first.type, [&](auto t) {
        using T = decltype(t);
        return any_image::fromTypedImage(appendImageChannels(typed_image<T>::fromAnyImage(first),
                                                             typed_image<T>::fromAnyImage(second)));
    });
}

any_image removeAlphaChannel(const any_image& image) {
    ChannelLayout layout = image.channelLayout();
    if (!layout.isValidIndex(layout.roles.alpha)) return image;
    layout.removeAlpha();
    return convertImageScaled(image, layout, image.type, false);
}

template typed_image<signed char> appendImageChannels(const typed_image<signed char>&,
                                                      const typed_image<signed char>&);
template typed_image<unsigned char> appendImageChannels(const typed_image<unsigned char>&,
                                                        const typed_image<unsigned char>&);
template typed_image<short> appendImageChannels(const typed_image<short>&,
                                                const typed_image<short>&);
template typed_image<unsigned short> appendImageChannels(const typed_image<unsigned short>&,
                                                         const typed_image<unsigned short>&);
template typed_image<half> appendImageChannels(const typed_image<half>&, const typed_image<half>&);
template typed_image<int> appendImageChannels(const typed_image<int>&, const typed_image<int>&);
template typed_image<unsigned int> appendImageChannels(const typed_image<unsigned int>&,
                                                       const typed_image<unsigned int>&);
template typed_image<float> appendImageChannels(const typed_image<float>&,
                                                const typed_image<float>&);
template typed_image<long> appendImageChannels(const typed_image<long>&, const typed_image<long>&);
template typed_image<unsigned long> appendImageChannels(const typed_image<unsigned long>&,
                                                        const typed_image<unsigned long>&);
template typed_image<double> appendImageChannels(const typed_image<double>&,
                                                 const typed_image<double>&);

}  // namespace quarvel
