#pragma once

#include "camera/calibration.h"

namespace quarvel {
namespace SFM {
namespace detail {

// Calibration coefficients by fit-mask bit: 0 f, 1 cx, 2 cy, 3 b1, 4 b2, 5-8 k1..k4,
// 9-12 p1..p4, 13-14 the two further radial terms, 15-26 the Ebner terms after the first.
constexpr int kCalibrationBits = 27;
constexpr int kBasicCoefficients = 13;
double& coefficient(Calibration& c, int bit);
double coefficient(const Calibration& c, int bit);

}  // namespace detail
}  // namespace SFM
}  // namespace quarvel
