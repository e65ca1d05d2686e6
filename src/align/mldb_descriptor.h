#pragma once

#include "align/keypoint_stages.h"

#include <cstddef>
#include <cstdint>

namespace quarvel {

// Binary descriptors: three square grids (2 x 2, 3 x 3, 4 x 4 cells) over a rotated sampling
// pattern on the keypoint's level; per cell the intensity sum and the two rotated gradient sums,
// one bit per ordered comparison of two cells. 486 bits in 61 bytes for three channels.
class MLDB : public pyramidal_descriptor {
public:
    MLDB() = default;
    MLDB(int channels, int pattern_size);

    int descriptorSize() const;
    // One row per input point, grouped; kind binary. A point whose octave or level lies outside
    // the pyramid becomes a zero point of group 0 with a zero row.
    void describe(const GaussianPyramid& pyramid, const FeatureSet& in, Keypoints& out) override;
    using pyramidal_descriptor::describe;

    // The descriptor of one point at (x, y) of the given scale, rotated by phi (= -angle).
    void describeOne(const float* image,
                     size_t stride,
                     size_t width,
                     size_t height,
                     uint8_t* row,
                     float x,
                     float y,
                     float scale,
                     float phi) const;

private:
    void gridValues(const float* image,
                    size_t stride,
                    size_t width,
                    size_t height,
                    float* values,
                    float x,
                    float y,
                    float scale,
                    float phi,
                    int grid) const;
    void compareCells(const float* values, int cells, uint8_t* row, int& counter) const;

    int32_t channels_ = 3;
    int32_t pattern_size_ = 10;
};

}  // namespace quarvel
