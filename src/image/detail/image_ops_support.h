#pragma once

#include "image/data_type.h"
#include "image/typed_image.h"

#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>

namespace quarvel::detail {

// Calls f(T{}) for the ten element types that have no float16 member; float16, undefined and
// unknown codes raise the unsupported-data-type error.
template <class F>
decltype(auto) dispatchImageType(int type, F&& f) {
    return dispatchDataType<false>(type, std::forward<F>(f));
}

// A double stored into a sample: floats round to nearest, integers truncate toward zero and
// saturate at the type's range (a NaN becomes 0), so no out-of-range conversion ever happens.
template <class T>
T sampleFromDouble(double v) {
    if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(v);
    } else {
        if (std::isnan(v)) return T(0);
        // Powers of two, exact in double: the first value above the type's range.
        constexpr double kUpper = static_cast<double>(std::numeric_limits<T>::max() / 2 + 1) * 2.0;
        constexpr double kLower = static_cast<double>(std::numeric_limits<T>::min());
        if (v >= kUpper) return std::numeric_limits<T>::max();
        if (v <= kLower) return std::numeric_limits<T>::min();
        return static_cast<T>(v);
    }
}

// The channel index named by the alpha role, or -1 when there is none in the image.
template <class T>
int alphaChannel(const typed_image<T>& image) {
    const int a = image.roles.alpha;
    return a >= 0 && a < image.channels ? a : -1;
}

// Roles copied to a new image of the same channel count, out-of-range indices reset.
template <class T, class U>
void copyRoles(const typed_image<T>& from, typed_image<U>& to) {
    to.roles = from.roles;
    to.roles.resetOutOfRange(to.channels);
}

}  // namespace quarvel::detail
