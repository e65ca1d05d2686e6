#pragma once

#include "align/gpu_gaussian_pyramid.h"
#include "align/gpu_keypoint_list.h"
#include "align/keypoints.h"
#include "gpu/any_image.h"

namespace quarvel {
namespace ocl {
class ProgramInfo;
}
namespace gpu {

// The OpenCL program of the keypoint kernels.
const ocl::ProgramInfo* keypointKernelProgram();

// Blob detection on the device: the extrema of the scale-normalised Laplacian on a device
// pyramid, as the processor LoG finds them. Runs on the calling thread's OpenCL context.
class LoG {
public:
    LoG(int downscale,
        int octave_count,
        int levels_per_octave,
        int edge_ratio,
        float sigma0,
        float threshold,
        float border_factor);

    // std::runtime_error "Null image" for an empty image.
    void detect(const any_image& image, KeyPointList& points);
    const GaussianPyramid& pyramid() const { return pyramid_; }

    static int64_t memoryUsage(
        size_t width, size_t height, int downscale, int octave_count, int levels_per_octave);

private:
    void locate(KeyPointList& points);

    int downscale_;
    int octave_count_;
    int levels_per_octave_;
    int edge_ratio_;
    float sigma0_;
    float threshold_;
    float border_factor_;
    GaussianPyramid pyramid_;
};

// Orientation and 61-byte binary descriptors on the device.
class MLDB {
public:
    // Oriented copies of the points of `in` into `out` (grown until every copy fits).
    void orient(const GaussianPyramid& pyramid, const KeyPointList& in, KeyPointList& out);
    // The descriptors of the points into keypoints (photo pixels of the list's image, grouped,
    // binary kind); colours are not touched.
    void describe(const GaussianPyramid& pyramid, const KeyPointList& points, Keypoints& out);

private:
    shared_device_buffer_typed<float> values_;
    shared_device_buffer_typed<uint8_t> rows_;
};

}  // namespace gpu
}  // namespace quarvel
