#include "mesh/gpu/patch_records.h"

#include "gpu/gpu_exception.h"

namespace quarvel {
namespace gpu {
namespace {

std::uint16_t field(const char* patch, const char* name, int value) {
    if (value < 0 || value > 65535) {
        throw gpu_exception(std::string("Patch ") + patch + " " + name + " " +
                            std::to_string(value) + " lies outside 0 to 65535");
    }
    return static_cast<std::uint16_t>(value);
}

}  // namespace

patch_info_t makePatchInfo(const char* patch,
                           int width,
                           int height,
                           int x_offset,
                           int y_offset,
                           int x_begin,
                           int y_begin,
                           int x_end,
                           int y_end) {
    patch_info_t p{};
    p.width = field(patch, "width", width);
    p.height = field(patch, "height", height);
    p.x_offset = field(patch, "x offset", x_offset);
    p.y_offset = field(patch, "y offset", y_offset);
    p.proc_area_x_begin = field(patch, "processing area x begin", x_begin);
    p.proc_area_y_begin = field(patch, "processing area y begin", y_begin);
    p.proc_area_x_end = field(patch, "processing area x end", x_end);
    p.proc_area_y_end = field(patch, "processing area y end", y_end);
    return p;
}

}  // namespace gpu
}  // namespace quarvel
