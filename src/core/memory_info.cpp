#include "core/memory_info.h"

#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace quarvel {

namespace {

// A FILE* that closes itself.
class CFile {
public:
    CFile(const char* path, const char* mode) : file_(std::fopen(path, mode)) {}
    ~CFile() {
        if (file_) std::fclose(file_);
    }
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;
    std::FILE* get() const { return file_; }

private:
    std::FILE* file_;
};

constexpr std::uint64_t kFallbackTotalMemory = 64ull << 30;

}  // namespace

bool availableMemoryFrom(const char* meminfo_path, std::uint64_t& out) {
    CFile file(meminfo_path, "r");
    if (!file.get()) return false;
    char line[512];
    while (std::fgets(line, sizeof(line), file.get())) {
        if (std::strncmp(line, "MemAvailable:", 13) == 0) {
            unsigned long long kib = 0;
            if (std::sscanf(line + 13, "%llu", &kib) != 1) return false;
            out = static_cast<std::uint64_t>(kib) * 1024;
            return true;
        }
    }
    return false;
}

bool availableMemory(std::uint64_t& out) {
    return availableMemoryFrom("/proc/meminfo", out);
}

bool memoryInfo(MemoryInfo& info) {
    struct sysinfo system {};
    if (sysinfo(&system) != 0) return false;
    const std::uint64_t unit = system.mem_unit;
    info.total = static_cast<std::uint64_t>(system.totalram) * unit;
    std::uint64_t available = 0;
    info.available =
        availableMemory(available) ? available : static_cast<std::uint64_t>(system.freeram) * unit;
    CFile statm("/proc/self/statm", "r");
    if (!statm.get()) return false;
    long pages = 0;
    if (std::fscanf(statm.get(), "%*s%ld", &pages) != 1 || pages < 0) return false;
    const long page_size = sysconf(_SC_PAGESIZE);
    info.processResident = static_cast<std::uint64_t>(pages) *
                           static_cast<std::uint64_t>(page_size > 0 ? page_size : 0);
    return true;
}

std::uint64_t totalMemoryFrom(bool ok, const MemoryInfo& info) {
    return ok && info.total != 0 ? info.total : kFallbackTotalMemory;
}

std::uint64_t totalMemory() {
    MemoryInfo info;
    const bool ok = memoryInfo(info);
    return totalMemoryFrom(ok, info);
}

bool readSystemCpuTime(const char* stat_path, double& seconds) {
    CFile file(stat_path, "r");
    if (!file.get()) return false;
    unsigned long t[7] = {};
    if (std::fscanf(file.get(),
                    "cpu %lu %lu %lu %lu %lu %lu %lu",
                    &t[0],
                    &t[1],
                    &t[2],
                    &t[3],
                    &t[4],
                    &t[5],
                    &t[6]) != 7) {
        return false;
    }
    double ticks = 0;
    for (unsigned long v : t) ticks += static_cast<double>(v);
    seconds = ticks / 100;  // the kernel reports 100 ticks per second here
    return true;
}

double CpuUsageSampler::update(double process_time, double system_time) {
    if (lastSystemTime == 0) {
        lastProcessTime = process_time;
        lastSystemTime = system_time;
        return lastUsage;
    }
    const double elapsed = system_time - lastSystemTime;
    if (elapsed >= 0.1) {
        lastUsage = (process_time - lastProcessTime) * 100 / elapsed;
        lastProcessTime = process_time;
        lastSystemTime = system_time;
    }
    return lastUsage;
}

double CpuUsageSampler::sample() {
    struct rusage usage {};
    if (getrusage(RUSAGE_SELF, &usage) != 0) return lastUsage;
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    const double process_time = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    double system_time = 0;
    if (!readSystemCpuTime("/proc/stat", system_time)) return lastUsage;
    return update(process_time, system_time);
}

double processCpuUsage() {
    static CpuUsageSampler sampler;
    return sampler.sample();
}

}  // namespace quarvel
