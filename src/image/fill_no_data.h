#pragma once

#include "image/typed_image.h"

namespace quarvel {

// Replaces every sample of a one-channel float image equal to `no_data` by interpolation from a
// half-resolution pyramid of the valid samples: each coarser sample is the mean of the valid
// samples of its 2 x 2 block, and a missing sample takes the bilinear value of the coarser
// level. The recursion stops at 1 x 1; an image without any valid sample is left as it is.
void fillNoData(typed_image<float>& image, float no_data);

}  // namespace quarvel
