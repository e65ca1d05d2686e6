#pragma once

#include "core/vector.h"

#include <cstdint>

namespace quarvel {

// Level arithmetic of the hierarchical matcher's image pyramid: every coarser level halves the
// size (rounding up) and the disparity range of the level below.

// floor(a / 2), also for negative odd a (-3 gives -2).
int half_down(int a);
// (a + 1) / 2 truncated toward zero.
int half_up(int a);
vector2<int> half_size(const vector2<int>& size);

// Levels of a pyramid for a range (dmin, dnum): halvings, at least one, until both sides are at
// most 512 and the range has at most 64 disparities; the result counts the finest level too.
int hierarchy_levels(int width, int height, int dmin, int dnum);
// The same for a count alone, which halves as dnum -> (dnum + 1) / 2 + 1.
int hierarchy_levels(int width, int height, int dnum);

// Device bytes of the two pyramids of `levels` levels, with sample types type1 and type2.
std::uint64_t pyramid_bytes(int width, int height, int levels, int channels, int type1, int type2);

}  // namespace quarvel
