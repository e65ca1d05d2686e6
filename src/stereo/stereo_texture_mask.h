#pragma once

#include "image/typed_image.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace quarvel {

// Marks the pixels of the left image that stand out from their Gaussian-weighted 5 x 5
// neighbourhood by more than a threshold in at least one channel; disparities at the other
// (flat) pixels are invalidated. Owned by the processor matcher; one thread at a time.
struct StereoTextureMask {
    std::unique_ptr<std::uint8_t[]> data;  // 1 textured, 0 flat; absent while switched off
    std::uint64_t stride = 0;
    float threshold = -1.0f;  // -1 off, -2 automatic, else in sample units

    // Samples densely packed, channels interleaved. Throws "Unsupported data type: <name>"
    // for types other than uint8, uint16, uint32, float32 and float64; the mask then keeps its
    // previous state.
    bool build(const any_image& image, std::size_t width, std::size_t height, int channels);
    // Invalidates the flat pixels of a width x height tile whose top-left pixel is (x0, y0) of
    // the image last built from.
    void apply(float* disparity,
               std::size_t x0,
               std::size_t y0,
               std::size_t width,
               std::size_t height) const;
};

// The 5 x 5 weights indexed (dy + 2) * 5 + (dx + 2).
extern const float kTextureWeights[25];

// Per-channel deviation of pixel (x, y) from the weighted mean of its in-image neighbours.
template <class T>
std::vector<double> pixelDeviation(const T* image,
                                   std::size_t width,
                                   std::size_t height,
                                   int channels,
                                   std::size_t rowStride,
                                   std::size_t y,
                                   std::size_t x);

}  // namespace quarvel
