#include "core/cpu_info.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace quarvel {
namespace {

constexpr std::uint32_t bit(int n) {
    return 1u << n;
}

TEST(CpuFeatures, BitsFollowTheRegisters) {
    const std::uint32_t edx_all = bit(23) | bit(25) | bit(26);
    const std::uint32_t ecx_all = bit(0) | bit(9) | bit(19) | bit(20);
    const std::uint32_t avx = bit(27) | bit(28);
    struct Case {
        const char* name;
        std::uint32_t max_leaf, edx, ecx;
        std::uint64_t xcr0;
        int bits;
    };
    const Case cases[] = {
        {"no leaves", 0, edx_all, ecx_all | avx, 7, 0},
        {"mmx and sse only", 1, bit(23) | bit(25), ecx_all, 0, kCpuMmx | kCpuSse},
        {"sse4 family without sse2 is ignored", 1, bit(25), ecx_all | avx, 7, kCpuSse},
        {"sse4.2 without avx", 1, edx_all, ecx_all, 7, 0x7f},
        {"avx with sse and avx state saved", 1, edx_all, ecx_all | avx, 7, 0xff},
        {"avx but only sse state saved", 1, edx_all, ecx_all | avx, 2, 0x7f},
        {"avx without osxsave", 1, edx_all, ecx_all | bit(28), 7, 0x7f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cpuFeaturesFrom(c.max_leaf, c.edx, c.ecx, c.xcr0), c.bits);
    }
}

// Reads the flags the kernel reports for this machine's first processor.
std::string procCpuFlags() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("flags", 0) == 0) return line + " ";
    }
    return std::string();
}

TEST(CpuFeatures, AgreeWithTheKernelOnThisMachine) {
    const std::string flags = procCpuFlags();
    if (flags.empty()) GTEST_SKIP() << "no /proc/cpuinfo flags";
    const int features = cpuFeatures();
    EXPECT_EQ(features, cpuFeatures());
    struct Flag {
        const char* name;
        int bit;
    };
    const Flag known[] = {{" mmx ", kCpuMmx},
                          {" sse ", kCpuSse},
                          {" sse2 ", kCpuSse2},
                          {" pni ", kCpuSse3},
                          {" ssse3 ", kCpuSsse3},
                          {" sse4_1 ", kCpuSse41},
                          {" sse4_2 ", kCpuSse42},
                          {" avx ", kCpuAvx}};
    for (const Flag& f : known) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ((features & f.bit) != 0, flags.find(f.name) != std::string::npos);
    }
}

TEST(CpuInfo, VendorBrandAndSignatureAreReadFromTheProcessor) {
    const std::string vendor = cpuVendor();
    EXPECT_EQ(vendor.size(), 12u);
    std::ifstream in("/proc/cpuinfo");
    std::string line, kernel_vendor, kernel_brand;
    while (std::getline(in, line)) {
        const std::size_t colon = line.find(": ");
        if (colon == std::string::npos) continue;
        if (line.rfind("vendor_id", 0) == 0 && kernel_vendor.empty()) {
            kernel_vendor = line.substr(colon + 2);
        }
        if (line.rfind("model name", 0) == 0 && kernel_brand.empty()) {
            kernel_brand = line.substr(colon + 2);
        }
    }
    if (!kernel_vendor.empty()) {
        EXPECT_EQ(vendor, kernel_vendor);
    }
    if (!kernel_brand.empty()) {
        EXPECT_EQ(cpuBrandName(), kernel_brand);
    }
    const std::uint32_t signature = cpuSignature();
    EXPECT_NE(signature, 0u);
    const int family = ((signature >> 8) & 0xf) + ((signature >> 20) & 0xff);
    EXPECT_GE(family, 6);
    const PlatformClass platform = cpuPlatformClass();
    EXPECT_EQ(platform, platformClassFor(vendor, cpuBrandName()));
}

