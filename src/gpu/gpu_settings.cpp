#include "gpu/gpu_settings.h"

#include <algorithm>

namespace quarvel {

std::atomic<std::uint32_t> gpuMask{0};
std::atomic<bool> cpuEnable{true};
std::atomic<unsigned> cpuReservedCores{1};
std::atomic<bool> gpuSelfCheck{false};

int processorWorkerCount(int processor_count, int gpu_devices) {
    if (gpu_devices <= 0) return std::max(processor_count, 0);
    if (!cpuEnable.load()) return 0;
    const long long reserved = static_cast<long long>(cpuReservedCores.load()) * gpu_devices;
    return static_cast<int>(std::max<long long>(0, processor_count - reserved));
}

}  // namespace quarvel
