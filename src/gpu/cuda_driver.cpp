#include "gpu/cuda_driver.h"

#include "gpu/detail/cuda_runtime.h"
#include "gpu/gpu_exception.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <mutex>

namespace quarvel {
namespace {

using DeviceGetFn = int (*)(CUdevice*, int);
using CtxCreateFn = int (*)(CUcontext*, unsigned int, CUdevice);
using CtxDestroyFn = int (*)(CUcontext);

constexpr int kNotInitialized = 3;

std::atomic<DeviceGetFn> g_device_get{nullptr};
std::atomic<CtxCreateFn> g_ctx_create{nullptr};
std::atomic<CtxDestroyFn> g_ctx_destroy{nullptr};

std::mutex& driverMutex() {
    static std::mutex mutex;
    return mutex;
}

template <class Fn>
Fn lookUp(void* library, const char* name) {
    return reinterpret_cast<Fn>(dlsym(library, name));
}

struct DriverCode {
    int code;
    const char* name;
};

const DriverCode kDriverCodes[] = {
    {0, "CUDA_SUCCESS"},
    {1, "CUDA_ERROR_INVALID_VALUE"},
    {2, "CUDA_ERROR_OUT_OF_MEMORY"},
    {3, "CUDA_ERROR_NOT_INITIALIZED"},
    {4, "CUDA_ERROR_DEINITIALIZED"},
    {5, "CUDA_ERROR_PROFILER_DISABLED"},
    {6, "CUDA_ERROR_PROFILER_NOT_INITIALIZED"},
    {7, "CUDA_ERROR_PROFILER_ALREADY_STARTED"},
    {8, "CUDA_ERROR_PROFILER_ALREADY_STOPPED"},
    {100, "CUDA_ERROR_NO_DEVICE"},
    {101, "CUDA_ERROR_INVALID_DEVICE"},
    {200, "CUDA_ERROR_INVALID_IMAGE"},
    {201, "CUDA_ERROR_INVALID_CONTEXT"},
    {202, "CUDA_ERROR_CONTEXT_ALREADY_CURRENT"},
    {205, "CUDA_ERROR_MAP_FAILED"},
    {206, "CUDA_ERROR_UNMAP_FAILED"},
    {207, "CUDA_ERROR_ARRAY_IS_MAPPED"},
    {208, "CUDA_ERROR_ALREADY_MAPPED"},
    {209, "CUDA_ERROR_NO_BINARY_FOR_GPU"},
    {210, "CUDA_ERROR_ALREADY_ACQUIRED"},
    {211, "CUDA_ERROR_NOT_MAPPED"},
    {212, "CUDA_ERROR_NOT_MAPPED_AS_ARRAY"},
    {213, "CUDA_ERROR_NOT_MAPPED_AS_POINTER"},
    {214, "CUDA_ERROR_ECC_UNCORRECTABLE"},
    {215, "CUDA_ERROR_UNSUPPORTED_LIMIT"},
    {216, "CUDA_ERROR_CONTEXT_ALREADY_IN_USE"},
    {217, "CUDA_ERROR_PEER_ACCESS_UNSUPPORTED"},
    {300, "CUDA_ERROR_INVALID_SOURCE"},
    {301, "CUDA_ERROR_FILE_NOT_FOUND"},
    {302, "CUDA_ERROR_SHARED_OBJECT_SYMBOL_NOT_FOUND"},
    {303, "CUDA_ERROR_SHARED_OBJECT_INIT_FAILED"},
    {304, "CUDA_ERROR_OPERATING_SYSTEM"},
    {400, "CUDA_ERROR_INVALID_HANDLE"},
    {500, "CUDA_ERROR_NOT_FOUND"},
    {600, "CUDA_ERROR_NOT_READY"},
    {700, "CUDA_ERROR_LAUNCH_FAILED"},
    {701, "CUDA_ERROR_LAUNCH_OUT_OF_RESOURCES"},
    {702, "CUDA_ERROR_LAUNCH_TIMEOUT"},
    {703, "CUDA_ERROR_LAUNCH_INCOMPATIBLE_TEXTURING"},
    {704, "CUDA_ERROR_PEER_ACCESS_ALREADY_ENABLED"},
    {705, "CUDA_ERROR_PEER_ACCESS_NOT_ENABLED"},
    {708, "CUDA_ERROR_PRIMARY_CONTEXT_ACTIVE"},
    {709, "CUDA_ERROR_CONTEXT_IS_DESTROYED"},
    {710, "CUDA_ERROR_ASSERT"},
    {711, "CUDA_ERROR_TOO_MANY_PEERS"},
    {712, "CUDA_ERROR_HOST_MEMORY_ALREADY_REGISTERED"},
    {713, "CUDA_ERROR_HOST_MEMORY_NOT_REGISTERED"},
    {800, "CUDA_ERROR_NOT_PERMITTED"},
    {801, "CUDA_ERROR_NOT_SUPPORTED"},
    {999, "CUDA_ERROR_UNKNOWN"},
};

// Runtime codes that mean "no usable driver or device": 35 (driver older than the runtime),
// 38 (no device, as older runtimes number it) and 100 (no device, as current runtimes do).
bool isNoDeviceCode(int code) {
    return code == 35 || code == 38 || code == 100;
}

}  // namespace

bool CudaDriverLoader() {
    std::lock_guard<std::mutex> lock(driverMutex());
    if (g_ctx_create.load(std::memory_order_acquire) != nullptr) return true;
    void* library = dlopen("libcuda.so", RTLD_NOW);
    if (library == nullptr) library = dlopen("libcuda.so.1", RTLD_NOW);
    if (library == nullptr) return false;
    g_device_get.store(lookUp<DeviceGetFn>(library, "cuDeviceGet"), std::memory_order_release);
    g_ctx_destroy.store(lookUp<CtxDestroyFn>(library, "cuCtxDestroy_v2"),
                        std::memory_order_release);
    g_ctx_create.store(lookUp<CtxCreateFn>(library, "cuCtxCreate_v2"), std::memory_order_release);
    return true;
}

int cuDeviceGet(CUdevice* device, int ordinal) {
    const DeviceGetFn fn = g_device_get.load(std::memory_order_acquire);
    return fn != nullptr ? fn(device, ordinal) : kNotInitialized;
}

int cuCtxCreate_v2(CUcontext* context, unsigned int flags, CUdevice device) {
    const CtxCreateFn fn = g_ctx_create.load(std::memory_order_acquire);
    return fn != nullptr ? fn(context, flags, device) : kNotInitialized;
}

int cuCtxDestroy_v2(CUcontext context) {
    const CtxDestroyFn fn = g_ctx_destroy.load(std::memory_order_acquire);
    return fn != nullptr ? fn(context) : kNotInitialized;
}

namespace cuda {

std::string driverErrorName(int code) {
    for (const DriverCode& entry : kDriverCodes) {
        if (entry.code == code) return entry.name;
    }
    return "CUDA_ERROR_UNKNOWN_CODE_" + std::to_string(code);
}

std::string driverErrorText(int code) {
    return driverErrorName(code) + " (" + std::to_string(code) + ")";
}

std::string errorText(int code) {
    const char* text = cudart::getErrorString(code);
    return std::string(text != nullptr ? text : "") + " (" + std::to_string(code) + ")";
}

void checkError(int code, int line, const std::string& context) {
    if (code == 0) return;
    const std::string message = context + errorText(code) + " at line " + std::to_string(line);
    if (code == cudart::kErrorMemoryAllocation) throw cuda_bad_alloc(message);
    throw cuda_exception(message);
}

void checkDriverError(int code, int line, const std::string& context) {
    if (code == 0) return;
    const std::string message =
        context + driverErrorText(code) + " at line " + std::to_string(line);
    if (code == 2) throw cuda_bad_alloc(message);
    throw cuda_exception(message);
}

bool checkDevice(int ordinal) {
    cudart::DeviceProperties p;
    int driver = 0;
    int runtime = 0;
    if (cudart::getDeviceProperties(&p, ordinal) != 0) return false;
    if (cudart::driverGetVersion(&driver) != 0) return false;
    if (cudart::runtimeGetVersion(&runtime) != 0) return false;
    std::cout << "Using device: " << p.name << ", " << p.multiProcessorCount << " compute units, "
              << (p.totalGlobalMem >> 20) << " MB global memory, compute capability " << p.major
              << "." << p.minor << std::endl;
    std::cout << "  driver version: " << driver << ", runtime version: " << runtime << std::endl;
    std::cout << "  max work group size " << p.maxThreadsPerBlock << std::endl;
    std::cout << "  max work item sizes [" << p.maxThreadsDim[0] << ", " << p.maxThreadsDim[1]
              << ", " << p.maxThreadsDim[2] << "]" << std::endl;
    return true;
}

}  // namespace cuda

bool CUDAEnum::enumerate() {
    int count = 0;
    const int result = cudart::getDeviceCount(&count);
    if (isNoDeviceCode(result)) return true;
    if (result != 0) {
        std::cerr << "cudaGetDeviceCount failed: " << cuda::errorText(result) << std::endl;
        return false;
    }
    for (int ordinal = 0; ordinal < count; ++ordinal) {
        cudart::DeviceProperties p;
        const int code = cudart::getDeviceProperties(&p, ordinal);
        if (code != 0) {
            std::cerr << "cudaGetDeviceProperties failed: " << cuda::errorText(code) << std::endl;
            return false;
        }
        if (p.major <= 1) continue;
        Device device;
        device.ordinal = ordinal;
        device.name = p.name;
        device.multiProcessorCount = p.multiProcessorCount;
        device.totalGlobalMem = p.totalGlobalMem;
        device.clockMHz = p.clockRateKHz / 1000;
        device.pciBusID = p.pciBusID;
        device.pciDeviceID = p.pciDeviceID;
        devices.push_back(device);
    }
    std::sort(devices.begin(), devices.end(), compareDevices);
    return true;
}

bool CUDAEnum::compareDevices(const Device& a, const Device& b) {
    if (a.name != b.name) return a.name < b.name;
    return a.ordinal < b.ordinal;
}

}  // namespace quarvel
