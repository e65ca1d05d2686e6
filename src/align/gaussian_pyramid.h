#pragma once

#include "image/typed_image.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace quarvel {

// The scale space every keypoint detector, orienter and descriptor reads: octaves of
// progressively blurred float images, each octave half the size of the one before. Configured
// once and rebuilt per image; octave memory is kept while the sizes repeat. One thread builds;
// readers share a built pyramid.
class GaussianPyramid {
public:
    // One octave: levelCount images of width x height floats, rows packed (stride == width).
    struct Octave {
        size_t width = 0;
        size_t height = 0;
        size_t levelCount = 0;
        size_t stride = 0;
        std::vector<std::unique_ptr<float[]>> levels;

        // Keeps the blocks when the sizes are unchanged; else releases and allocates anew.
        // std::bad_alloc leaves the octave empty.
        void allocate(size_t w, size_t h, size_t level_count);
        void release();
        const float* level(size_t j) const { return levels[j].get(); }
        float* level(size_t j) { return levels[j].get(); }
    };

    // downscale: 0 upsamples the input x2 for octave 0, 1 keeps it, k >= 2 reduces it by k.
    // level_count must exceed levels_per_octave: level levels_per_octave seeds the next octave.
    GaussianPyramid(
        int downscale, int octave_count, int level_count, int levels_per_octave, float sigma0);

    // Builds every octave from a single-channel float image. Throws std::runtime_error
    // "Null image" without pixels, "Empty pyramid" without octaves, std::bad_alloc when memory
    // or the filter's work space runs out.
    void build(const typed_image<float>& image);

    size_t levelCount() const { return level_count_; }
    size_t levelsPerOctave() const { return levels_per_octave_; }
    float sigma0() const { return sigma0_; }
    float inputSigma() const { return input_sigma_; }
    size_t width() const { return width_; }
    size_t height() const { return height_; }
    int downscale() const { return downscale_; }
    const std::vector<float>& sigmas() const { return sigmas_; }
    const std::vector<Octave>& octaves() const { return octaves_; }

    // Size of octave 0 for an input size, and the byte estimate of a whole pyramid (the GPU
    // detector sizes its tiles with it).
    static void firstOctaveSize(size_t width, size_t height, int downscale, size_t& w, size_t& h);
    static int64_t memoryUsage(
        size_t width, size_t height, int downscale, int octave_count, int level_count);

private:
    size_t level_count_;
    size_t levels_per_octave_;
    float sigma0_;
    float input_sigma_ = 0.5f;
    size_t width_ = 0;
    size_t height_ = 0;
    int downscale_;
    std::vector<float> sigmas_;
    std::vector<Octave> octaves_;
};

// Taps of the pyramid's Gaussian of sigma s: radius int(4 s + 1), normalised to sum 1.
std::vector<float> pyramidGaussianTaps(float sigma);

}  // namespace quarvel
