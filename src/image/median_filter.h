#pragma once

#include "image/typed_image.h"

namespace quarvel {

// Replaces every sample of a one-channel image by the median of the odd kernel_size x
// kernel_size window centred on it, clipped to the image. A clipped window with an even number of
// samples drops its last one (lowest row, then rightmost), so the median is always a sample of
// the window, copied unchanged. The rows run on all OpenMP threads when parallel is set; the
// result is the same for any thread count.
//
// An input without pixels gives the empty image. Throws std::runtime_error "Unsupported data
// type: <name>" for a type outside 1 to 11, "Unsupported channel count" for any channel count
// but 1 (tested first), "Invalid kernel size" for an even or negative size, and std::bad_alloc
// when the result or the per-thread window scratch cannot be had.
any_image medianFilterImage(const any_image& image, int kernel_size, bool parallel);

template <class T>
typed_image<T> medianFilterImage(const typed_image<T>& image, int kernel_size, bool parallel);

}  // namespace quarvel
