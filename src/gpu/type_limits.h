#pragma once

#include <cstddef>

namespace quarvel {
namespace gpu {

// Numeric limits and byte sizes of the GPU element types (double, float, unsigned int, unsigned
// short, unsigned char, int, short, signed char), the same on both backends. Each insists on an
// active GPU context on the calling thread, so a caller outside a GPU step fails early:
// gpu_exception "No GPU active context!". For the floating types type_min is the smallest
// positive normal value.
template <class T>
T type_min();
template <class T>
T type_max();
template <class T>
size_t type_size();

}  // namespace gpu
}  // namespace quarvel
