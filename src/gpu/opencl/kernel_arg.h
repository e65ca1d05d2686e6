#pragma once

#include "gpu/opencl/opencl_loader.h"
#include "gpu/shared_device_buffer.h"

#include <cstddef>
#include <type_traits>

namespace quarvel {
namespace ocl {

// One kernel argument slot: empty (skipped), a value (the address of the caller's object, which
// must live until the launch has set it), local memory (a size and no value) or a device buffer
// (its memory object, kept in the record itself). A buffer view at a non-zero offset is refused:
// the kernel would read the memory object from its start, so a kernel that works on views takes
// the memory object and its offset as two arguments instead.
struct KernelArg {
    bool empty = true;
    size_t size = 0;
    const void* value = nullptr;
    cl_mem handle = nullptr;

    KernelArg() = default;
    KernelArg(const KernelArg& other) { *this = other; }
    KernelArg& operator=(const KernelArg& other) {
        empty = other.empty;
        size = other.size;
        handle = other.handle;
        value = other.value == &other.handle ? &handle : other.value;
        return *this;
    }

    template <class T>
    KernelArg(const T& object) : empty(false), size(sizeof(T)), value(&object) {
        static_assert(std::is_trivially_copyable_v<T>, "kernel arguments are plain values");
    }
    KernelArg(const gpu::shared_device_buffer& buffer) { setBuffer(buffer); }
    template <class T>
    KernelArg(const gpu::shared_device_buffer_typed<T>& buffer) {
        setBuffer(buffer);
    }

    static KernelArg localMemory(size_t bytes) {
        KernelArg arg;
        arg.empty = false;
        arg.size = bytes;
        return arg;
    }

private:
    // Throws gpu_exception "GPU buffer type mismatch" for a CUDA buffer and ocl_exception for a
    // view at a non-zero offset.
    void setBuffer(const gpu::shared_device_buffer& buffer);
};

}  // namespace ocl
}  // namespace quarvel
