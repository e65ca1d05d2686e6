#pragma once

#include "gpu/any_image.h"
#include "gpu/shared_device_buffer.h"
#include "image/channel_layout.h"

#include <cstddef>

namespace quarvel {
namespace gpu {

// Gray conversion and integer downscale of device images on the calling thread's active
// context, CUDA or OpenCL alike. Sample types: int8, uint8, int16, uint16, int32, uint32,
// float32.

// The destination becomes a one-channel float32 image of the source size: RGB images (red,
// green and blue roles inside the channel count) by weighted gray, others from their gray role
// or channel 0; integer samples are divided by their type's largest value. Only a one-channel
// float32 target is supported (std::runtime_error "Unsupported conversion", destination
// untouched); other source types raise "Unsupported data type: <name>" after the destination is
// allocated. Source and destination must be different objects (std::runtime_error otherwise).
void convert_image(const any_image& source,
                   any_image& destination,
                   const ChannelLayout& layout,
                   int data_type);

// The destination becomes the floor(width / factor) x floor(height / factor) image of block
// means (truncated toward zero for integer types) with the source's type and channels. An empty
// source, a factor below 1 or above the width or height changes nothing. The destination may be
// the source.
void downscale_image(const any_image& source, any_image& destination, int factor);

// The typed launches behind the two; pitches in elements. Without an active context they fail
// with gpu_exception "Failure at ...: No GPU context!".
template <class T>
void convert_rgb2gray_typed(const shared_device_buffer_typed<T>& src,
                            long src_pitch,
                            shared_device_buffer_typed<float>& dst,
                            long dst_pitch,
                            size_t width,
                            size_t height,
                            int channels,
                            int red,
                            int green,
                            int blue);
template <class T>
void convert_single2gray_typed(const shared_device_buffer_typed<T>& src,
                               long src_pitch,
                               shared_device_buffer_typed<float>& dst,
                               long dst_pitch,
                               size_t width,
                               size_t height,
                               int channels,
                               int channel);
template <class T>
void downscale_image_typed(const shared_device_buffer_typed<T>& src,
                           int src_pitch,
                           shared_device_buffer_typed<T>& dst,
                           int dst_pitch,
                           int width,
                           int height,
                           int channels,
                           int factor);

}  // namespace gpu
}  // namespace quarvel
