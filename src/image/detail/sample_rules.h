#pragma once

// The per-sample value rules of the pixel type converter, one inlined function per type pair and
// mode. Kept in one place so the row loops and the tests of single values share them.

#include <Imath/half.h>

#include <limits>
#include <type_traits>

namespace quarvel::detail {

template <class T>
constexpr bool kIsFloatSample = std::is_floating_point_v<T> || std::is_same_v<T, half>;

// The value a full-scale channel receives and the top of the rescaled range.
template <class T>
inline T fullScale() {
    if constexpr (kIsFloatSample<T>) {
        return T(1.0f);
    } else {
        return std::numeric_limits<T>::max();
    }
}

// Magnitude bits without the sign bit.
template <class T>
constexpr int kValueBits = std::numeric_limits<T>::digits;

template <class S>
inline double sampleAsDouble(S v) {
    if constexpr (std::is_same_v<S, half>) {
        return static_cast<double>(static_cast<float>(v));
    } else {
        return static_cast<double>(v);
    }
}

// An integer sample in rescaled mode as a normalised double: divided by the type's maximum, or
// multiplied by the power of two nearest to it for the 64-bit types.
template <class S>
inline double integerToUnit(S v) {
    if constexpr (std::is_same_v<S, long>) {
        return static_cast<double>(v) * 0x1p-63;
    } else if constexpr (std::is_same_v<S, unsigned long>) {
        return static_cast<double>(v) * 0x1p-64;
    } else {
        return static_cast<double>(v) / static_cast<double>(std::numeric_limits<S>::max());
    }
}

template <class S, class T>
inline T integerPlain(S v) {
    using LS = std::numeric_limits<S>;
    using LT = std::numeric_limits<T>;
    if constexpr (std::is_signed_v<S>) {
        if constexpr (!std::is_signed_v<T>) {
            if (v < 0) return 0;
        } else if constexpr (sizeof(T) < sizeof(S)) {
            if (v < static_cast<S>(LT::min())) return LT::min();
        }
    }
    if constexpr (static_cast<unsigned long long>(LS::max()) >
                  static_cast<unsigned long long>(LT::max())) {
        if (v > static_cast<S>(LT::max())) return LT::max();
    }
    return static_cast<T>(v);
}

// Shifts by the difference of value bits; never multiplies by 257 and the like, so a full-scale
// source does not reach the full scale of a wider target (uint8 255 gives uint16 65280).
template <class S, class T>
inline T integerRescaled(S v) {
    constexpr int k = kValueBits<T> - kValueBits<S>;
    S u = v;
    if constexpr (std::is_signed_v<S> && !std::is_signed_v<T>) u = v < 0 ? S(0) : v;
    if constexpr (k > 0) {
        using W = std::conditional_t<std::is_signed_v<T>, long long, unsigned long long>;
        return static_cast<T>(static_cast<W>(u) * (W(1) << k));
    } else if constexpr (k == 0) {
        return static_cast<T>(u);
    } else if constexpr (std::is_same_v<S, long> &&
                         (std::is_same_v<T, short> || std::is_same_v<T, int>)) {
        // These two narrowings round toward minus infinity (an arithmetic shift); every other
        // signed narrowing divides toward zero.
        return static_cast<T>(u >> -k);
    } else if constexpr (std::is_signed_v<S> && std::is_signed_v<T>) {
        return static_cast<T>(u / (S(1) << -k));
    } else {
        return static_cast<T>(u >> -k);
    }
}

// True when the source precision holds the target's maximum exactly; for the other pairs
// (float into 32- and 64-bit integers, double into 64-bit ones) the maximum rounds up to the
// next power of two, and reaching it must give the maximum.
template <class S, class T>
constexpr bool kMaxIsExact = std::numeric_limits<S>::digits >= std::numeric_limits<T>::digits;

// Floating-point sample (float or double) into an integer target. NaN gives 0: the clamps do not
// catch it and the hardware conversion of NaN is undefined in C++. Written as selects, with no
// early return, so loops over samples vectorise.
template <class S, class T>
inline T floatPlain(S v) {
    using LT = std::numeric_limits<T>;
    constexpr S lo = static_cast<S>(LT::min());
    constexpr S hi = static_cast<S>(LT::max());
    const S low = v < lo ? lo : v;
    const S c = low > hi ? hi : low;
    if constexpr (kMaxIsExact<S, T>) {
        return static_cast<T>(c == c ? c : S(0));
    } else {
        const S safe = c == c && c < hi ? c : S(0);
        return c >= hi ? LT::max() : static_cast<T>(safe);
    }
}

template <class S, class T>
inline T floatRescaled(S v) {
    using LT = std::numeric_limits<T>;
    constexpr S lo = std::is_signed_v<T> ? S(-1) : S(0);
    constexpr S scale = static_cast<S>(LT::max());
    const S low = v < lo ? lo : v;
    const S c = low > S(1) ? S(1) : low;
    const S product = c * scale;  // in the source precision, rounded before truncation
    if constexpr (kMaxIsExact<S, T>) {
        return static_cast<T>(product == product ? product : S(0));
    } else {
        const S safe = product == product && product < scale ? product : S(0);
        return product >= scale ? LT::max() : static_cast<T>(safe);
    }
}

template <class S, class T, bool Rescale>
inline T convertSample(S v) {
    if constexpr (std::is_same_v<S, half>) {
        if constexpr (std::is_same_v<T, half>) {
            return v;
        } else {
            return convertSample<float, T, Rescale>(static_cast<float>(v));
        }
    } else if constexpr (std::is_same_v<T, half>) {
        if constexpr (std::is_floating_point_v<S>) {
            return half(static_cast<float>(v));
        } else if constexpr (Rescale) {
            return half(static_cast<float>(integerToUnit(v)));
        } else {
            return half(static_cast<float>(v));
        }
    } else if constexpr (std::is_floating_point_v<S>) {
        if constexpr (std::is_floating_point_v<T>) {
            return static_cast<T>(v);
        } else if constexpr (Rescale) {
            return floatRescaled<S, T>(v);
        } else {
            return floatPlain<S, T>(v);
        }
    } else {
        if constexpr (std::is_floating_point_v<T>) {
            if constexpr (Rescale) {
                return static_cast<T>(integerToUnit(v));
            } else {
                return static_cast<T>(v);
            }
        } else if constexpr (Rescale) {
            return integerRescaled<S, T>(v);
        } else {
            return integerPlain<S, T>(v);
        }
    }
}

// The luminance, computed in double, brought back to the source type before the pair's rule
// applies to it like a copied sample. Integer values beyond the source range (only possible
// for the 64-bit types) are held at its ends.
template <class S>
inline S narrowLuminance(double l) {
    if constexpr (std::is_same_v<S, half>) {
        return half(static_cast<float>(l));
    } else if constexpr (std::is_floating_point_v<S>) {
        return static_cast<S>(l);
    } else {
        using L = std::numeric_limits<S>;
        if (l >= static_cast<double>(L::max())) return L::max();
        if (l <= static_cast<double>(L::min())) return L::min();
        return static_cast<S>(l);
    }
}

// Rec. 709 weights; they add up to exactly 1.0 in this order of summation.
inline double luminance(double r, double g, double b) {
    return (r * 0.212671 + g * 0.71516) + b * 0.072169;
}

}  // namespace quarvel::detail
