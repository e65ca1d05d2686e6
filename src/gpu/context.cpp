#include "gpu/context.h"

#include "gpu/detail/cuda_runtime.h"
#include "gpu/gpu_exception.h"
#include "gpu/opencl/engine.h"

#include <iostream>
#include <stdexcept>

namespace quarvel {
namespace gpu {
namespace {

// The program's only thread-local variable: the calling thread's active context data.
thread_local Context::Data* threadActiveData = nullptr;

int attribute(int attr, int device) {
    int value = 0;
    cuda::checkError(cudart::deviceGetAttribute(&value, attr, device), __LINE__, "");
    return value;
}

}  // namespace

Context::Data::~Data() {
    if (threadActiveData == this) {
        threadActiveData = nullptr;
    } else if (threadActiveData != nullptr) {
        std::cout << "Another GPU context found on context destruction" << std::endl;
    }
    if (cuStream != nullptr) {
        const int result = cudart::streamDestroy(cuStream);
        if (result != 0) {
            std::cerr << "Warning: cudaStreamDestroy failed: " << cuda::errorText(result)
                      << std::endl;
        }
    }
    if (cuContext != nullptr) {
        const int result = cuCtxDestroy_v2(cuContext);
        if (result != 0) {
            std::cerr << "Warning: cuCtxDestroy failed: " << cuda::driverErrorText(result)
                      << std::endl;
        }
    }
}

Context::Context() : active_(threadActiveData) {}

void Context::setOpenCLDevice(cl_device_id device) {
    auto data = std::make_shared<Data>();
    data->type = kBackendOpenCL;
    data->clDevice = device;
    data_ = std::move(data);
}

void Context::setCudaDevice(int ordinal) {
    if (!CudaDriverLoader()) throw cuda::cuda_exception("Can't load nvcuda library");
    auto data = std::make_shared<Data>();
    data->type = kBackendCuda;
    data->device = ordinal;
    data_ = std::move(data);
}

void Context::activate() {
    Data* d = data_.get();
    if (d == nullptr) throw std::runtime_error("Unexpected GPU context activate call");
    // Tested before anything is created, so a refused activation leaves no driver context
    // current on this thread behind the active one's back.
    if (threadActiveData != nullptr && threadActiveData != d) {
        throw std::runtime_error("Another GPU context is already active");
    }
    if (!d->initialized) {
        if (d->type == kBackendCuda) {
            if (d->cuContext == nullptr) {
                CUdevice device = 0;
                cuda::checkDriverError(cuDeviceGet(&device, d->device), __LINE__, "");
                cuda::checkDriverError(cuCtxCreate_v2(&d->cuContext, 0, device), __LINE__, "");
            }
            cuda::checkError(cudart::streamCreate(&d->cuStream), __LINE__, "");
        } else if (d->type == kBackendOpenCL) {
            auto engine = std::make_shared<ocl::OpenCLEngine>();
            engine->init(d->clDevice, false);
            d->engine = std::move(engine);
        }
        d->initialized = true;
    }
    active_ = d;
    threadActiveData = d;
}

const Context::Data* Context::decidingData() const {
    if (active_ != nullptr) return active_;
    return data_.get();
}

bool Context::hasDevice() const {
    return data_ != nullptr && data_->type != kBackendNone;
}

bool Context::isValid() const {
    const Data* d = decidingData();
    return d != nullptr && d->type != kBackendNone;
}

int Context::type() const {
    const Data* d = decidingData();
    return d != nullptr ? d->type : kBackendNone;
}

Context::Data& Context::activeData() const {
    if (active_ == nullptr) throw std::runtime_error("Null context");
    return *active_;
}

CUstream_st* Context::cudaStream() const {
    return activeData().cuStream;
}

std::shared_ptr<ocl::OpenCLEngine> Context::engine() const {
    return activeData().engine;
}

int Context::queryType() const {
    const int t = type();
    if (t != kBackendOpenCL && t != kBackendCuda)
        throwFailure(__FILE__, __LINE__, "No GPU context!");
    return t;
}

size_t Context::maxWorkGroupSize() const {
    if (queryType() == kBackendOpenCL) return engine()->deviceInfo.maxWorkGroupSize;
    return static_cast<size_t>(attribute(cudart::kAttrMaxThreadsPerBlock, decidingData()->device));
}

std::vector<size_t> Context::maxWorkItemSizes() const {
    if (queryType() == kBackendOpenCL) {
        const auto& sizes = engine()->deviceInfo.maxWorkItemSizes;
        return {sizes[0], sizes[1], sizes[2]};
    }
    const int device = decidingData()->device;
    return {static_cast<size_t>(attribute(cudart::kAttrMaxBlockDimX, device)),
            static_cast<size_t>(attribute(cudart::kAttrMaxBlockDimY, device)),
            static_cast<size_t>(attribute(cudart::kAttrMaxBlockDimZ, device))};
}

size_t Context::maxAllocationSize() const {
    if (queryType() == kBackendOpenCL) return engine()->deviceInfo.maxAllocationSize;
    size_t free_bytes = 0;
    size_t total = 0;
    cuda::checkError(cudart::memGetInfo(&free_bytes, &total), __LINE__, "");
    return total >> 1;
}

size_t Context::freeMemory() const {
    if (queryType() == kBackendOpenCL) {
        const size_t m = engine()->globalMemory;
        return m - m / 5;
    }
    size_t free_bytes = 0;
    size_t total = 0;
    cuda::checkError(cudart::memGetInfo(&free_bytes, &total), __LINE__, "");
    return free_bytes;
}

size_t Context::totalMemory() const {
    if (queryType() == kBackendOpenCL) return engine()->globalMemory;
    size_t free_bytes = 0;
    size_t total = 0;
    cuda::checkError(cudart::memGetInfo(&free_bytes, &total), __LINE__, "");
    return total;
}

size_t Context::maxThreads() const {
    if (queryType() == kBackendOpenCL) return engine()->deviceInfo.computeUnits * 256;
    cudart::DeviceProperties p;
    cuda::checkError(cudart::getDeviceProperties(&p, decidingData()->device), __LINE__, "");
    return static_cast<size_t>(p.multiProcessorCount) * 256;
}

bool Context::isIntelGPU() const {
    if (type() != kBackendOpenCL) return false;
    return engine()->deviceInfo.isIntelGPU();
}

}  // namespace gpu
}  // namespace quarvel
