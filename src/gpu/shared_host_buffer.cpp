#include "gpu/shared_host_buffer.h"

#include "gpu/context.h"
#include "gpu/cuda_driver.h"
#include "gpu/detail/cuda_runtime.h"
#include "gpu/gpu_exception.h"

#include <cstdlib>
#include <new>
#include <utility>

namespace quarvel {
namespace gpu {

shared_host_buffer::shared_host_buffer(size_t bytes) {
    try {
        resize(bytes);
    } catch (...) {
        release();
        throw;
    }
}

shared_host_buffer::shared_host_buffer(const shared_host_buffer& other)
    : counter_(other.counter_), data_(other.data_), backend_(other.backend_), size_(other.size_) {
    if (counter_ != nullptr) counter_->fetch_add(1);
}

shared_host_buffer& shared_host_buffer::operator=(const shared_host_buffer& other) {
    if (this == &other) return *this;
    if (other.counter_ != nullptr) other.counter_->fetch_add(1);
    release();
    counter_ = other.counter_;
    data_ = other.data_;
    backend_ = other.backend_;
    size_ = other.size_;
    return *this;
}

void shared_host_buffer::swap(shared_host_buffer& other) {
    std::swap(counter_, other.counter_);
    std::swap(data_, other.data_);
    std::swap(backend_, other.backend_);
    std::swap(size_, other.size_);
}

void shared_host_buffer::release() {
    if (counter_ == nullptr) return;
    if (counter_->fetch_sub(1) == 1) {
        if (backend_ == kBackendOpenCL) {
            std::free(data_);
        } else if (backend_ == kBackendCuda) {
            cudart::freeHost(data_);
        }
        delete counter_;
    }
    counter_ = nullptr;
    data_ = nullptr;
    backend_ = 0;
    size_ = 0;
}

void shared_host_buffer::resize(size_t bytes) {
    if (bytes == size_ && counter_ != nullptr) return;
    release();
    if (bytes == 0) return;
    Context context;
    const int backend = context.type();
    void* data = nullptr;
    if (backend == kBackendOpenCL) {
        data = std::malloc(bytes);
        if (data == nullptr) throw std::bad_alloc();
    } else if (backend == kBackendCuda) {
        cuda::checkError(cudart::mallocHost(&data, bytes), __LINE__, "");
    } else {
        throwFailure(__FILE__, __LINE__, "No GPU context!");
    }
    try {
        counter_ = new std::atomic<std::uint64_t>(1);
    } catch (...) {
        if (backend == kBackendOpenCL) {
            std::free(data);
        } else {
            cudart::freeHost(data);
        }
        throw;
    }
    data_ = data;
    backend_ = backend;
    size_ = bytes;
}

}  // namespace gpu
}  // namespace quarvel
