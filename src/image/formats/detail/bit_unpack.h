#pragma once

#include <cstddef>
#include <cstdint>

namespace quarvel::detail {

// count samples of bits (1 to 16) each, packed most significant bit first without gaps, as
// plain values. The input holds at least (count * bits + 7) / 8 bytes.
template <class T>
void unpackBits(const unsigned char* in, size_t count, int bits, T* out) {
    uint64_t accumulator = 0;
    int held = 0;
    size_t byte = 0;
    const uint32_t mask = (1u << bits) - 1u;
    for (size_t i = 0; i < count; ++i) {
        while (held < bits) {
            accumulator = (accumulator << 8 | in[byte++]) & 0xFFFFFFFFull;
            held += 8;
        }
        held -= bits;
        out[i] = static_cast<T>((accumulator >> held) & mask);
    }
}

}  // namespace quarvel::detail
