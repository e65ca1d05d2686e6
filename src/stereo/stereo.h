#pragma once

#include "image/typed_image.h"
#include "stereo/stereo_params.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace quarvel {

struct StereoPrivate;

// The stereo library's entry for the depth-map builder: a rectified pair in, a float disparity
// map of the left photo out (the largest finite float where no disparity was found). Matching
// runs on the GPU when initGpu gave it matchers there (in the GPU context current on the calling
// thread) and on all processor cores otherwise or when the GPU refuses, then the map is cleaned
// by median, border, speckle, smoothing and hole-filling filters. Copies share the GPU matchers
// but keep their own statistics. One thread at a time per object.
class Stereo {
public:
    Stereo();
    Stereo(const Stereo& other);
    Stereo& operator=(const Stereo& other);
    ~Stereo();

    // New GPU matchers in the calling thread's GPU context; memoryLimit caps the device memory
    // of the hierarchical matcher (0: no cap).
    void initGpu(std::uint64_t memoryLimit);
    void releaseGpu();
    bool hasGpu() const;
    bool isCpuOnly() const;

    StereoStatistics statistics() const;
    void resetStatistics();

    // False when matching refused the pair (the map then holds whatever matching left). Throws
    // image_size_mismatch for images of different size or channel count, permanent_error for a
    // disparity range that is empty, negative, wider than the image or leaves the images no
    // overlap, and std::runtime_error "Non-continuous matrix" for padded rows; each before
    // anything is allocated.
    bool computeDisparity(const any_image& left,
                          const any_image& right,
                          typed_image<float>& disparity,
                          const StereoParams& params,
                          const std::function<void(double)>& progress);
    // Both maps, the right one in the mirrored convention (a consistent pair has e = -d), tested
    // against each other.
    bool computeDisparities(const any_image& left,
                            const any_image& right,
                            typed_image<float>& disparityLeft,
                            typed_image<float>& disparityRight,
                            const StereoParams& params,
                            const std::function<void(double)>& progress);

    StereoPrivate& impl() { return *d_; }

private:
    std::unique_ptr<StereoPrivate> d_;
};

}  // namespace quarvel
