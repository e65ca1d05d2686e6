#include "app/system_info.h"

#include "app/crash_reporter.h"
#include "core/cpu_info.h"
#include "core/memory_info.h"

#include <iostream>

namespace quarvel {

SystemInfo currentSystemInfo() {
    SystemInfo info;
    info.cpu_brand = cpuBrandName();
    info.cpu_class = static_cast<int>(cpuPlatformClass());
    info.cpu_signature = cpuSignature();
    MemoryInfo memory;
    if (memoryInfo(memory)) info.total_memory = memory.total;
    return info;
}

void ApplicationBase::printSystemInfo() {
    const SystemInfo info = currentSystemInfo();
    if (!info.cpu_brand.empty()) CrashReporter::annotate("CPU", info.cpu_brand);
    writeSystemInfo(std::cout, info);
}

}  // namespace quarvel
