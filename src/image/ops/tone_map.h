#pragma once

#include "image/typed_image.h"

namespace quarvel {

// Turns a float32 or float64 image with linear values into 8 bits: colour channels are scaled by
// 0.5 / key (so a value equal to the key becomes 0.5), clipped to [0, 1] and passed through a
// 512-entry gamma 1/2.2 table (largest entry 254); the alpha channel maps linearly to 0..255. NaN
// samples give 0. Roles are copied. An image without pixels gives an empty image; other data
// types raise "Unsupported data type: ...", a key that is not a positive number "Invalid tone
// mapping key". Rows run in parallel.
typed_image<unsigned char> toneMapTo8Bit(const any_image& image, double key);
typed_image<unsigned char> toneMapTo8Bit(const typed_image<float>& image, double key);
typed_image<unsigned char> toneMapTo8Bit(const typed_image<double>& image, double key);

}  // namespace quarvel
