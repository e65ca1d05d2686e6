#pragma once

#include "align/feature_set.h"
#include "align/gaussian_pyramid.h"
#include "align/keypoints.h"
#include "image/typed_image.h"

#include <cstddef>
#include <cstdint>

namespace quarvel {

// The building blocks of the processor keypoint pipeline. Each object serves one thread at a
// time; the work inside a call runs on all OpenMP threads.

// A single-scale detector over raw samples (strides in samples). Returns false when its work
// memory cannot be had.
class basic_detector {
public:
    virtual ~basic_detector() = default;
    virtual bool detect(
        const uint8_t* data, size_t stride, size_t width, size_t height, FeatureSet& out) = 0;
    virtual bool detect(
        const float* data, size_t stride, size_t width, size_t height, FeatureSet& out) = 0;
};

// A detector working on a Gaussian pyramid of its own, which it exposes for orientation and
// description of the points it found.
class pyramidal_detector {
public:
    virtual ~pyramidal_detector() = default;
    virtual void detect(const typed_image<unsigned char>& image, FeatureSet& out) = 0;
    virtual void detect(const typed_image<float>& image, FeatureSet& out) = 0;
    virtual const GaussianPyramid& pyramid() const = 0;
};

// Assigns orientations on a pyramid. The base leaves the angles as detected.
class pyramidal_orienter {
public:
    virtual ~pyramidal_orienter() = default;
    virtual void orient(const GaussianPyramid& pyramid, FeatureSet& points);
};

// Describes points on a pyramid. Float descriptors fill a set; the keypoints form converts
// them to bytes (toKeypoints). Binary descriptors override the keypoints form.
class pyramidal_descriptor {
public:
    virtual ~pyramidal_descriptor() = default;
    virtual void describe(const GaussianPyramid& pyramid, const FeatureSet& in, FeatureSet& out);
    virtual void describe(const GaussianPyramid& pyramid, const FeatureSet& in, Keypoints& out);
};

}  // namespace quarvel
