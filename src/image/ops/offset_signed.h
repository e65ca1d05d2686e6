#pragma once

#include "image/typed_image.h"

namespace quarvel {

// Turns signed integer samples into the unsigned type of the same width by adding 2^(n-1)
// (int8 -> uint8, ..., int64 -> uint64), preserving order: the smallest value becomes 0. Other
// data types come back as the same image sharing its pixels; an image without pixels gives an
// empty image of undefined type. The result has packed rows and the source's roles.
any_image offsetSignedToUnsigned(const any_image& image);
template <class T>
typed_image<std::make_unsigned_t<T>> offsetSignedToUnsigned(const typed_image<T>& image);

}  // namespace quarvel
