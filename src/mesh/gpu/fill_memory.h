#pragma once

#include "gpu/any_image.h"
#include "gpu/shared_device_buffer.h"

namespace quarvel {
namespace gpu {

// Sets elements 0 to count - 1 of a device buffer to `value` on the calling thread's GPU
// context and returns when the device has written them. T is unsigned char, unsigned short,
// unsigned int or float. A count of 0 or less, or a context without a backend, launches
// nothing. A buffer smaller than the count is refused with gpu_exception before any launch.
template <class T>
void fill_memory(shared_device_buffer_typed<T>& buffer, T value, int count);

// Sets every sample of a device image (data types 2, 4, 7 and 8) to zero; std::runtime_error
// "Unsupported data type" for any other type, before the device is touched.
void image_fill_zero(any_image& image);

}  // namespace gpu
}  // namespace quarvel
