#pragma once

#include <cstddef>

namespace quarvel {
namespace gpu {

// Checks that the image kernels' host sides make before any launch, on both backends. Each
// throws gpu_exception with a message naming the bad value.

// A filter kernel has 1 to 32 taps: "Filter tap count <n> is outside 1 to 32".
void checkTapCount(int taps);
// Resampling factors are 1 or more: "Invalid resampling factor <f>".
void checkFactor(int factor);
// The kernels index with 32-bit signed arithmetic: an image whose last element, at
// (rows - 1) * pitch + row_elements, does not fit is refused with
// "Image of <rows> rows at pitch <pitch> is too large for the GPU kernels".
void checkIndexRange(size_t rows, size_t pitch, size_t row_elements);
// A size passed as a 32-bit kernel argument: "Size <n> is too large for the GPU kernels".
int kernelInt(size_t value);

}  // namespace gpu
}  // namespace quarvel
