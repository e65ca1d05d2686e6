#pragma once

#include "image/typed_image.h"

namespace quarvel {

// Fills, in place, the pixels that a one-channel 8-bit mask marks as holes (0) with bilinear
// values from a half-size level built from the valid pixels only, which is filled the same way
// first (recursion for `levels` levels; a negative count recurses until both sizes are below 2).
// Filled pixels get mask 255. Nothing changes when levels is 0, either image has no pixels or
// the image is 1 x 1; a mask of another size or channel count raises image_size_mismatch. Pixels of
// column 0 and row 0 are never filled. Reduced levels are allocated before anything is written, so
// std::bad_alloc leaves image and mask unchanged. Runs on the calling thread.
template <class T>
void fillHolesFromPyramid(typed_image<T>& image, typed_image<unsigned char>& mask, int levels);

// Pull-push fill of the pixels whose coverage (the last channel, whatever its role) is zero: each
// level reduces 2 x 2 blocks to coverage-weighted means, fills the half-size image recursively
// and gives each hole the bilinear value of the filled half-size image. Covered pixels and the
// coverage channel stay as they were. `parallel` false runs every loop on one thread, with
// identical results. float16 and unknown types raise "Unsupported data type: ...".
void pullPushFill(any_image& image, bool parallel);
template <class T>
void pullPushFill(typed_image<T>& image, bool parallel);

// Grows the non-zero coverage (last channel) by one pixel in all eight directions and makes every
// covered pixel fully covered (the type's largest value, 1.0 for floats; NaN counts as covered).
// Colour channels are never touched. float16 and unknown types raise "Unsupported data type: ...".
void dilateCoverage(any_image& image);
template <class T>
void dilateCoverage(typed_image<T>& image);

}  // namespace quarvel
