#pragma once

#include <cstdint>

namespace quarvel {

// Memory of the machine and of this process, in bytes.
struct MemoryInfo {
    std::uint64_t total = 0;            // physical memory of the machine
    std::uint64_t available = 0;        // available for new work
    std::uint64_t processResident = 0;  // resident memory of this process
};

// "MemAvailable:" of /proc/meminfo in bytes; false (out unchanged) when there is none.
bool availableMemory(std::uint64_t& out);
bool availableMemoryFrom(const char* meminfo_path, std::uint64_t& out);

// False when sysinfo fails, or (with total and available filled) when the resident size of this
// process cannot be read.
bool memoryInfo(MemoryInfo& info);
// Total physical memory; 64 GiB when it cannot be read, so callers sizing caches by it still
// get a usable figure.
std::uint64_t totalMemory();
// The rule behind totalMemory(), for a memoryInfo() result.
std::uint64_t totalMemoryFrom(bool ok, const MemoryInfo& info);

// Processor usage of this process as a share of the whole machine, in percent, measured between
// updates at least 0.1 s of machine processor time apart. Not locked: one thread samples.
struct CpuUsageSampler {
    double lastProcessTime = 0;  // processor seconds of this process at the last update
    double lastSystemTime = 0;   // processor seconds of all processors at the last update
    double lastUsage = 0;

    double sample();
    // One step from the current process and machine processor times, in seconds.
    double update(double process_time, double system_time);
};

// The process-wide sampler's sample().
double processCpuUsage();

// Processor seconds of all processors from the first line of a /proc/stat file; false when it
// cannot be read or has fewer than seven counts.
bool readSystemCpuTime(const char* stat_path, double& seconds);

}  // namespace quarvel
