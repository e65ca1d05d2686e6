#include "gpu/detail/cuda_runtime.h"

#include <cuda_runtime_api.h>

namespace quarvel {
namespace cudart {

bool available() {
    return true;
}

int getDeviceCount(int* count) {
    return cudaGetDeviceCount(count);
}

int getDeviceProperties(DeviceProperties* properties, int device) {
    cudaDeviceProp p{};
    int result = cudaGetDeviceProperties(&p, device);
    if (result != cudaSuccess) return result;
    int clock = 0;
    result = cudaDeviceGetAttribute(&clock, cudaDevAttrClockRate, device);
    if (result != cudaSuccess) return result;
    properties->name = p.name;
    properties->multiProcessorCount = p.multiProcessorCount;
    properties->totalGlobalMem = p.totalGlobalMem;
    properties->clockRateKHz = clock;
    properties->pciBusID = p.pciBusID;
    properties->pciDeviceID = p.pciDeviceID;
    properties->major = p.major;
    properties->minor = p.minor;
    properties->maxThreadsPerBlock = p.maxThreadsPerBlock;
    for (int i = 0; i < 3; ++i) properties->maxThreadsDim[i] = p.maxThreadsDim[i];
    return cudaSuccess;
}

int driverGetVersion(int* version) {
    return cudaDriverGetVersion(version);
}
int runtimeGetVersion(int* version) {
    return cudaRuntimeGetVersion(version);
}
const char* getErrorString(int code) {
    return cudaGetErrorString(static_cast<cudaError_t>(code));
}
int streamCreate(CUstream_st** stream) {
    return cudaStreamCreate(stream);
}
int streamDestroy(CUstream_st* stream) {
    return cudaStreamDestroy(stream);
}
int streamSynchronize(CUstream_st* stream) {
    return cudaStreamSynchronize(stream);
}
int getLastError() {
    return cudaGetLastError();
}
int memGetInfo(size_t* free_bytes, size_t* total_bytes) {
    return cudaMemGetInfo(free_bytes, total_bytes);
}
int deviceGetAttribute(int* value, int attribute, int device) {
    return cudaDeviceGetAttribute(value, static_cast<cudaDeviceAttr>(attribute), device);
}
int malloc(void** pointer, size_t bytes) {
    return cudaMalloc(pointer, bytes);
}
int free(void* pointer) {
    return cudaFree(pointer);
}
int mallocHost(void** pointer, size_t bytes) {
    return cudaMallocHost(pointer, bytes);
}
int freeHost(void* pointer) {
    return cudaFreeHost(pointer);
}
int memcpy(void* destination, const void* source, size_t bytes, CopyKind kind) {
    return cudaMemcpy(destination, source, bytes, static_cast<cudaMemcpyKind>(kind));
}
int memcpy2D(void* destination,
             size_t destination_pitch,
             const void* source,
             size_t source_pitch,
             size_t width,
             size_t height,
             CopyKind kind) {
    return cudaMemcpy2D(destination,
                        destination_pitch,
                        source,
                        source_pitch,
                        width,
                        height,
                        static_cast<cudaMemcpyKind>(kind));
}

}  // namespace cudart
}  // namespace quarvel
