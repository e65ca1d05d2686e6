#include "image/data_type.h"

#include <stdexcept>

namespace quarvel {

namespace {

const char* const kNames[] = {"undefined",
                              "int8",
                              "uint8",
                              "int16",
                              "uint16",
                              "float16",
                              "int32",
                              "uint32",
                              "float32",
                              "int64",
                              "uint64",
                              "float64"};

const size_t kSizes[] = {0, 1, 1, 2, 2, 2, 4, 4, 4, 8, 8, 8};

}  // namespace

std::string dataTypeName(int type) {
    if (type >= 0 && type <= kDataTypeFloat64) return kNames[type];
    return "unknown (" + std::to_string(type) + ")";
}

// dataTypeString and parseDataType are defined once, with the XML value forms in core: a second
// definition here broke every program linking both libraries.

size_t dataTypeSize(int type) {
    if (type >= kDataTypeInt8 && type <= kDataTypeFloat64) return kSizes[type];
    return 0;
}

void throwUnsupportedDataType(int type) {
    throw std::runtime_error("Unsupported data type: " + dataTypeName(type));
}

}  // namespace quarvel
