#pragma once

#include "align/keypoint_stages.h"

#include <cstdint>
#include <vector>

namespace quarvel {

// The float descriptor: a grid of orientation histograms of the gradients around each point, in
// the point's scale and rotation, normalised, clipped at 0.2 and normalised again (128 values
// for a 4 x 4 grid of 8 bins). A window without gradient gives a zero row.
class GradientGrid : public pyramidal_descriptor {
public:
    GradientGrid(int grid_size, int orientation_bins);

    int length() const { return length_; }
    // One row per input point. A point whose octave or level lies outside the pyramid keeps a
    // zero row and its input record.
    void describe(const GaussianPyramid& pyramid, const FeatureSet& in, FeatureSet& out) override;
    using pyramidal_descriptor::describe;

    // The descriptor of one point in level pixels into row (length() floats).
    void describeOne(const float* image,
                     size_t stride,
                     size_t width,
                     size_t height,
                     float x,
                     float y,
                     float scale,
                     float angle,
                     float* row) const;

private:
    int32_t grid_size_;
    int32_t orientation_bins_;
    int32_t length_;
    std::vector<float> sample_weights_;
    std::vector<float> offsets_;
};

}  // namespace quarvel
