#pragma once

#include "image/channel_layout.h"
#include "image/typed_image.h"

namespace quarvel {

// Converts a whole image to a sample type (1 to 11) and a channel layout. When both already
// match, the result shares the source's pixels; otherwise a new packed image is filled row by
// row, on all OpenMP threads when parallel is set. rescale maps full-scale ranges between the
// types instead of keeping numeric values. An image without pixels gives the empty image; other
// codes throw "Unsupported data type: <name>"; too large a target throws std::bad_alloc.
any_image convertImageData(const any_image& source,
                           const ChannelLayout& layout,
                           int data_type,
                           bool rescale,
                           bool parallel);

inline any_image convertImage(const any_image& source, const ChannelLayout& layout, int data_type) {
    return convertImageData(source, layout, data_type, false, true);
}
inline any_image convertImage(const any_image& source,
                              const ChannelLayout& layout,
                              int data_type,
                              bool parallel) {
    return convertImageData(source, layout, data_type, false, parallel);
}
inline any_image convertImageScaled(const any_image& source,
                                    const ChannelLayout& layout,
                                    int data_type) {
    return convertImageData(source, layout, data_type, true, true);
}
inline any_image convertImageScaled(const any_image& source,
                                    const ChannelLayout& layout,
                                    int data_type,
                                    bool parallel) {
    return convertImageData(source, layout, data_type, true, parallel);
}

}  // namespace quarvel
