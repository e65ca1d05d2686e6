#pragma once

#include "image/typed_image.h"

#include <cstddef>

namespace quarvel {

// Resizing of images of every sample type. Pixel corners of input and output are aligned (no
// half-pixel shift) and all arithmetic is single precision, whatever the sample type. The method
// follows the ratio of the sizes: whole blocks are averaged when both ratios are whole numbers (or
// when block_average is set), a fractional reduction averages the exact area each output pixel
// covers, and an enlargement in either direction interpolates linearly between neighbours with
// weights taken from pixel areas. Integer results are truncated toward zero and limited to the
// sample type's range; float16 rounds to nearest even.
//
// An input without pixels, or a width or height of 0, gives the empty image. A data type outside
// 1 to 11 throws "Unsupported data type: <name>"; exhausted memory throws std::bad_alloc. The
// result owns new pixels and carries the input's channel roles. With block_average set the rows
// run on all OpenMP threads, and the output must not be larger than the input in either direction
// (block factors of 0 give the empty image).
any_image resizeImage(const any_image& image, size_t width, size_t height, bool block_average);

template <class T>
typed_image<T> resizeImage(const typed_image<T>& image,
                           size_t width,
                           size_t height,
                           bool block_average);

// The input reduced by a whole factor in both directions: width / factor by height / factor; the
// columns and rows beyond whole blocks are not read. Empty for a factor below 1 or above the
// input's width or height. Both settings of block_average average whole blocks; setting it runs
// the rows in parallel.
any_image downscaleImage(const any_image& image, int factor, bool block_average);

inline any_image resizeImageByBlocks(const any_image& image, size_t width, size_t height) {
    return resizeImage(image, width, height, true);
}
inline any_image downscaleImageByBlocks(const any_image& image, int factor) {
    return downscaleImage(image, factor, true);
}

// Bilinear affine warp of 8-bit images into an existing destination: destination pixel (column,
// row) samples the source at (m0 column + m1 row + m2, m3 column + m4 row + m5); pixels whose
// source position is outside the image keep their value. Does nothing when a pointer is null, the
// channel counts differ or a size does not fit the warp kernel's 32-bit arguments.
void warpImageAffine(typed_image<unsigned char>* destination,
                     const typed_image<unsigned char>* source,
                     const double matrix[6]);

}  // namespace quarvel
