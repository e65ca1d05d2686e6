#pragma once

#include <Imath/half.h>

#include <cstdint>
#include <limits>
#include <type_traits>

namespace quarvel {
namespace detail {

// Single-precision reading and writing of samples for the resampling code. Integers wider than 24
// bits lose their low bits on the way in; float64 is rounded to float.
template <class T>
inline float sampleToFloat(T v) {
    return static_cast<float>(v);
}

// Integers are truncated toward zero and limited to the type's range, so that a value rounded up
// past the largest sample (an int32 2147483647 reads as 2^31) never overflows the conversion.
template <class T>
inline T floatToSample(float v) {
    if constexpr (std::is_integral_v<T> && sizeof(T) <= 2) {
        // Both limits are exact floats here, so the limiting can be branch-free; NaN goes low.
        constexpr float lo = static_cast<float>(std::numeric_limits<T>::lowest());
        constexpr float hi = static_cast<float>(std::numeric_limits<T>::max());
        v = v > lo ? v : lo;
        v = v < hi ? v : hi;
        return static_cast<T>(v);
    } else if constexpr (std::is_integral_v<T>) {
        constexpr float lo = static_cast<float>(std::numeric_limits<T>::lowest());
        constexpr float hi = static_cast<float>(std::numeric_limits<T>::max());
        if (v >= hi) return std::numeric_limits<T>::max();
        if (v <= lo) return std::numeric_limits<T>::lowest();
        if (!(v == v)) return T(0);
        return static_cast<T>(v);
    } else if constexpr (std::is_same_v<T, half>) {
        return half(v);
    } else {
        return static_cast<T>(v);
    }
}

}  // namespace detail
}  // namespace quarvel
