#pragma once

#include <cstddef>

namespace quarvel {
namespace gpu {

// Constants that the stereo kernels and their hosts share. Each insists on an active GPU
// context, like type_size: gpu_exception "No GPU active context!".

// The float that marks a pixel without a disparity: the largest finite float, 3.4028235e38.
float invalid_disparity();
// Bytes per matching cost (unsigned 16-bit).
size_t cost_size();
// Bytes per prefix-sum offset of a ranged cost volume (signed 32-bit).
size_t offset_size();
// Bytes per unsigned int on the device.
size_t uint_size();

}  // namespace gpu
}  // namespace quarvel
