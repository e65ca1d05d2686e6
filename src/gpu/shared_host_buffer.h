#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace quarvel {
namespace gpu {

// Host memory for transfers: page-locked under a CUDA context, plain heap memory under OpenCL.
// Copies share one allocation through an atomic count; the memory is freed by the allocator of
// the backend that made it.
class shared_host_buffer {
public:
    shared_host_buffer() = default;
    explicit shared_host_buffer(size_t bytes);
    shared_host_buffer(const shared_host_buffer& other);
    ~shared_host_buffer() { release(); }
    shared_host_buffer& operator=(const shared_host_buffer& other);
    void swap(shared_host_buffer& other);

    void* data() const { return data_; }
    size_t size() const { return size_; }
    int backend() const { return backend_; }
    // A fresh allocation of exactly `bytes` unless the size is already that. Without an active
    // context: gpu_exception "Failure at ...: No GPU context!", handle empty.
    void resize(size_t bytes);
    void reserve(size_t bytes) {
        if (size_ < bytes) resize(bytes);
    }

private:
    void release();

    std::atomic<std::uint64_t>* counter_ = nullptr;
    void* data_ = nullptr;
    int backend_ = 0;
    std::uint64_t size_ = 0;
};

template <class T>
class shared_host_buffer_typed : public shared_host_buffer {
public:
    shared_host_buffer_typed() = default;
    explicit shared_host_buffer_typed(size_t count) { resize(count); }

    T* data() const { return static_cast<T*>(shared_host_buffer::data()); }
    size_t size() const { return shared_host_buffer::size() / sizeof(T); }
    void resize(size_t count);
};

size_t checkedBytes(size_t count, size_t element);

template <class T>
void shared_host_buffer_typed<T>::resize(size_t count) {
    shared_host_buffer::resize(checkedBytes(count, sizeof(T)));
}

}  // namespace gpu
}  // namespace quarvel
