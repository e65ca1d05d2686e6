#include "core/memory_info.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

namespace quarvel {
namespace {

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

TEST(AvailableMemory, ReadsMemAvailableInBytes) {
    test::TempDir dir;
    struct Case {
        const char* name;
        std::string text;
        bool found;
        std::uint64_t bytes;
    };
    const Case cases[] = {
        {"present", "MemTotal: 100 kB\nMemFree: 10 kB\nMemAvailable:    2048 kB\n", true, 2097152},
        {"missing", "MemTotal: 100 kB\nMemFree: 10 kB\n", false, 7},
        {"no number", "MemAvailable: kB\n", false, 7},
        {"empty", "", false, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("meminfo");
        writeFile(path, c.text);
        std::uint64_t bytes = 7;
        EXPECT_EQ(availableMemoryFrom(path.c_str(), bytes), c.found);
        EXPECT_EQ(bytes, c.bytes);
    }
    std::uint64_t untouched = 7;
    EXPECT_FALSE(availableMemoryFrom(dir.file("absent").c_str(), untouched));
    EXPECT_EQ(untouched, 7u);
}

TEST(MemoryInfo, ReportsThisMachineAndProcess) {
    MemoryInfo info;
    ASSERT_TRUE(memoryInfo(info));
    EXPECT_GT(info.total, 0u);
    EXPECT_LE(info.available, info.total);
    EXPECT_GT(info.processResident, 0u);
    EXPECT_LT(info.processResident, info.total);
    EXPECT_EQ(totalMemory(), info.total);
    std::uint64_t available = 0;
    if (availableMemory(available)) {
        EXPECT_GT(available, 0u);
    }
}

TEST(MemoryInfo, TotalFallsBackTo64GiB) {
    MemoryInfo info;
    info.total = 1000;
    EXPECT_EQ(totalMemoryFrom(true, info), 1000u);
    EXPECT_EQ(totalMemoryFrom(false, info), 68719476736u);
    info.total = 0;
    EXPECT_EQ(totalMemoryFrom(true, info), 68719476736u);
}

TEST(CpuUsageSampler, UsageIsTheShareOfMachineTimeBetweenUpdates) {
    CpuUsageSampler sampler;
    EXPECT_EQ(sampler.update(1.0, 1000.0), 0.0);          // the first update only records
    EXPECT_EQ(sampler.update(1.5, 1000.05), 0.0);         // under 0.1 s: nothing new
    EXPECT_DOUBLE_EQ(sampler.update(3.0, 1004.0), 50.0);  // 2 s of 4 s
    EXPECT_DOUBLE_EQ(sampler.update(3.0, 1004.01), 50.0);
    EXPECT_DOUBLE_EQ(sampler.update(3.0, 1005.0), 0.0);
}

TEST(CpuUsageSampler, ReadsProcStat) {
    test::TempDir dir;
    writeFile(dir.file("stat"), "cpu  100 200 300 400 500 600 700 0 0 0\ncpu0 1 2 3 4 5 6 7\n");
    double seconds = 0;
    ASSERT_TRUE(readSystemCpuTime(dir.file("stat").c_str(), seconds));
    EXPECT_DOUBLE_EQ(seconds, 28.0);
    writeFile(dir.file("short"), "cpu 1 2 3\n");
    EXPECT_FALSE(readSystemCpuTime(dir.file("short").c_str(), seconds));
    EXPECT_FALSE(readSystemCpuTime(dir.file("absent").c_str(), seconds));
    ASSERT_TRUE(readSystemCpuTime("/proc/stat", seconds));
    EXPECT_GT(seconds, 0.0);

    CpuUsageSampler sampler;
    EXPECT_EQ(sampler.sample(), 0.0);
    EXPECT_GT(sampler.lastSystemTime, 0.0);
    const double usage = processCpuUsage();
    EXPECT_GE(usage, 0.0);
    EXPECT_LE(usage, 100.0);
}

}  // namespace
}  // namespace quarvel
