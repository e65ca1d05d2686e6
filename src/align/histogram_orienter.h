#pragma once

#include "align/keypoint_stages.h"

#include <cstddef>

namespace quarvel {

// Gives every keypoint its dominant gradient orientations on the level it was found on: a
// Gaussian-weighted, smoothed 36-bin histogram whose peaks within 80 % of the highest become
// angles. A point with several peaks is copied once per angle; a point without any is dropped.
class HistogramOrienter : public pyramidal_orienter {
public:
    // Replaces the set by its oriented points; std::bad_alloc leaves it unchanged.
    void orient(const GaussianPyramid& pyramid, FeatureSet& points) override;

    // Up to max_angles angles (radians, [-pi, pi)) for a point at (x, y) of the given scale, in
    // bin order; none when the window does not fit inside the image.
    static size_t orientations(const float* image,
                               size_t stride,
                               size_t width,
                               size_t height,
                               float x,
                               float y,
                               float scale,
                               float* angles,
                               size_t max_angles);
};

}  // namespace quarvel
