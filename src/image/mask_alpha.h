#pragma once

#include "image/typed_image.h"

namespace quarvel {

// Replaces the image by one with an alpha channel taken from an 8-bit mask of the same size:
// full scale of the sample type where the mask is non-zero, 0 where it is 0. An image that has
// an alpha channel keeps its channel count and gets that channel replaced. float16 and
// undefined images are left alone. The result has packed rows, the image's roles plus alpha,
// and value0 and value1 of 0. Throws image_size_mismatch when the mask's size differs from the
// image's, std::bad_alloc when the new image cannot be allocated (the image is then unchanged).
void appendMaskAsAlpha(any_image& image, const typed_image<unsigned char>& mask);

}  // namespace quarvel
