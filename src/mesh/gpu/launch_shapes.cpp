#include "mesh/gpu/launch_shapes.h"

#include "gpu/context.h"
#include "gpu/gpu_exception.h"

#include <algorithm>
#include <climits>
#include <cstdint>

namespace quarvel {
namespace gpu {
namespace {

constexpr std::uint64_t kMaxItems = 1000000;
constexpr std::uint64_t kMaxTriangles = 100000;

}  // namespace

std::vector<LaunchStrip> strips1D(long long n) {
    std::vector<LaunchStrip> strips;
    if (n <= 0) return strips;
    const long long strip = strip_size(static_cast<std::uint64_t>(n), 256, kMaxItems);
    for (long long first = 0; first < n; first += strip) {
        const auto m = static_cast<std::uint32_t>(std::min(strip, n - first));
        strips.push_back({WorkSize(256, m), static_cast<int>(first)});
    }
    return strips;
}

std::vector<LaunchStrip> strips2D(long long width, long long height) {
    std::vector<LaunchStrip> strips;
    if (width <= 0 || height <= 0) return strips;
    const auto rows = static_cast<long long>(strip_height(
        static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), 8, kMaxItems));
    for (long long first = 0; first < height; first += rows) {
        const auto m = static_cast<std::uint32_t>(std::min(rows, height - first));
        strips.push_back(
            {WorkSize(32, 8, static_cast<std::uint32_t>(width), m), static_cast<int>(first)});
    }
    return strips;
}

std::vector<LaunchStrip> stripsTriangles(long long n) {
    std::vector<LaunchStrip> strips;
    if (n <= 0) return strips;
    const long long strip = strip_size(static_cast<std::uint64_t>(n), 16, kMaxTriangles);
    for (long long first = 0; first < n; first += strip) {
        const auto m = static_cast<std::uint32_t>(std::min(strip, n - first));
        strips.push_back({WorkSize(16, 4, 4, m, 4, 4), static_cast<int>(first)});
    }
    return strips;
}

int refinementBackend() {
    const int type = Context().type();
    return type == kBackendOpenCL || type == kBackendCuda ? type : kBackendNone;
}

int refinementInt(long long value, const char* what) {
    if (value < INT_MIN || value > INT_MAX) {
        throw gpu_exception(std::string(what) + " " + std::to_string(value) +
                            " does not fit the 32-bit indices of the refinement kernels");
    }
    return static_cast<int>(value);
}

void requireElements(const shared_device_buffer& buffer,
                     long long count,
                     std::size_t element_size,
                     const char* name) {
    if (count <= 0) return;
    const std::uint64_t need = static_cast<std::uint64_t>(count) * element_size;
    if (buffer.size() < need || buffer.size() - need < buffer.offset()) {
        throw gpu_exception("Device buffer " + std::string(name) + " of " +
                            std::to_string(buffer.size()) + " bytes (view at " +
                            std::to_string(buffer.offset()) + ") is smaller than the " +
                            std::to_string(need) + " bytes the operation needs");
    }
}

}  // namespace gpu
}  // namespace quarvel
