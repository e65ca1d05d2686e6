#include "gpu/detail/cuda_runtime.h"

namespace quarvel {
namespace cudart {

// This build has no CUDA toolkit: every call reports that no usable driver is there.

bool available() {
    return false;
}
int getDeviceCount(int* count) {
    *count = 0;
    return kErrorInsufficientDriver;
}
int getDeviceProperties(DeviceProperties*, int) {
    return kErrorInsufficientDriver;
}
int driverGetVersion(int* version) {
    *version = 0;
    return kErrorInsufficientDriver;
}
int runtimeGetVersion(int* version) {
    *version = 0;
    return kErrorInsufficientDriver;
}
const char* getErrorString(int code) {
    return code == 0 ? "no error" : "CUDA support is not part of this build";
}
int streamCreate(CUstream_st** stream) {
    *stream = nullptr;
    return kErrorInsufficientDriver;
}
int streamDestroy(CUstream_st*) {
    return kErrorInsufficientDriver;
}
int streamSynchronize(CUstream_st*) {
    return kErrorInsufficientDriver;
}
int getLastError() {
    return 0;
}
int memGetInfo(size_t*, size_t*) {
    return kErrorInsufficientDriver;
}
int deviceGetAttribute(int*, int, int) {
    return kErrorInsufficientDriver;
}
int malloc(void** pointer, size_t) {
    *pointer = nullptr;
    return kErrorInsufficientDriver;
}
int free(void*) {
    return kErrorInsufficientDriver;
}
int mallocHost(void** pointer, size_t) {
    *pointer = nullptr;
    return kErrorInsufficientDriver;
}
int freeHost(void*) {
    return kErrorInsufficientDriver;
}
int memcpy(void*, const void*, size_t, CopyKind) {
    return kErrorInsufficientDriver;
}
int memcpy2D(void*, size_t, const void*, size_t, size_t, size_t, CopyKind) {
    return kErrorInsufficientDriver;
}

}  // namespace cudart
}  // namespace quarvel
