// Host side of the refinement's CUDA wrappers: the device camera records, bit for bit the
// OpenCL ones that the camera library fills, in the types of the CUDA device code.
#pragma once

#include "mesh/gpu/device_camera.h"

#include <cstring>

namespace quarvel {
namespace cuda {
namespace {

template <class To, class From>
To bitCopy(const From& from) {
    static_assert(sizeof(To) == sizeof(From), "device record layouts differ");
    To to;
    std::memcpy(&to, &from, sizeof(To));
    return to;
}

}  // namespace
}  // namespace cuda
}  // namespace quarvel
