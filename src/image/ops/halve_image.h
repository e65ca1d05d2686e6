#pragma once

#include "image/typed_image.h"

namespace quarvel {

// Half-size image ((w + 1) / 2 x (h + 1) / 2) whose pixels are the means of 2 x 2 blocks, a missing
// last column or row replaced by the one before it; every channel, alpha included, is averaged
// alike. Integers round half up ((sum + 2) / 4, the sum exact, truncated toward zero); floats add
// ((TL + BL) + TR) + BR and multiply by 0.25. Keeps the data type, channel count and roles. An
// image without pixels gives an empty image; float16 and unknown types raise "Unsupported data
// type: ...". Runs on the calling thread.
any_image halveImage(const any_image& image);
template <class T>
typed_image<T> halveImage(const typed_image<T>& image);

}  // namespace quarvel
