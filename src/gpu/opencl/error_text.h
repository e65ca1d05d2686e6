#pragma once

#include <string>

namespace quarvel {
namespace ocl {

// The symbolic name of an OpenCL result code as the OpenCL 1.0 headers spell it, or
// "CL_UNKNOWN_ERROR_CODE_<code>" for every code those headers do not name (later versions'
// codes, extensions, the installable-client loader's -1001). Thread-safe.
std::string errorText(int code);

}  // namespace ocl
}  // namespace quarvel
