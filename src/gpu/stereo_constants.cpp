#include "gpu/stereo_constants.h"

#include "gpu/type_limits.h"

#include <cstdint>

namespace quarvel {
namespace gpu {

float invalid_disparity() {
    return type_max<float>();
}

size_t cost_size() {
    return type_size<unsigned short>();
}

size_t offset_size() {
    return type_size<int>();
}

size_t uint_size() {
    return type_size<unsigned int>();
}

}  // namespace gpu
}  // namespace quarvel
