#pragma once

#include "gpu/cuda_driver.h"

#include <cstddef>
#include <memory>
#include <vector>

typedef struct _cl_device_id* cl_device_id;

namespace quarvel {
namespace ocl {
class OpenCLEngine;
}

namespace gpu {

// Backend codes of the whole GPU layer.
constexpr int kBackendNone = 0;
constexpr int kBackendOpenCL = 1;
constexpr int kBackendCuda = 2;

// A handle on a GPU context. A worker gives its handle a device (setCudaDevice or
// setOpenCLDevice) and activates it on the thread that does the GPU work; every GPU operation on
// that thread then builds a default handle, which picks up the thread's active data. The data
// lives as long as some handle owns it; its destruction ends its activation on the destroying
// thread. Handles are not synchronised; a data object is activated and used by one thread.
class Context {
public:
    // The backend state of one device, created empty and filled on first activation.
    struct Data {
        int type = kBackendNone;
        int device = 0;
        CUcontext cuContext = nullptr;
        CUstream_st* cuStream = nullptr;
        cl_device_id clDevice = nullptr;
        std::shared_ptr<ocl::OpenCLEngine> engine;
        bool initialized = false;

        Data() = default;
        ~Data();
        Data(const Data&) = delete;
        Data& operator=(const Data&) = delete;
    };

    // Captures the calling thread's active data at this moment.
    Context();
    ~Context() = default;

    void setOpenCLDevice(cl_device_id device);
    // Throws cuda_exception "Can't load nvcuda library" when the CUDA driver cannot be opened.
    void setCudaDevice(int ordinal);
    // Makes the owned data this thread's active data, creating its backend first if needed.
    // std::runtime_error "Unexpected GPU context activate call" without owned data and "Another
    // GPU context is already active" when the thread has other active data; both are tested
    // before anything is created.
    void activate();
    void clearActive() { active_ = nullptr; }

    bool hasDevice() const;
    bool isValid() const;
    int type() const;

    // std::runtime_error "Null context" without active data.
    Data& activeData() const;
    CUstream_st* cudaStream() const;
    std::shared_ptr<ocl::OpenCLEngine> engine() const;

    size_t maxWorkGroupSize() const;
    std::vector<size_t> maxWorkItemSizes() const;
    size_t maxAllocationSize() const;
    size_t freeMemory() const;
    size_t totalMemory() const;
    size_t maxThreads() const;
    bool isIntelGPU() const;

private:
    // The data that decides the backend: the active one, else the owned one.
    const Data* decidingData() const;
    int queryType() const;

    Data* active_ = nullptr;
    std::shared_ptr<Data> data_;
};

}  // namespace gpu
}  // namespace quarvel
