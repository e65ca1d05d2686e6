#pragma once

#include <atomic>
#include <cstdint>

namespace quarvel {

// Process-wide GPU settings. The application loads them from and saves them to its settings
// store ("main/gpu_mask", "main/cpu_enable", "main/cpu_reserved_cores", "main/gpu_self_check");
// the processing steps read them when they set up their workers.

// Bit i selects device i of the device list; 0 uses no GPU.
extern std::atomic<std::uint32_t> gpuMask;
// Whether the processor also works beside the GPU devices in GPU-accelerated steps.
extern std::atomic<bool> cpuEnable;
// Processor cores kept free for each GPU device in use.
extern std::atomic<unsigned> cpuReservedCores;
// Whether the depth-map builder checks its GPU results against the processor.
extern std::atomic<bool> gpuSelfCheck;

// Processor worker threads that a step running on `gpu_devices` devices may use beside them:
// none when the processor is off while GPUs work, else the processor count less the reserved
// cores of each device, never below 0.
int processorWorkerCount(int processor_count, int gpu_devices);

}  // namespace quarvel