TEST(CpuPlatformClass, GuessesFromVendorAndBrand) {
    struct Case {
        const char* vendor;
        const char* brand;
        PlatformClass platform;
    };
    const Case cases[] = {
        {"GenuineIntel", "Intel(R) Core(TM) i5-3320M CPU @ 2.60GHz", kPlatformLaptop},
        {"GenuineIntel", "  Intel(R) Core(TM) i7-8700K CPU @ 3.70GHz", kPlatformDesktop},
        {"GenuineIntel", "Intel(R) Xeon(R) Gold 6130 CPU @ 2.10GHz", kPlatformServer},
        {"GenuineIntel", "Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz", kPlatformServer},
        {"GenuineIntel", "Intel(R) Core(TM) i9-13900H", kPlatformUnknown},
        {"AuthenticAMD", "AMD Ryzen 7 1700X Eight-Core Processor", kPlatformDesktop},
        {"AuthenticAMD", "AMD Ryzen Threadripper 2990WX 32-Core Processor", kPlatformUnknown},
        {"AuthenticAMD", "Six-Core AMD Opteron(tm) Processor 2435", kPlatformServer},
        {"AuthenticAMD", "Mobile AMD Athlon(tm) 64 Processor 3000+", kPlatformLaptop},
        {"AuthenticAMD", "AMD A10-4600M APU with Radeon(tm) HD Graphics", kPlatformLaptop},
        {"AuthenticAMD", "AMD Ryzen 9 7950X 16-Core Processor", kPlatformUnknown},
        // The Intel table is not consulted for another vendor.
        {"AuthenticAMD", "Intel(R) Core(TM) i5-3320M CPU", kPlatformUnknown},
        {"CentaurHauls", "Intel(R) Core(TM) i5-3320M CPU", kPlatformUnknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.brand);
        EXPECT_EQ(platformClassFor(c.vendor, c.brand), c.platform);
    }
    EXPECT_EQ(cpuBrandPattern("Intel(R) Core(TM) i5-3320M CPU @ 2.60GHz"),
              "Intel(R) Core(TM) i#-#M CPU @ #.#GHz");
    EXPECT_EQ(cpuBrandPattern("  AMD E-350 Processor"), cpuBrandPattern("AMD E-350 Processor"));
}

// Vendors change the capitals of their brand strings between generations ("EPYC" against
// "Epyc", "RADEON" against "Radeon"); the class must not depend on them.
TEST(CpuPlatformClass, IgnoresTheCaseOfBrandNames) {
    struct Case {
        const char* vendor;
        const char* brand;
        PlatformClass platform;
    };
    const Case cases[] = {
        {"AuthenticAMD", "AMD EPYC 7742 64-Core Processor", kPlatformServer},
        {"AuthenticAMD", "AMD Epyc 7742 64-Core Processor", kPlatformServer},
        {"AuthenticAMD", "AMD epyc 7742 64-Core Processor", kPlatformServer},
        {"AuthenticAMD", "Quad-Core AMD OPTERON(tm) Processor 2376", kPlatformServer},
        {"AuthenticAMD", "MOBILE AMD Athlon(tm) 64 Processor 3000+", kPlatformLaptop},
        {"AuthenticAMD", "AMD Turion(tm) 64 X2 mobile technology TL-60", kPlatformLaptop},
        {"AuthenticAMD", "AMD RYZEN 7 1700X EIGHT-CORE PROCESSOR", kPlatformDesktop},
        {"AuthenticAMD", "amd a10-4600m apu with radeon(tm) hd graphics", kPlatformLaptop},
        {"GenuineIntel", "INTEL(R) XEON(R) GOLD 6130 CPU @ 2.10GHz", kPlatformServer},
        {"GenuineIntel", "Intel(R) Core(TM) I5-3320M CPU @ 2.60GHz", kPlatformLaptop},
        {"GenuineIntel", "intel(r) core(tm) i7-8700k cpu @ 3.70ghz", kPlatformDesktop},
        // The vendor identifier is a fixed CPUID string, not a brand name.
        {"authenticamd", "AMD EPYC 7742 64-Core Processor", kPlatformUnknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.brand);
        EXPECT_EQ(platformClassFor(c.vendor, c.brand), c.platform);
    }
}

}  // namespace
}  // namespace quarvel
