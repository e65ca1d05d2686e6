#pragma once

#include "image/typed_image.h"

namespace quarvel {

// Mirrors an image left to right (horizontal), upside down (vertical) or both, for every data
// type. Samples are copied as stored, channel order kept; the result is packed, owns new pixels
// and keeps the input's roles. Neither flag gives a header copy sharing the input's pixels. An
// input without pixels gives the empty image; a type outside 1 to 11 throws "Unsupported data
// type: <name>"; std::bad_alloc when memory runs out.
any_image flipImage(const any_image& image, bool horizontal, bool vertical);

template <class T>
typed_image<T> flipImage(const typed_image<T>& image, bool horizontal, bool vertical);

}  // namespace quarvel
