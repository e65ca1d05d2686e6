#pragma once

#include <cstddef>

namespace quarvel {

// Edge-preserving smoothing of a float image of 1 or 3 interleaved channels: every pixel becomes
// the average of the pixels within a circle around it, weighted by exp(-r^2 / (2 sigmaSpace^2))
// for the distance r and exp(-delta^2 / (2 sigmaRange^2)) for the value difference delta (summed
// over the channels). The range weights come from a 4096-step table over the image's value range,
// linearly interpolated. Radius diameter / 2, or floor(1.5 sigmaSpace + 0.5) for diameter 0
// (sigmaSpace <= 0 counts as 1), at least 1; borders are replicated. Strides in floats; source
// and destination may be the same array. Non-finite samples are left out of the value range.
void bilateralFilter(const float* source,
                     std::size_t sourceStride,
                     float* destination,
                     std::size_t destinationStride,
                     int width,
                     int height,
                     float sigmaRange,
                     float sigmaSpace,
                     int channels,
                     int diameter);

}  // namespace quarvel
