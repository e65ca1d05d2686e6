#pragma once

#include "image/typed_image.h"

#include <cstdint>
#include <utility>

namespace quarvel {

// Operations between the stages of a stereo run: carrying per-pixel search ranges one pyramid
// level up, invalidating disparities near the borders, cutting images into tiles and rounding
// 16-bit disparities to a step.

// Replaces the range image by one of newWidth x newHeight whose pixel (x, y) is twice the old
// pixel (x / 2, y / 2), or `invalid` where that was invalid. The new size may be at most twice
// the old one in each direction (std::invalid_argument otherwise, nothing changed); std::bad_alloc
// when the byte size overflows.
void upsampleDisparityRange(typed_image<std::int16_t>& range,
                            std::uint64_t newWidth,
                            std::uint64_t newHeight,
                            std::int16_t invalid);
void upsampleDisparityRange(typed_image<std::uint16_t>& range,
                            std::uint64_t newWidth,
                            std::uint64_t newHeight,
                            std::uint16_t invalid);

// Invalidates the rows and columns within `margin` of the border and every disparity whose match
// column x - trunc(d) falls there (NaN always). values: width x height floats, packed rows.
void invalidateDisparityBorders(float* values, int width, int height, int margin, float invalid);

// Nearest whole number of tiles of `tileSize` along each side, at least one.
std::pair<int, int> tileCount(int width, int height, int tileSize);
// The near-equal tile size of that grid; the last tile of a row or column may be smaller.
std::pair<int, int> tileSize(int width, int height, int largestTileSize);

// Largest multiple of step not above value, and smallest not below it (also for negatives).
std::int16_t alignDown(std::int16_t value, std::int16_t step);
std::int16_t alignUp(std::int16_t value, std::int16_t step);

}  // namespace quarvel
