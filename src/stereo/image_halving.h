#pragma once

#include "image/typed_image.h"

namespace quarvel {

// Halvings of the stereo pyramid: (W + 1) / 2 x (H + 1) / 2 output, same type and channels,
// packed rows, computed in single precision and truncated toward zero for integer types. Every
// type but float16 is handled; others throw "Unsupported data type: <name>". An image without
// pixels gives an empty image.

// Weighted 5 x 5 Gaussian (sigma 1.225) renormalised at the borders; parallel over rows.
any_image downsampleGaussian(const any_image& image);
// Mean of the 2 x 2 block (fewer at odd borders); on the calling thread.
any_image downsampleMean(const any_image& image);

}  // namespace quarvel
