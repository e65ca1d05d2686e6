#include "gpu/launch_checks.h"

#include "gpu/gpu_exception.h"

#include <climits>
#include <string>

namespace quarvel {
namespace gpu {

void checkTapCount(int taps) {
    if (taps < 1 || taps > 32) {
        throw gpu_exception("Filter tap count " + std::to_string(taps) + " is outside 1 to 32");
    }
}

void checkFactor(int factor) {
    if (factor < 1) throw gpu_exception("Invalid resampling factor " + std::to_string(factor));
}

void checkIndexRange(size_t rows, size_t pitch, size_t row_elements) {
    if (rows == 0) return;
    const size_t limit = static_cast<size_t>(INT_MAX);
    const bool fits = row_elements <= limit && pitch <= limit &&
                      (rows - 1 == 0 || pitch == 0 || rows - 1 <= (limit - row_elements) / pitch);
    if (!fits) {
        throw gpu_exception("Image of " + std::to_string(rows) + " rows at pitch " +
                            std::to_string(pitch) + " is too large for the GPU kernels");
    }
}

int kernelInt(size_t value) {
    if (value > static_cast<size_t>(INT_MAX)) {
        throw gpu_exception("Size " + std::to_string(value) + " is too large for the GPU kernels");
    }
    return static_cast<int>(value);
}

}  // namespace gpu
}  // namespace quarvel
