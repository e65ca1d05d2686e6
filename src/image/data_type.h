#pragma once

#include <Imath/half.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

namespace quarvel {

// The sample type code of an image. Project documents store it by name (dataTypeString).
using DataType = int;

constexpr DataType kDataTypeUndefined = 0;
constexpr DataType kDataTypeInt8 = 1;
constexpr DataType kDataTypeUInt8 = 2;
constexpr DataType kDataTypeInt16 = 3;
constexpr DataType kDataTypeUInt16 = 4;
constexpr DataType kDataTypeFloat16 = 5;
constexpr DataType kDataTypeInt32 = 6;
constexpr DataType kDataTypeUInt32 = 7;
constexpr DataType kDataTypeFloat32 = 8;
constexpr DataType kDataTypeInt64 = 9;
constexpr DataType kDataTypeUInt64 = 10;
constexpr DataType kDataTypeFloat64 = 11;

// "int8" ... "float64" for 1 to 11, "undefined" for 0, "unknown (n)" for anything else.
std::string dataTypeName(int type);
// The name for 1 to 11 and an empty string for every other code.
std::string dataTypeString(int type);
// Exact, case-sensitive match of the eleven names; sets type to 0 first.
[[nodiscard]] bool parseDataType(const std::string& name, int& type);
// Bytes per sample for 1 to 11, 0 for any other code.
size_t dataTypeSize(int type);
// Throws std::runtime_error "Unsupported data type: <name>".
[[noreturn]] void throwUnsupportedDataType(int type);

// The data type code of each sample element type.
template <class T>
struct DataTypeOf;
template <>
struct DataTypeOf<signed char> {
    static constexpr DataType code = kDataTypeInt8;
};
template <>
struct DataTypeOf<unsigned char> {
    static constexpr DataType code = kDataTypeUInt8;
};
template <>
struct DataTypeOf<short> {
    static constexpr DataType code = kDataTypeInt16;
};
template <>
struct DataTypeOf<unsigned short> {
    static constexpr DataType code = kDataTypeUInt16;
};
template <>
struct DataTypeOf<half> {
    static constexpr DataType code = kDataTypeFloat16;
};
template <>
struct DataTypeOf<int> {
    static constexpr DataType code = kDataTypeInt32;
};
template <>
struct DataTypeOf<unsigned int> {
    static constexpr DataType code = kDataTypeUInt32;
};
template <>
struct DataTypeOf<float> {
    static constexpr DataType code = kDataTypeFloat32;
};
template <>
struct DataTypeOf<long> {
    static constexpr DataType code = kDataTypeInt64;
};
template <>
struct DataTypeOf<unsigned long> {
    static constexpr DataType code = kDataTypeUInt64;
};
template <>
struct DataTypeOf<double> {
    static constexpr DataType code = kDataTypeFloat64;
};

// Calls f(T{}) with the element type of a data type code; throws the unsupported-type error for
// codes outside 1 to 11. The one place where run-time codes become compile-time types.
// kWithHalf = false treats float16 as unsupported too, for code that has no half-float path.
template <bool kWithHalf = true, class F>
decltype(auto) dispatchDataType(int type, F&& f) {
    switch (type) {
        case kDataTypeInt8:
            return f(static_cast<signed char>(0));
        case kDataTypeUInt8:
            return f(static_cast<unsigned char>(0));
        case kDataTypeInt16:
            return f(static_cast<short>(0));
        case kDataTypeUInt16:
            return f(static_cast<unsigned short>(0));
        case kDataTypeFloat16:
            if constexpr (kWithHalf) {
                return f(half());
            } else {
                throwUnsupportedDataType(type);
            }
        case kDataTypeInt32:
            return f(0);
        case kDataTypeUInt32:
            return f(0u);
        case kDataTypeFloat32:
            return f(0.0f);
        case kDataTypeInt64:
            return f(0L);
        case kDataTypeUInt64:
            return f(0UL);
        case kDataTypeFloat64:
            return f(0.0);
        default:
            throwUnsupportedDataType(type);
    }
}

}  // namespace quarvel
