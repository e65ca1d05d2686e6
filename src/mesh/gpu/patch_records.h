#pragma once

#include "mesh/gpu/device_camera.h"

#include <string>

namespace quarvel {
namespace gpu {

// A patch record from its eight values; gpu_exception naming the value when one lies outside
// 0..65535 (the record holds 16 bits each).
patch_info_t makePatchInfo(const char* patch,
                           int width,
                           int height,
                           int x_offset,
                           int y_offset,
                           int x_begin,
                           int y_begin,
                           int x_end,
                           int y_end);

}  // namespace gpu
}  // namespace quarvel
