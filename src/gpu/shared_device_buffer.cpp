#include "gpu/shared_device_buffer.h"

#include "gpu/context.h"
#include "gpu/cuda_driver.h"
#include "gpu/detail/cuda_runtime.h"
#include "gpu/gpu_exception.h"
#include "gpu/opencl/engine.h"
#include "gpu/shared_host_buffer.h"

#include <cmath>
#include <limits>
#include <new>
#include <utility>

namespace quarvel {
namespace gpu {
namespace {

// a + b, or the largest size_t when the sum does not fit (it then fails every range test).
size_t saturatingAdd(size_t a, size_t b) {
    return a > std::numeric_limits<size_t>::max() - b ? std::numeric_limits<size_t>::max() : a + b;
}

}  // namespace

size_t checkedBytes(size_t count, size_t element) {
    if (element != 0 && count > std::numeric_limits<size_t>::max() / element)
        throw std::bad_alloc();
    return count * element;
}

shared_device_buffer::shared_device_buffer(size_t bytes) {
    try {
        resize(bytes);
    } catch (...) {
        release();
        throw;
    }
}

shared_device_buffer::shared_device_buffer(const shared_device_buffer& other, size_t offset)
    : counter_(other.counter_),
      handle_(other.handle_),
      backend_(other.backend_),
      size_(other.size_),
      offset_(other.offset_ + offset) {
    if (counter_ != nullptr) counter_->fetch_add(1);
}

shared_device_buffer& shared_device_buffer::operator=(const shared_device_buffer& other) {
    if (this == &other) return *this;
    if (other.counter_ != nullptr) other.counter_->fetch_add(1);
    release();
    counter_ = other.counter_;
    handle_ = other.handle_;
    backend_ = other.backend_;
    size_ = other.size_;
    offset_ = other.offset_;
    return *this;
}

void shared_device_buffer::swap(shared_device_buffer& other) {
    std::swap(counter_, other.counter_);
    std::swap(handle_, other.handle_);
    std::swap(backend_, other.backend_);
    std::swap(size_, other.size_);
    std::swap(offset_, other.offset_);
}

void shared_device_buffer::release() {
    if (counter_ == nullptr) return;
    if (counter_->fetch_sub(1) == 1) {
        if (backend_ == kBackendOpenCL) {
            clReleaseMemObject(static_cast<cl_mem>(handle_));
        } else if (backend_ == kBackendCuda) {
            cudart::free(handle_);
        }
        delete counter_;
    }
    counter_ = nullptr;
    handle_ = nullptr;
    backend_ = 0;
    size_ = 0;
    offset_ = 0;
}

void* shared_device_buffer::cudaPtr() const {
    if (backend_ == kBackendOpenCL) throw gpu_exception("GPU buffer type mismatch");
    return static_cast<unsigned char*>(handle_) + offset_;
}

cl_mem shared_device_buffer::clBuffer() const {
    if (backend_ == kBackendCuda) throw gpu_exception("GPU buffer type mismatch");
    return static_cast<cl_mem>(handle_);
}

size_t shared_device_buffer::clOffset() const {
    if (backend_ == kBackendCuda) throw gpu_exception("GPU buffer type mismatch");
    return offset_;
}

void shared_device_buffer::resize(size_t bytes) {
    if (bytes == size_ && counter_ != nullptr) return;
    release();
    if (bytes == 0) return;
    Context context;
    void* handle = nullptr;
    const int backend = context.type();
    if (backend == kBackendOpenCL) {
        handle = context.engine()->allocate(CL_MEM_READ_WRITE, bytes);
    } else if (backend == kBackendCuda) {
        cuda::checkError(cudart::malloc(&handle, bytes), __LINE__, "");
    } else {
        throwFailure(__FILE__, __LINE__, "No GPU context!");
    }
    try {
        counter_ = new std::atomic<std::uint64_t>(1);
    } catch (...) {
        if (backend == kBackendOpenCL) {
            clReleaseMemObject(static_cast<cl_mem>(handle));
        } else {
            cudart::free(handle);
        }
        throw;
    }
    handle_ = handle;
    backend_ = backend;
    size_ = bytes;
    offset_ = 0;
}

void shared_device_buffer::reserve(size_t bytes, float factor) {
    if (size_ >= bytes && counter_ != nullptr) return;
    // The single-precision product can round below the request for large sizes, and a factor
    // below 1 would shrink it: the request itself is the floor.
    size_t grown = bytes;
    const double product = static_cast<double>(static_cast<float>(bytes) * factor);
    if (std::isfinite(product) && product > static_cast<double>(bytes) &&
        product < static_cast<double>(std::numeric_limits<size_t>::max() / 2)) {
        grown = static_cast<size_t>(product);
    }
    resize(grown);
}

void shared_device_buffer::checkInto(size_t end, const char* what) const {
    if (end > size_) {
        throw gpu_exception(std::string(what) + std::to_string(end) + " > " +
                            std::to_string(size_));
    }
}

namespace {
constexpr const char* kTooMany = "Too many data for this device buffer: ";
constexpr const char* kNotEnough = "Not enough data in this device buffer: ";
}  // namespace

void shared_device_buffer::upload(const void* source, size_t length) {
    if (length == 0) return;
    checkInto(saturatingAdd(offset_, length), kTooMany);
    Context context;
    const int backend = context.type();
    if (backend == kBackendOpenCL) {
        context.engine()->write(clBuffer(), true, offset_, length, source);
    } else if (backend == kBackendCuda) {
        cuda::checkError(
            cudart::memcpy(cudaPtr(), source, length, cudart::kHostToDevice), __LINE__, "");
    } else {
        throwFailure(__FILE__, __LINE__, "No GPU context!");
    }
}

void shared_device_buffer::upload(const shared_host_buffer& source, size_t length) {
    if (length == 0) return;
    if (length > source.size()) {
        throw gpu_exception("Not enough data in this host buffer: " + std::to_string(length) +
                            " > " + std::to_string(source.size()));
    }
    upload(source.data(), length);
}

void shared_device_buffer::upload(const shared_device_buffer& source, size_t length) {
    if (length == 0) return;
    checkInto(saturatingAdd(offset_, length), kTooMany);
    source.checkInto(saturatingAdd(source.offset_, length), kNotEnough);
    Context context;
    const int backend = context.type();
    if (backend == kBackendOpenCL) {
        context.engine()->copy(
            source.clBuffer(), clBuffer(), source.clOffset(), clOffset(), length);
    } else if (backend == kBackendCuda) {
        cuda::checkError(
            cudart::memcpy(cudaPtr(), source.cudaPtr(), length, cudart::kDeviceToDevice),
            __LINE__,
            "");
    } else {
        throwFailure(__FILE__, __LINE__, "No GPU context!");
    }
}

void shared_device_buffer::download(void* destination, size_t length, size_t first) const {
    if (length == 0) return;
    checkInto(saturatingAdd(saturatingAdd(offset_, first), length), kNotEnough);
    Context context;
    const int backend = context.type();
    if (backend == kBackendOpenCL) {
        context.engine()->read(clBuffer(), true, offset_ + first, length, destination);
    } else if (backend == kBackendCuda) {
        cuda::checkError(cudart::memcpy(destination,
                                        static_cast<unsigned char*>(cudaPtr()) + first,
                                        length,
                                        cudart::kDeviceToHost),
                         __LINE__,
                         "");
    } else {
        throwFailure(__FILE__, __LINE__, "No GPU context!");
    }
}

void shared_device_buffer::download(shared_device_buffer& destination, size_t length) const {
    if (length == 0) return;
    checkInto(saturatingAdd(offset_, length), kNotEnough);
    destination.checkInto(saturatingAdd(destination.offset_, length), kTooMany);
    Context context;
    const int backend = context.type();
    if (backend == kBackendOpenCL) {
        context.engine()->copy(
            clBuffer(), destination.clBuffer(), clOffset(), destination.clOffset(), length);
    } else if (backend == kBackendCuda) {
        cuda::checkError(
            cudart::memcpy(destination.cudaPtr(), cudaPtr(), length, cudart::kDeviceToDevice),
            __LINE__,
            "");
    } else {
        throwFailure(__FILE__, __LINE__, "No GPU context!");
    }
}

void shared_device_buffer::check2D(size_t device_pitch,
                                   size_t row_bytes,
                                   size_t rows,
                                   bool into) const {
    const char* what = into ? kTooMany : kNotEnough;
    if (row_bytes > device_pitch) {
        throw gpu_exception(std::string(what) + "rows of " + std::to_string(row_bytes) +
                            " bytes overlap at a pitch of " + std::to_string(device_pitch));
    }
    // The last row ends (rows - 1) pitches plus one row after the view's offset.
    const size_t span = (rows - 1) > (std::numeric_limits<size_t>::max() - row_bytes) / device_pitch
                            ? std::numeric_limits<size_t>::max()
                            : (rows - 1) * device_pitch + row_bytes;
    checkInto(saturatingAdd(offset_, span), what);
}

void shared_device_buffer::upload2D(
    size_t device_pitch, const void* source, size_t host_pitch, size_t row_bytes, size_t rows) {
    if (device_pitch == host_pitch && host_pitch == row_bytes) {
        upload(source, checkedBytes(row_bytes, rows));
        return;
    }
    if (row_bytes == 0 || rows == 0) return;
    check2D(device_pitch, row_bytes, rows, true);
    Context context;
    const int backend = context.type();
    if (backend == kBackendOpenCL) {
        const size_t buffer_origin[3] = {offset_, 0, 0};
        const size_t host_origin[3] = {0, 0, 0};
        const size_t region[3] = {row_bytes, rows, 1};
        context.engine()->writeRect(clBuffer(),
                                    true,
                                    buffer_origin,
                                    host_origin,
                                    region,
                                    device_pitch,
                                    0,
                                    host_pitch,
                                    0,
                                    source);
    } else if (backend == kBackendCuda) {
        cuda::checkError(cudart::memcpy2D(cudaPtr(),
                                          device_pitch,
                                          source,
                                          host_pitch,
                                          row_bytes,
                                          rows,
                                          cudart::kHostToDevice),
                         __LINE__,
                         "");
    } else {
        throwFailure(__FILE__, __LINE__, "No GPU context!");
    }
}

void shared_device_buffer::download2D(size_t device_pitch,
                                      void* destination,
                                      size_t host_pitch,
                                      size_t row_bytes,
                                      size_t rows) const {
    if (device_pitch == host_pitch && host_pitch == row_bytes) {
        download(destination, checkedBytes(row_bytes, rows), 0);
        return;
    }
    if (row_bytes == 0 || rows == 0) return;
    check2D(device_pitch, row_bytes, rows, false);
    Context context;
    const int backend = context.type();
    if (backend == kBackendOpenCL) {
        const size_t buffer_origin[3] = {offset_, 0, 0};
        const size_t host_origin[3] = {0, 0, 0};
        const size_t region[3] = {row_bytes, rows, 1};
        context.engine()->readRect(clBuffer(),
                                   true,
                                   buffer_origin,
                                   host_origin,
                                   region,
                                   device_pitch,
                                   0,
                                   host_pitch,
                                   0,
                                   destination);
    } else if (backend == kBackendCuda) {
        cuda::checkError(cudart::memcpy2D(destination,
                                          host_pitch,
                                          cudaPtr(),
                                          device_pitch,
                                          row_bytes,
                                          rows,
                                          cudart::kDeviceToHost),
                         __LINE__,
                         "");
    } else {
        throwFailure(__FILE__, __LINE__, "No GPU context!");
    }
}

std::uint32_t strip_size(std::uint64_t n, std::uint64_t alignment, std::uint64_t max_items) {
    if (n == 0) return static_cast<std::uint32_t>(alignment);
    const std::uint64_t strips = (n + max_items - 1) / max_items;
    const std::uint64_t per_strip = (n + strips - 1) / strips;
    return static_cast<std::uint32_t>(alignment * ((per_strip + alignment - 1) / alignment));
}

std::uint64_t strip_width(std::uint64_t w,
                          std::uint64_t h,
                          std::uint64_t alignment,
                          std::uint64_t max_items) {
    const std::uint64_t strips = std::max<std::uint64_t>(1, (w * h + max_items - 1) / max_items);
    const std::uint64_t per_strip = (w + strips - 1) / strips;
    return alignment * ((per_strip + alignment - 1) / alignment);
}

std::uint64_t strip_height(std::uint64_t w,
                           std::uint64_t h,
                           std::uint64_t alignment,
                           std::uint64_t max_items) {
    const std::uint64_t strips = std::max<std::uint64_t>(1, (w * h + max_items - 1) / max_items);
    const std::uint64_t per_strip = (h + strips - 1) / strips;
    return alignment * ((per_strip + alignment - 1) / alignment);
}

}  // namespace gpu
}  // namespace quarvel
