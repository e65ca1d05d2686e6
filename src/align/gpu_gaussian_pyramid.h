#pragma once

#include "gpu/any_image.h"
#include "gpu/shared_device_buffer.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quarvel {
namespace gpu {

// The device record of one octave that keypoint kernels read: 16 bytes.
struct OctavePtr {
    int32_t width;
    int32_t height;
    int64_t offset;  // of level 0 in the data buffer, in floats
};
static_assert(sizeof(OctavePtr) == 16, "read by device kernels as 16 bytes");

// The scale space of the processor pyramid held in device memory: every level of every octave
// in one buffer (level j of octave k at offset_k + j w_k h_k floats, rows packed), with a table
// of OctavePtr records and the level sigmas for the kernels. Same sizes and arithmetic as the
// processor pyramid. Buffers only grow between builds. Built and read on the calling thread's
// active GPU context; one thread at a time.
class GaussianPyramid {
public:
    struct Octave {
        uint64_t width = 0;
        uint64_t height = 0;
        uint64_t levelCount = 0;
        uint64_t offset = 0;
    };

    GaussianPyramid(
        int downscale, int octave_count, int level_count, int levels_per_octave, float sigma0);

    // From a single-channel float image in a device buffer, rows `stride` floats apart.
    // std::runtime_error "Null image" for an empty buffer, "Empty pyramid" without octaves.
    void build(const shared_device_buffer_typed<float>& image,
               size_t stride,
               size_t width,
               size_t height);
    // From a device image of any type: converted to float gray on the device first unless it
    // already is one float channel.
    void build(const any_image& image);

    // A view of the data buffer at the start of a level; no bounds check.
    shared_device_buffer_typed<float> level(size_t octave, size_t level) const;

    const std::vector<Octave>& octaves() const { return octaves_; }
    const std::vector<float>& sigmas() const { return sigmas_; }
    int downscale() const { return downscale_; }
    size_t width() const { return width_; }
    size_t height() const { return height_; }
    const shared_device_buffer_typed<OctavePtr>& octaveTable() const { return octave_table_; }
    const shared_device_buffer_typed<float>& sigmaBuffer() const { return sigma_buffer_; }

    // Bytes of a pyramid of these settings; sizes the GPU detector's tiles.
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
    shared_device_buffer_typed<OctavePtr> octave_table_;
    shared_device_buffer_typed<float> sigma_buffer_;
    shared_device_buffer_typed<float> work_;       // the separable filter's intermediate
    shared_device_buffer_typed<float> converted_;  // a non-float input as float gray
    shared_device_buffer_typed<float> data_;
    std::vector<shared_device_buffer_typed<float>> kernels_;
    std::vector<Octave> octaves_;
};

}  // namespace gpu
}  // namespace quarvel
