#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

typedef struct _cl_mem* cl_mem;

namespace quarvel {
namespace gpu {

class shared_host_buffer;

// A handle on device memory of either backend. Copies share one allocation through an atomic
// count; a copy may be a view at a byte offset into it. Memory is allocated on the calling
// thread's active GPU context and freed, through the backend that made it, when the last handle
// goes. Transfers are complete when they return. One handle object is used by one thread at a
// time; handles of one allocation may live on different threads.
class shared_device_buffer {
public:
    shared_device_buffer() = default;
    // Allocates `bytes`; throws the allocation's failure with the handle left empty.
    explicit shared_device_buffer(size_t bytes);
    // A view `offset` bytes after the other's offset (0: a plain copy).
    shared_device_buffer(const shared_device_buffer& other, size_t offset);
    shared_device_buffer(const shared_device_buffer& other) : shared_device_buffer(other, 0) {}
    ~shared_device_buffer() { release(); }
    shared_device_buffer& operator=(const shared_device_buffer& other);
    void swap(shared_device_buffer& other);

    // Bytes of the whole allocation (a view does not subtract its offset).
    size_t size() const { return size_; }
    size_t offset() const { return offset_; }
    int backend() const { return backend_; }
    bool empty() const { return handle_ == nullptr; }
    // The CUDA address with the offset applied; gpu_exception "GPU buffer type mismatch" for an
    // OpenCL buffer.
    void* cudaPtr() const;
    // The OpenCL memory object and the view's byte offset; "GPU buffer type mismatch" for CUDA.
    cl_mem clBuffer() const;
    size_t clOffset() const;

    // A fresh allocation of `bytes` unless the size is already that; views keep the old memory.
    // Without an active context: gpu_exception "Failure at ...: No GPU context!", handle empty.
    void resize(size_t bytes);
    // Grows to at least bytes * factor when smaller than `bytes`; never to less than `bytes`.
    void reserve(size_t bytes, float factor);

    // Transfers. Every range is checked against the allocation (the view's offset included)
    // before anything moves: gpu_exception "Too many data for this device buffer: <end> >
    // <size>" into the buffer, "Not enough data in this device buffer: <end> > <size>" out of it.
    void upload(const void* source, size_t length);
    void upload(const shared_host_buffer& source, size_t length);
    void upload(const shared_device_buffer& source, size_t length);
    void download(void* destination, size_t length, size_t first = 0) const;
    void download(shared_device_buffer& destination, size_t length) const;
    // Rows of `row_bytes` bytes, device rows `device_pitch` apart, host rows `host_pitch` apart.
    void upload2D(
        size_t device_pitch, const void* source, size_t host_pitch, size_t row_bytes, size_t rows);
    void download2D(size_t device_pitch,
                    void* destination,
                    size_t host_pitch,
                    size_t row_bytes,
                    size_t rows) const;

    // Holders of this allocation, views included; 0 for an empty handle.
    std::uint64_t useCount() const { return counter_ != nullptr ? counter_->load() : 0; }

protected:
    void release();

private:
    void checkInto(size_t end, const char* what) const;
    void check2D(size_t device_pitch, size_t row_bytes, size_t rows, bool into) const;

    std::atomic<std::uint64_t>* counter_ = nullptr;
    void* handle_ = nullptr;
    int backend_ = 0;
    std::uint64_t size_ = 0;
    std::uint64_t offset_ = 0;
};

// A device buffer counted in elements of T (double, float, unsigned int, unsigned short,
// unsigned char, int, short, signed char).
template <class T>
class shared_device_buffer_typed : public shared_device_buffer {
public:
    shared_device_buffer_typed() = default;
    explicit shared_device_buffer_typed(size_t count) : shared_device_buffer(bytes(count)) {}
    shared_device_buffer_typed(const shared_device_buffer_typed& other) = default;
    shared_device_buffer_typed(const shared_device_buffer_typed& other, size_t first)
        : shared_device_buffer(other, bytes(first)) {}
    shared_device_buffer_typed& operator=(const shared_device_buffer_typed& other) = default;

    size_t size() const { return shared_device_buffer::size() / sizeof(T); }
    T* ptr() const { return static_cast<T*>(cudaPtr()); }
    void resize(size_t count) { shared_device_buffer::resize(bytes(count)); }
    void reserve(size_t count, float factor) {
        shared_device_buffer::reserve(bytes(count), factor);
    }
    void upload(const T* source, size_t count) {
        shared_device_buffer::upload(source, bytes(count));
    }
    void download(T* destination, size_t count, size_t first = 0) const {
        shared_device_buffer::download(destination, bytes(count), bytes(first));
    }
    void download(shared_device_buffer_typed& destination, size_t count) const {
        shared_device_buffer::download(destination, bytes(count));
    }

private:
    // Element counts whose byte size would not fit are refused before anything is allocated.
    static size_t bytes(size_t count);
};

// Throws std::bad_alloc when count elements of `element` bytes exceed size_t.
size_t checkedBytes(size_t count, size_t element);

template <class T>
size_t shared_device_buffer_typed<T>::bytes(size_t count) {
    return checkedBytes(count, sizeof(T));
}

// Even cuts of n items (or a w x h image) into the fewest strips of at most `max_items`, each
// raised to a multiple of `alignment`. Arguments are positive except n, which may be 0.
std::uint32_t strip_size(std::uint64_t n, std::uint64_t alignment, std::uint64_t max_items);
std::uint64_t strip_width(std::uint64_t w,
                          std::uint64_t h,
                          std::uint64_t alignment,
                          std::uint64_t max_items);
std::uint64_t strip_height(std::uint64_t w,
                           std::uint64_t h,
                           std::uint64_t alignment,
                           std::uint64_t max_items);

}  // namespace gpu
}  // namespace quarvel
