#pragma once

// The row loops of the pixel type converter. Included by the files that call convertPixels
// directly, so each pair is instantiated and inlined where it is used.

#include "image/detail/sample_rules.h"
#include "image/pixel_type_converter.h"

#include <algorithm>

namespace quarvel {

template <class S, class T>
void PixelTypeConverter::convertPixels(const S* source,
                                       T* target,
                                       uint64_t pixel_count,
                                       bool rescale) const {
    if (rescale) {
        convertLoop<S, T, true>(source, target, pixel_count);
    } else {
        convertLoop<S, T, false>(source, target, pixel_count);
    }
}

template <class S, class T, bool Rescale>
void PixelTypeConverter::convertLoop(const S* source, T* target, uint64_t pixel_count) const {
    // A negative count (a malformed layout) holds no samples: nothing to write or read.
    if (target_layout_.count <= 0) return;
    const uint64_t sc = static_cast<uint64_t>(std::max(source_layout_.count, 0));
    const uint64_t tc = static_cast<uint64_t>(target_layout_.count);
    const T full = detail::fullScale<T>();
    if (Rescale && isSwapAndOpaque()) {
        for (uint64_t p = 0; p < pixel_count; ++p) {
            const S* s = source + p * 3;
            T* t = target + p * 4;
            t[0] = detail::convertSample<S, T, Rescale>(s[2]);
            t[1] = detail::convertSample<S, T, Rescale>(s[1]);
            t[2] = detail::convertSample<S, T, Rescale>(s[0]);
            t[3] = full;
        }
        return;
    }
    if (sc == tc && mapIsIdentityFor(static_cast<int>(tc))) {
        // Channels stay where they are: one flat run the compiler can vectorise.
        const uint64_t n = pixel_count * sc;
        if constexpr (sizeof(S) == 1) {
            // An 8-bit source has 256 values: look their results up instead of converting
            // every sample (worth it from a few hundred samples on; the results are the same).
            if (n >= 1024) {
                T table[256];
                for (int v = 0; v < 256; ++v) {
                    table[v] = detail::convertSample<S, T, Rescale>(static_cast<S>(v));
                }
                const unsigned char* bytes = reinterpret_cast<const unsigned char*>(source);
                for (uint64_t i = 0; i < n; ++i) target[i] = table[bytes[i]];
                return;
            }
        }
#pragma omp simd
        for (uint64_t i = 0; i < n; ++i) {
            target[i] = detail::convertSample<S, T, Rescale>(source[i]);
        }
        return;
    }
    const int* map = channel_map_.data();
    const int red = source_layout_.roles.red;
    const int green = source_layout_.roles.green;
    const int blue = source_layout_.roles.blue;
    for (uint64_t p = 0; p < pixel_count; ++p) {
        const S* s = source + p * sc;
        T* t = target + p * tc;
        for (uint64_t j = 0; j < tc; ++j) {
            const int code = map[j];
            if (code >= 0) {
                t[j] = detail::convertSample<S, T, Rescale>(s[code]);
            } else if (code == kLuminance) {
                const double l = detail::luminance(detail::sampleAsDouble(s[red]),
                                                   detail::sampleAsDouble(s[green]),
                                                   detail::sampleAsDouble(s[blue]));
                t[j] = detail::convertSample<S, T, Rescale>(detail::narrowLuminance<S>(l));
            } else if (code == kFullScale) {
                t[j] = full;
            } else {
                t[j] = T(0);
            }
        }
    }
}

template <class T>
void PixelTypeConverter::convertTo(
    const void* source, int source_type, T* target, uint64_t pixel_count, bool rescale) const {
    dispatchDataType(source_type, [&](auto s) {
        using S = decltype(s);
        convertPixels<S, T>(static_cast<const S*>(source), target, pixel_count, rescale);
    });
}

}  // namespace quarvel
