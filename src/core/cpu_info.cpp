#include "core/cpu_info.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "core/string_utils.h"

#include <cstring>

namespace quarvel {

namespace {

struct Registers {
    std::uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

Registers cpuid(std::uint32_t leaf) {
    Registers r;
#if defined(__x86_64__) || defined(__i386__)
    __cpuid(leaf, r.eax, r.ebx, r.ecx, r.edx);
#else
    (void)leaf;
#endif
    return r;
}

std::uint64_t xgetbv0() {
#if defined(__x86_64__) || defined(__i386__)
    std::uint32_t eax = 0, edx = 0;
    __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
    return (static_cast<std::uint64_t>(edx) << 32) | eax;
#else
    return 0;
#endif
}

bool hasBit(std::uint32_t value, int bit) {
    return (value >> bit) & 1u;
}

struct BrandClass {
    const char* pattern;
    PlatformClass platform;
};

constexpr BrandClass kAmdBrands[] = {
    {"AMD A#-#P Radeon R#, # Compute Cores #C+#G", kPlatformLaptop},
    {"AMD A#-#P RADEON R#, # COMPUTE CORES #C+#G", kPlatformLaptop},
    {"AMD A#-#M APU with Radeon(tm) HD Graphics", kPlatformLaptop},
    {"AMD E-# Processor", kPlatformLaptop},
    {"AMD E#-# APU with AMD Radeon R# Graphics", kPlatformLaptop},
    {"AMD FX-# Radeon R#, # Compute Cores #C+#G", kPlatformLaptop},
    {"AMD A#-# Radeon R#, # Compute Cores #C+#G", kPlatformDesktop},
    {"AMD A#-#K Radeon R#, # Compute Cores #C+#G", kPlatformDesktop},
    {"AMD A#-# APU with Radeon(TM) HD Graphics", kPlatformDesktop},
    {"AMD A#-# APU with Radeon(tm) HD Graphics", kPlatformDesktop},
    {"AMD FX(tm)-# Quad-Core Processor", kPlatformDesktop},
    {"AMD FX(tm)-# Six-Core Processor", kPlatformDesktop},
    {"AMD FX(tm)-# Eight-Core Processor", kPlatformDesktop},
    {"AMD FX-#E Eight-Core Processor", kPlatformDesktop},
    {"AMD Athlon(tm) II X# # Processor", kPlatformDesktop},
    {"AMD Athlon(tm) X# #K Quad Core Processor", kPlatformDesktop},
    {"AMD Phenom(tm) II X# B# Processor", kPlatformDesktop},
    {"AMD Phenom(tm) II X# #T Processor", kPlatformDesktop},
    {"AMD Ryzen # # Quad-Core Processor", kPlatformDesktop},
    {"AMD Ryzen # PRO # Quad-Core Processor", kPlatformDesktop},
    {"AMD Ryzen # #X Quad-Core Processor", kPlatformDesktop},
    {"AMD Ryzen # # Six-Core Processor", kPlatformDesktop},
    {"AMD Ryzen # PRO # Six-Core Processor", kPlatformDesktop},
    {"AMD Ryzen # #X Six-Core Processor", kPlatformDesktop},
    {"AMD Ryzen # # Eight-Core Processor", kPlatformDesktop},
    {"AMD Ryzen # PRO # Eight-Core Processor", kPlatformDesktop},
    {"AMD Ryzen # #X Eight-Core Processor", kPlatformDesktop},
    {"AMD Ryzen Threadripper #X #-Core Processor", kPlatformDesktop},
};

constexpr BrandClass kIntelBrands[] = {
    {"Genuine Intel(R) CPU U#", kPlatformLaptop},
    {"Celeron(R) Dual-Core CPU T#", kPlatformLaptop},
    {"Pentium(R) Dual-Core CPU T#", kPlatformLaptop},
    {"Intel(R) Atom(TM) CPU N#", kPlatformLaptop},
    {"Intel(R) Celeron(R) CPU N#", kPlatformLaptop},
    {"Intel(R) Pentium(R) #U", kPlatformLaptop},
    {"Intel(R) Pentium(R) CPU P#", kPlatformLaptop},
    {"Intel(R) Core(TM)# Duo CPU T#", kPlatformLaptop},
    {"Intel(R) Core(TM) i#-#M CPU", kPlatformLaptop},
    {"Intel(R) Core(TM) i#-#U CPU", kPlatformLaptop},
    {"Intel(R) Core(TM) i#-#QM CPU", kPlatformLaptop},
    {"Intel(R) Core(TM) i#-#XM CPU", kPlatformLaptop},
    {"Intel(R) Core(TM) i#-#MQ CPU", kPlatformLaptop},
    {"Intel(R) Core(TM) i#-#MX CPU", kPlatformLaptop},
    {"Intel(R) Core(TM) i#-#HK CPU", kPlatformLaptop},
    {"Intel(R) Core(TM) i#-#HQ CPU", kPlatformLaptop},
    {"Intel(R) Core(TM) i# CPU M #", kPlatformLaptop},
    {"Intel(R) Core(TM) i# CPU Q #", kPlatformLaptop},
    {"Intel(R) Core(TM) i# CPU U #", kPlatformLaptop},
    {"Intel(R) Core(TM) M-#Y#c CPU", kPlatformLaptop},
    {"Intel(R) Xeon(R) CPU E#-#M v#", kPlatformLaptop},
    {"Pentium(R) Dual-Core CPU E#", kPlatformDesktop},
    {"Intel(R) Celeron(R) CPU #", kPlatformDesktop},
    {"Intel(R) Celeron(R) CPU G#", kPlatformDesktop},
    {"Intel(R) Core(TM)# CPU #", kPlatformDesktop},
    {"Intel(R) Core(TM)# Duo CPU E#", kPlatformDesktop},
    {"Intel(R) Core(TM)# Quad CPU Q#", kPlatformDesktop},
    {"Intel(R) Core(TM) i#-# CPU", kPlatformDesktop},
    {"Intel(R) Core(TM) i#-#K CPU", kPlatformDesktop},
    {"Intel(R) Core(TM) i#-#S CPU", kPlatformDesktop},
    {"Intel(R) Core(TM) i#-#T CPU", kPlatformDesktop},
    {"Intel(R) Core(TM) i#-#X CPU", kPlatformDesktop},
    {"Intel(R) Core(TM) i#-#XE CPU", kPlatformDesktop},
    {"Intel(R) Core(TM) i# CPU #", kPlatformDesktop},
    {"Intel(R) Core(TM) i# CPU S #", kPlatformDesktop},
    {"Intel(R) Core(TM) i# CPU X #", kPlatformDesktop},
    {"Intel(R) Xeon(R) CPU E#", kPlatformServer},
    {"Intel(R) Xeon(R) CPU W#", kPlatformServer},
    {"Intel(R) Xeon(R) CPU X#", kPlatformServer},
    {"Intel(R) Xeon(R) CPU E#-# v#", kPlatformServer},
    {"Intel(R) Xeon(R) CPU E#-#L v#", kPlatformServer},
    {"Intel(R) Xeon(R) CPU E#-#W v#", kPlatformServer},
    {"Intel(R) Xeon(R) CPU E#-# #", kPlatformServer},
    {"Intel(R) Xeon(R) CPU E#-#W #", kPlatformServer},
    {"Intel(R) Xeon(R) CPU E#- #", kPlatformServer},
    {"Intel(R) Xeon(R) Gold # CPU", kPlatformServer},
    {"Intel(R) Xeon(R) W-# CPU", kPlatformServer},
};

// Brand strings change their capitals between generations and firmware ("EPYC" and "Epyc",
// "RADEON" and "Radeon"), so every comparison below is made in ASCII lower case.
char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowerAscii(const std::string& text) {
    std::string out = text;
    for (char& c : out) c = lowerAscii(c);
    return out;
}

bool equalsIgnoringCase(const std::string& text, const char* other) {
    const std::size_t n = std::strlen(other);
    if (text.size() != n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        if (lowerAscii(text[i]) != lowerAscii(other[i])) return false;
    }
    return true;
}

template <std::size_t N>
bool lookUp(const BrandClass (&table)[N], const std::string& pattern, PlatformClass& out) {
    for (const BrandClass& entry : table) {
        if (equalsIgnoringCase(pattern, entry.pattern)) {
            out = entry.platform;
            return true;
        }
    }
    return false;
}

// Both take the text already in lower case and a lower-case needle.
bool startsWith(const std::string& lower_text, const char* prefix) {
    return lower_text.compare(0, std::strlen(prefix), prefix) == 0;
}

bool contains(const std::string& lower_text, const char* needle) {
    return lower_text.find(needle) != std::string::npos;
}

}  // namespace

int cpuFeaturesFrom(std::uint32_t max_leaf,
                    std::uint32_t edx,
                    std::uint32_t ecx,
                    std::uint64_t xcr0) {
    if (max_leaf == 0) return 0;
    int bits = 0;
    if (hasBit(edx, 23)) bits |= kCpuMmx;
    if (hasBit(edx, 25)) bits |= kCpuSse;
    if (!hasBit(edx, 26)) return bits;
    bits |= kCpuSse2;
    if (hasBit(ecx, 0)) bits |= kCpuSse3;
    if (hasBit(ecx, 9)) bits |= kCpuSsse3;
    if (hasBit(ecx, 19)) bits |= kCpuSse41;
    if (hasBit(ecx, 20)) bits |= kCpuSse42;
    // AVX is usable only when the operating system saves both the SSE and the AVX registers.
    if (hasBit(ecx, 27) && hasBit(ecx, 28) && (xcr0 & 6) == 6) bits |= kCpuAvx;
    return bits;
}

int cpuFeatures() {
    // Racing first calls all compute the same value, so the plain static is harmless.
    static int features = -1;
    if (features < 0) {
        const Registers leaf0 = cpuid(0);
        if (leaf0.eax == 0) {
            features = 0;
        } else {
            const Registers leaf1 = cpuid(1);
            const bool can_xgetbv = hasBit(leaf1.ecx, 27) && hasBit(leaf1.ecx, 28);
            features = cpuFeaturesFrom(leaf0.eax, leaf1.edx, leaf1.ecx, can_xgetbv ? xgetbv0() : 0);
        }
    }
    return features;
}

std::uint32_t cpuSignature() {
    return cpuid(1).eax;
}

std::string cpuVendor() {
    const Registers r = cpuid(0);
    char text[12];
    std::memcpy(text, &r.ebx, 4);
    std::memcpy(text + 4, &r.edx, 4);
    std::memcpy(text + 8, &r.ecx, 4);
    return std::string(text, strnlen(text, sizeof(text)));
}

std::string cpuBrandName() {
    char text[65] = {};
    const std::uint32_t highest = cpuid(0x80000000u).eax;
    for (std::uint32_t leaf = 0x80000002u; leaf <= 0x80000004u && leaf <= highest; ++leaf) {
        const Registers r = cpuid(leaf);
        char* at = text + static_cast<std::size_t>(leaf - 0x80000002u) * 16;
        std::memcpy(at, &r.eax, 4);
        std::memcpy(at + 4, &r.ebx, 4);
        std::memcpy(at + 8, &r.ecx, 4);
        std::memcpy(at + 12, &r.edx, 4);
    }
    return trimSpaces(std::string(text));
}

std::string cpuBrandPattern(const std::string& brand) {
    const std::string trimmed = trimSpaces(brand);
    std::string pattern;
    bool in_digits = false;
    for (char c : trimmed) {
        const bool digit = c >= '0' && c <= '9';
        if (digit && !in_digits) pattern += '#';
        if (!digit) pattern += c;
        in_digits = digit;
    }
    return pattern;
}

PlatformClass platformClassFor(const std::string& vendor, const std::string& brand) {
    std::string pattern = cpuBrandPattern(brand);
    PlatformClass found = kPlatformUnknown;
    if (vendor == "AuthenticAMD") {
        if (lookUp(kAmdBrands, pattern, found)) return found;
        const std::string lower = lowerAscii(pattern);
        if (startsWith(lower, "mobile ") || contains(lower, " mobile technology ") ||
            startsWith(lower, "amd a#-#m ")) {
            return kPlatformLaptop;
        }
        if (contains(lower, "opteron") || contains(lower, "epyc")) return kPlatformServer;
        return kPlatformUnknown;
    }
    if (vendor == "GenuineIntel") {
        const std::size_t clock = pattern.find(" @");
        if (clock != std::string::npos) pattern.erase(clock);
        if (lookUp(kIntelBrands, pattern, found)) return found;
        return kPlatformUnknown;
    }
    return kPlatformUnknown;
}

PlatformClass cpuPlatformClass() {
    return platformClassFor(cpuVendor(), cpuBrandName());
}

}  // namespace quarvel
