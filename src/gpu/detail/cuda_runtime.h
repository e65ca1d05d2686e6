#pragma once

#include <cstddef>
#include <string>

struct CUstream_st;

namespace quarvel {
namespace cudart {

// The few CUDA runtime calls of the GPU layer. When the build has the CUDA toolkit they forward
// to the runtime that is linked into the program; otherwise every call answers code 35 (driver
// older than the runtime), so discovery finds no device and nothing else is ever reached.
// Results are the runtime's own codes.

struct DeviceProperties {
    std::string name;
    int multiProcessorCount = 0;
    unsigned long long totalGlobalMem = 0;
    int clockRateKHz = 0;
    int pciBusID = 0;
    int pciDeviceID = 0;
    int major = 0;
    int minor = 0;
    int maxThreadsPerBlock = 0;
    int maxThreadsDim[3] = {0, 0, 0};
};

enum CopyKind { kHostToDevice = 1, kDeviceToHost = 2, kDeviceToDevice = 3 };

// Attribute numbers of cudaDeviceGetAttribute.
constexpr int kAttrMaxThreadsPerBlock = 1;
constexpr int kAttrMaxBlockDimX = 2;
constexpr int kAttrMaxBlockDimY = 3;
constexpr int kAttrMaxBlockDimZ = 4;

constexpr int kErrorMemoryAllocation = 2;
constexpr int kErrorInsufficientDriver = 35;

bool available();
int getDeviceCount(int* count);
int getDeviceProperties(DeviceProperties* properties, int device);
int driverGetVersion(int* version);
int runtimeGetVersion(int* version);
const char* getErrorString(int code);
int streamCreate(CUstream_st** stream);
int streamDestroy(CUstream_st* stream);
int streamSynchronize(CUstream_st* stream);
int getLastError();
int memGetInfo(size_t* free_bytes, size_t* total_bytes);
int deviceGetAttribute(int* value, int attribute, int device);
int malloc(void** pointer, size_t bytes);
int free(void* pointer);
int mallocHost(void** pointer, size_t bytes);
int freeHost(void* pointer);
int memcpy(void* destination, const void* source, size_t bytes, CopyKind kind);
int memcpy2D(void* destination,
             size_t destination_pitch,
             const void* source,
             size_t source_pitch,
             size_t width,
             size_t height,
             CopyKind kind);

}  // namespace cudart
}  // namespace quarvel
