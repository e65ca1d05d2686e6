#pragma once

#include "image/typed_image.h"

namespace quarvel {

// An 8-bit image as linear float intensities of the same size, channels and roles: colour (and
// gray) samples v become (v / 255)^2.2, the alpha channel v / 255. Rows run on all OpenMP
// threads. An image without pixels gives an empty image.
typed_image<float> linearizeImage(const typed_image<unsigned char>& image);

}  // namespace quarvel
