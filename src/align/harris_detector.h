#pragma once

#include "align/keypoint_stages.h"

#include <cstdint>

namespace quarvel {

// Corners at one scale: smoothed gradient products give the response det - k trace^2, whose
// 2 x 2 block maxima above the threshold are refined to sub-pixel positions. Points come out in
// input pixels (scale 2.4, octave 0, level 1, group 0), in block order. The input is sampled on a
// grid reduced by `factor`. One thread at a time (the sizes of the last input are kept).
class Harris : public basic_detector {
public:
    Harris(int factor, double threshold, double k);

    bool init(int width, int height);
    // Samples scaled by 1/255 and detected as floats.
    bool detect(
        const uint8_t* data, size_t stride, size_t width, size_t height, FeatureSet& out) override;
    bool detect(
        const float* data, size_t stride, size_t width, size_t height, FeatureSet& out) override;

private:
    int32_t width_ = 0;
    int32_t height_ = 0;
    int32_t grid_width_ = 0;
    int32_t grid_height_ = 0;
    int32_t factor_;
    float k_;
    float threshold_;
};

}  // namespace quarvel
