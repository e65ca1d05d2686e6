#pragma once

#include <cstdint>
#include <string>

namespace quarvel {

// What the processor offers, read with CPUID and XGETBV. Everything here may be called from any
// thread.

// Feature bits returned by cpuFeatures().
constexpr int kCpuMmx = 0x01;
constexpr int kCpuSse = 0x02;
constexpr int kCpuSse2 = 0x04;
constexpr int kCpuSse3 = 0x08;
constexpr int kCpuSsse3 = 0x10;
constexpr int kCpuSse41 = 0x20;
constexpr int kCpuSse42 = 0x40;
// Supported by the processor and its register state saved by the operating system.
constexpr int kCpuAvx = 0x80;

enum PlatformClass {
    kPlatformUnknown = 0,
    kPlatformLaptop = 1,
    kPlatformDesktop = 2,
    kPlatformServer = 3
};

// Computed on the first call and kept.
int cpuFeatures();
// EAX of CPUID leaf 1: stepping, model, family and their extended fields.
std::uint32_t cpuSignature();
// "GenuineIntel", "AuthenticAMD", ...
std::string cpuVendor();
// The brand text trimmed of blanks; empty when the processor has none.
std::string cpuBrandName();
// A guess from vendor and brand; unknown when nothing matches.
PlatformClass cpuPlatformClass();

// The feature bits for the given CPUID results (leaf 0's highest leaf, leaf 1's EDX and ECX)
// and XCR0 as XGETBV reports it (read only when the processor announces OSXSAVE and AVX).
int cpuFeaturesFrom(std::uint32_t max_leaf,
                    std::uint32_t edx,
                    std::uint32_t ecx,
                    std::uint64_t xcr0);
// Every run of decimal digits of the brand replaced by one "#", leading blanks dropped.
std::string cpuBrandPattern(const std::string& brand);
// The class of a brand under a CPUID vendor string; brand names compare without regard to case.
PlatformClass platformClassFor(const std::string& vendor, const std::string& brand);

}  // namespace quarvel
