#pragma once

#include <cstdint>
#include <cstring>

namespace quarvel {
namespace feat {
namespace detail {

// Hamming distances in two variants that give identical counts. The build targets the plain
// x86-64 instruction set, where __builtin_popcountll becomes a call into the compiler's support
// library (a table walk per call, about as slow as the rest of a tree search put together). The
// hot loops are therefore compiled twice: once inside a function marked
// __attribute__((target("popcnt"))), where the inlined distance becomes the processor's
// instruction, and once with the bit-parallel count below. hardwarePopcount() picks one at run
// time. Everything here is forced inline so that the count is expanded in the caller's
// instruction set.

// Bits set in x without the processor's instruction: pairwise and nibble sums, then one
// multiplication that adds up the bytes.
__attribute__((always_inline)) inline uint32_t bitCount(uint64_t x) {
    x = x - ((x >> 1) & 0x5555555555555555ULL);
    x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
    x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0fULL;
    return static_cast<uint32_t>((x * 0x0101010101010101ULL) >> 56);
}

template <bool Hardware>
__attribute__((always_inline)) inline uint32_t popCount(uint64_t x) {
    if constexpr (Hardware) {
        return static_cast<uint32_t>(__builtin_popcountll(x));
    } else {
        return bitCount(x);
    }
}

// Differing bits of two rows of size bytes: whole 8-byte words, then a 4-, 2- and 1-byte tail.
template <bool Hardware>
__attribute__((always_inline)) inline uint32_t hamming(const uint8_t* a,
                                                       const uint8_t* b,
                                                       int size) {
    uint32_t bits = 0;
    int i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t x;
        uint64_t y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        bits += popCount<Hardware>(x ^ y);
    }
    if (i + 4 <= size) {
        uint32_t x;
        uint32_t y;
        std::memcpy(&x, a + i, 4);
        std::memcpy(&y, b + i, 4);
        bits += popCount<Hardware>(x ^ y);
        i += 4;
    }
    if (i + 2 <= size) {
        uint16_t x;
        uint16_t y;
        std::memcpy(&x, a + i, 2);
        std::memcpy(&y, b + i, 2);
        bits += popCount<Hardware>(static_cast<uint16_t>(x ^ y));
        i += 2;
    }
    if (i < size) bits += popCount<Hardware>(static_cast<uint8_t>(a[i] ^ b[i]));
    return bits;
}

__attribute__((always_inline)) inline uint64_t load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// Differing bits of two 64-byte rows (the widened 61-byte descriptors), fully unrolled.
template <bool Hardware>
__attribute__((always_inline)) inline uint32_t hamming64(const uint8_t* a, const uint8_t* b) {
    return popCount<Hardware>(load64(a) ^ load64(b)) +
           popCount<Hardware>(load64(a + 8) ^ load64(b + 8)) +
           popCount<Hardware>(load64(a + 16) ^ load64(b + 16)) +
           popCount<Hardware>(load64(a + 24) ^ load64(b + 24)) +
           popCount<Hardware>(load64(a + 32) ^ load64(b + 32)) +
           popCount<Hardware>(load64(a + 40) ^ load64(b + 40)) +
           popCount<Hardware>(load64(a + 48) ^ load64(b + 48)) +
           popCount<Hardware>(load64(a + 56) ^ load64(b + 56));
}

// True when the processor counts bits itself (SSE4.2 with POPCNT); read once.
bool hardwarePopcount();

}  // namespace detail
}  // namespace feat
}  // namespace quarvel
