#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace quarvel {

// Post-filters of a float disparity map (invalid marker: the largest finite float). Each is
// built empty, sized with resize and applied in place to maps of that size; the matcher runs
// them in the order median, speckle, holes, median. One thread at a time per object.

// 3 x 3 median over the valid values of the window; fewer than five valid values invalidate
// the pixel, so the four corners always become invalid.
class StereoMedianFilter {
public:
    bool resize(std::size_t width, std::size_t height);
    bool apply(float* values);

    std::size_t width = 0;
    std::size_t height = 0;
    std::unique_ptr<float[]> copy;
};

// Invalidates the 4-connected regions (neighbours differing by at most 4) of fewer than
// minRegionSize pixels.
class StereoSpeckleFilter {
public:
    explicit StereoSpeckleFilter(int minRegionSize);
    bool resize(int width, int height);
    bool apply(float* values);

    int width = 0;
    int height = 0;
    std::unique_ptr<std::int32_t[]> labels;
    int minRegionSize = 0;
};

// Fills an invalid pixel that sees a valid value in all eight directions with the second
// smallest of those values (the far side of an occlusion).
class StereoHoleFiller {
public:
    bool resize(int width, int height);
    bool apply(float* values);

    int width = 0;
    int height = 0;
    std::unique_ptr<float[]> directional;
};

// The ceil(n/2)-th smallest of the first 2 * ceil(n/2) - 1 values (the median for odd n; for
// even n the last value is left out); 0 for n = 0. Reorders the values.
float medianInPlace(float* values, int n);
std::int32_t medianInPlace(std::int32_t* values, int n);

// The (k + 1)-th smallest of values[0], values[stride], ..., values[(n - 1) * stride].
std::int32_t selectKthInt(std::int32_t* values, long n, long k, long stride);

}  // namespace quarvel
