#include "image/image_conversion.h"

#include "core/parallel.h"
#include "image/detail/pixel_conversion_loops.h"

#include <cstdint>

namespace quarvel {

namespace {

template <class T, class S>
typed_image<T> convertTypedImage(const typed_image<S>& source,
                                 const ChannelLayout& layout,
                                 bool rescale,
                                 bool parallel) {
    const PixelTypeConverter converter(source.channelLayout(), layout);
    typed_image<T> target(source.width, source.height, layout);
    const int64_t rows = static_cast<int64_t>(source.height);
    const uint64_t width = source.width;
    // Equal contiguous blocks, one per thread; the row loop does not throw, and each target row
    // is written by one thread only.
#pragma omp parallel if (parallel)
    {
        const int64_t threads = teamSize();
        const int64_t index = threadIndex();
        const int64_t block = rows / threads + (rows % threads != 0 ? 1 : 0);
        const int64_t first = index * block;
        const int64_t last = first + block < rows ? first + block : rows;
        for (int64_t r = first; r < last; ++r) {
            const size_t y = static_cast<size_t>(r);
            converter.convertPixels<S, T>(source.row(y), target.row(y), width, rescale);
        }
    }
    return target;
}

template <class T>
typed_image<T> convertTypedImage(const any_image& source,
                                 const ChannelLayout& layout,
                                 bool rescale,
                                 bool parallel) {
    return dispatchDataType(source.type, [&](auto s) {
        using S = decltype(s);
        return convertTypedImage<T, S>(
            typed_image<S>::fromAnyImage(source), layout, rescale, parallel);
    });
}

}  // namespace

any_image convertImageData(const any_image& source,
                           const ChannelLayout& layout,
                           int data_type,
                           bool rescale,
                           bool parallel) {
    if (source.data == nullptr) return any_image();
    if (data_type == source.type && source.channelLayout() == layout) return source;
    return dispatchDataType(data_type, [&](auto t) {
        using T = decltype(t);
        return any_image::fromTypedImage(convertTypedImage<T>(source, layout, rescale, parallel));
    });
}

}  // namespace quarvel
