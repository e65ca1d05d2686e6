#pragma once

#include <string>
#include <vector>

struct CUctx_st;
struct CUstream_st;

namespace quarvel {

// The CUDA driver is opened at run time ("libcuda.so", then "libcuda.so.1"), so the program runs
// on machines without an NVIDIA driver. Only the three entry points the GPU context needs are
// taken from it; the CUDA runtime does the rest.
using CUdevice = int;
using CUcontext = CUctx_st*;

// True when the driver's entry points are available. Thread-safe; a failed open is not
// remembered, so a later call tries again.
bool CudaDriverLoader();

// Forward to the loaded driver; without an entry point they return 3
// (CUDA_ERROR_NOT_INITIALIZED) and call nothing.
int cuDeviceGet(CUdevice* device, int ordinal);
int cuCtxCreate_v2(CUcontext* context, unsigned int flags, CUdevice device);
int cuCtxDestroy_v2(CUcontext context);

namespace cuda {

// Name of a driver result code, "CUDA_ERROR_UNKNOWN_CODE_<code>" for codes without one.
std::string driverErrorName(int code);
// The name, then " (<code>)".
std::string driverErrorText(int code);
// The runtime's description of a runtime code, then " (<code>)".
std::string errorText(int code);
// Nothing for 0; else throws cuda_bad_alloc (code 2) or cuda_exception with
// context + errorText(code) + " at line " + line.
void checkError(int code, int line, const std::string& context);
// The same for a driver result, with driverErrorText.
void checkDriverError(int code, int line, const std::string& context);
// Reads the device and writes its four description lines to the standard output; false, with
// nothing written, when its properties or the versions cannot be read.
bool checkDevice(int ordinal);

}  // namespace cuda

// The usable CUDA devices of the machine (compute capability 2.0 and above), ordered by name and
// then ordinal. One object per enumeration.
class CUDAEnum {
public:
    struct Device {
        int ordinal = 0;
        std::string name;
        int multiProcessorCount = 0;
        unsigned long long totalGlobalMem = 0;
        int clockMHz = 0;
        int pciBusID = 0;
        int pciDeviceID = 0;
    };

    std::vector<Device> devices;

    // Appends the devices. A machine without driver or device gives true and no devices,
    // silently; other failures print a line on the standard error stream and give false.
    bool enumerate();
    static bool compareDevices(const Device& a, const Device& b);
};

}  // namespace quarvel
