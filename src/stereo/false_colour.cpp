#include "stereo/false_colour.h"

namespace quarvel {
namespace {

// Channel value at step s (0..40) of one 40-step segment: 51 at s = 0, 221 at s = 40.
std::uint8_t rampStep(int s) {
    return static_cast<std::uint8_t>((((38528 * s + 20) / 40 + 11456) * 255 + 28800) / 57600);
}

}  // namespace

std::array<std::uint8_t, 3> falseColour(float t) {
    if (t < 0.0f) return {51, 51, 221};
    if (!(t <= 1.0f)) return {221, 51, 51};  // also NaN
    const int a = static_cast<int>((1.0f - t) * 160.0f);
    if (a < 40) return {221, rampStep(a), 51};
    if (a < 80) return {rampStep(80 - a), 221, 51};
    if (a < 120) return {51, 221, rampStep(a - 80)};
    if (a < 160) return {51, rampStep(160 - a), 221};
    return {51, 51, 221};
}

}  // namespace quarvel
