#pragma once

#include "image/typed_image.h"

namespace quarvel {

// A new image whose pixels hold the channels of first followed by those of second, copied bit for
// bit. Roles of first win; a role only second has points at its channel in the new place. Empty
// when either image has no pixels, or the data types, widths or heights differ; the channel
// counts may differ. Throws "Unsupported data type: <name>" for a type outside 1 to 11 and
// std::bad_alloc when memory runs out.
any_image appendImageChannels(const any_image& first, const any_image& second);

template <class T>
typed_image<T> appendImageChannels(const typed_image<T>& first, const typed_image<T>& second);

// The image without its alpha channel, at the same data type; the roles behind alpha move down by
// one. An image without a valid alpha role comes back as a header copy sharing its pixels, so
// writing into the result then writes into the input.
any_image removeAlphaChannel(const any_image& image);

}  // namespace quarvel
