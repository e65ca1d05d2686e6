#pragma once

#include "image/typed_image.h"

namespace quarvel {

// Blurs every channel of an image of any data type with a normalised Gaussian of kernel_size taps
// (0: chosen from sigma as int(8 sigma + 1.5) made odd), along the rows and then the columns, edge
// samples repeating beyond the borders. Works in float32: the image is converted with value
// rescaling, filtered on all OpenMP threads and converted back, so the result has the input's
// data type, size, channels and roles. A float32 input is read in place.
//
// An input without pixels gives the empty image. Throws std::runtime_error "Unsupported data
// type: <name>" for a type outside 1 to 11, "Invalid kernel size" for an even or negative size,
// "Invalid Gaussian sigma" for a sigma that is not a positive number, and std::bad_alloc when
// memory runs out.
any_image gaussianBlurImage(const any_image& image, int kernel_size, float sigma);

}  // namespace quarvel
