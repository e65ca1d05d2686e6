#pragma once

#include <cstdint>

namespace quarvel {

// The working record of one keypoint inside the detectors, 32 bytes so that host and device
// lists copy it as plain memory. Coordinates are pixels of the keypoint's octave image, with the
// centre of pixel i at i + 0.5. With f = 2^octave x b (b the base factor of the owning set, 0.5
// when that is 0) the photo position is ((x - 0.5) f + 0.5, (y - 0.5) f + 0.5) and the photo
// scale scale x f.
struct KeyPoint {
    float x = 0.0f;
    float y = 0.0f;
    float scale = 0.0f;     // Gaussian sigma in octave pixels
    float angle = -1.0f;    // radians in [-pi, pi); -1 while not oriented
    float response = 0.0f;  // |interpolated LoG| x levels per octave, or the Harris response
    int32_t octave = 0;
    int32_t level = 0;  // the level image that orientation and descriptors sample
    int32_t group = 0;  // matching group: LoG 1 bright blob, 0 dark blob; -1 none
};

static_assert(sizeof(KeyPoint) == 32, "KeyPoint is shared with device code as 32 bytes");

// The factor from octave pixels to photo pixels for a base factor (0 means an upsampled first
// octave, factor 0.5).
inline float octaveFactor(int octave, int base_factor) {
    const float b = base_factor == 0 ? 0.5f : static_cast<float>(base_factor);
    return static_cast<float>(1u << (octave < 0 ? 0 : (octave > 30 ? 30 : octave))) * b;
}

}  // namespace quarvel
