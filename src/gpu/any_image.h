#pragma once

#include "gpu/shared_device_buffer.h"
#include "image/channel_layout.h"

#include <cstddef>
#include <cstdint>

namespace quarvel {

class any_image;

namespace gpu {

// An image in device memory on the calling thread's active GPU context: the device twin of the
// host any_image, with the same data type codes, interleaved layout, channel roles and two
// carried values. Copies share the pixels. A caller may fill the fields by hand to describe
// pixels in a buffer of its own (a view); allocate then keeps that buffer while the geometry and
// type are unchanged. Used by one thread at a time.
class any_image {
public:
    std::uint32_t type = 0;
    size_t width = 0;
    size_t height = 0;
    int channels = 0;
    size_t stride = 0;  // bytes
    shared_device_buffer buffer;
    double value0 = 0.0;
    double value1 = 0.0;
    ChannelRoles roles;

    // Packed pixels of this geometry and type, unless all four are unchanged. Throws
    // std::runtime_error "Negative channel count" or "Invalid data type", std::bad_alloc when
    // the size does not fit, or the device buffer's failure; the image is unchanged then.
    void allocate(size_t w, size_t h, int c, int data_type);
    // Makes this image an exact device copy of the host image.
    void upload(const quarvel::any_image& host);
    // A new packed host image with the same pixels, roles and values.
    quarvel::any_image download() const;
    // The stride in elements (data types 1 to 11).
    size_t elementStride() const;
    size_t elementSize() const;

    // The pixels as a typed buffer sharing the allocation (at the buffer's own offset).
    template <class T>
    shared_device_buffer_typed<T> typedBuffer() const {
        shared_device_buffer_typed<T> view;
        static_cast<shared_device_buffer&>(view) = buffer;
        return view;
    }
};

}  // namespace gpu
}  // namespace quarvel
