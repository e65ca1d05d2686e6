#pragma once

#include "align/keypoint_stages.h"

namespace quarvel {

// Blobs as extrema of the scale-normalised Laplacian of Gaussian over position and scale. The
// response is evaluated from the pyramid levels when needed; no response images are stored.
// Keypoints are in octave pixels with group 1 for bright and 0 for dark blobs.
class LoG : public pyramidal_detector {
public:
    LoG(int downscale,
        int octave_count,
        int levels_per_octave,
        int edge_ratio,
        float sigma0,
        float threshold,
        float border_factor);

    // Copies 8-bit samples unchanged (0 to 255) into a float image and detects on it.
    void detect(const typed_image<unsigned char>& image, FeatureSet& out) override;
    // Throws std::runtime_error "Null image" without pixels, std::bad_alloc when points cannot
    // be stored.
    void detect(const typed_image<float>& image, FeatureSet& out) override;
    const GaussianPyramid& pyramid() const override { return pyramid_; }

private:
    void detectOctave(int octave, FeatureSet& out);

    int levels_per_octave_;
    int octave_count_;
    float sigma0_;
    float threshold_;
    int edge_ratio_;
    int downscale_;
    float border_factor_;
    GaussianPyramid pyramid_;
};

}  // namespace quarvel
