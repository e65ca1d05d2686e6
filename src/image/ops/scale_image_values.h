#pragma once

#include "image/typed_image.h"

namespace quarvel {

// Multiplies every sample except those of the alpha channel by `factor` (the image brightness),
// limiting products to the element type's largest value. Integers truncate toward zero and also
// saturate at the type's smallest value; a NaN factor scales integer samples to 0 (float samples
// become NaN). A factor of exactly 1.0, or an image without pixels, returns the input itself
// sharing its pixels; otherwise a new image with the input's size, type and roles. float16 and
// unknown types with pixels raise "Unsupported data type: ...".
any_image scaleImageValues(const any_image& image, double factor);
template <class T>
typed_image<T> scaleImageValues(const typed_image<T>& image, double factor);

}  // namespace quarvel
