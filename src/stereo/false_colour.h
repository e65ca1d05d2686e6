#pragma once

#include <array>
#include <cstdint>

namespace quarvel {

// The colour ramp of the stereo debug images: 0 blue, 0.25 cyan, 0.5 green, 0.75 yellow, 1 red
// (a hue ramp at saturation 172/240 and lightness 128/240, in integer arithmetic). Below 0 gives
// blue; above 1 and NaN give red. Returns red, green, blue.
std::array<std::uint8_t, 3> falseColour(float t);

}  // namespace quarvel
