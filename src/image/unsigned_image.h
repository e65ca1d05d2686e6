#pragma once

#include "image/typed_image.h"

namespace quarvel {

// Signed integer images (int8, int16, int32, int64) as the unsigned type of the same width with
// the sign bit flipped, i.e. value + half the range: -128 becomes 0 and 127 becomes 255 for
// int8. Any other image is shared unchanged; an image without pixels gives the empty image.
any_image toUnsignedImage(const any_image& image);

}  // namespace quarvel
