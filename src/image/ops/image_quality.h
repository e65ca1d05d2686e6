#pragma once

#include "image/typed_image.h"

namespace quarvel {

// Sharpness of a photo: on its Canny edges, the blur of each edge is estimated from the ratio of
// gradient magnitudes at Gaussian scales 2 and 2.8, as the sigma of an equivalent Gaussian blur in
// pixels; the result is 1 / the median blur (larger is sharper), 0 for an empty photo or when no
// edge pixel qualifies. The mask, when it has pixels, must have the photo's size and one channel
// (else image_size_mismatch "Wrong mask size"); only pixels where it is not 0 are rated. Throws
// std::bad_alloc when a filter's work memory cannot be had.
float imageQuality(const any_image& photo, const typed_image<unsigned char>& mask);

// Gradient magnitude of a one-channel float image at scale sigma (Gaussian-derivative kernels of
// 2 * int(4 sigma) + 1 taps).
typed_image<float> gaussianGradientMagnitude(const typed_image<float>& image, float sigma);

}  // namespace quarvel
