#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <stdexcept>

namespace quarvel {

// A standard allocator whose blocks start on an Alignment-byte boundary, so that 16-bit cost
// runs can be loaded as whole vectors. Stateless: any two instances compare equal.
template <class T, std::size_t Alignment>
struct AlignedAllocator {
    using value_type = T;
    template <class U>
    struct rebind {
        using other = AlignedAllocator<U, Alignment>;
    };

    AlignedAllocator() = default;
    template <class U>
    AlignedAllocator(const AlignedAllocator<U, Alignment>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n == 0) return nullptr;
        // The byte count must fit a signed 64-bit value, like every size the storage reports.
        if (n > static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max()) / sizeof(T)) {
            throw std::length_error("AlignedAllocator<T>::allocate() - Integer overflow.");
        }
        std::size_t bytes = n * sizeof(T);
        bytes = (bytes + Alignment - 1) / Alignment * Alignment;
        void* p = std::aligned_alloc(Alignment, bytes);
        if (p == nullptr) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t) noexcept { std::free(p); }

    template <class U>
    bool operator==(const AlignedAllocator<U, Alignment>&) const noexcept {
        return true;
    }
    template <class U>
    bool operator!=(const AlignedAllocator<U, Alignment>&) const noexcept {
        return false;
    }
};

// An owned, uninitialised, 16-byte aligned array that is reallocated only when asked for another
// element count. Used for the scratch and cost blocks of the matcher stages.
template <class T>
class AlignedArray {
public:
    AlignedArray() = default;
    ~AlignedArray() { release(); }
    AlignedArray(const AlignedArray&) = delete;
    AlignedArray& operator=(const AlignedArray&) = delete;

    // Keeps the contents when the count is unchanged; otherwise frees first, so a failed
    // allocation leaves an empty array (and throws std::bad_alloc or std::length_error).
    void resize(std::size_t n) {
        if (n == size_ && data_ != nullptr) return;
        release();
        if (n == 0) return;
        data_ = AlignedAllocator<T, 16>().allocate(n);
        size_ = n;
    }
    void release() {
        AlignedAllocator<T, 16>().deallocate(data_, size_);
        data_ = nullptr;
        size_ = 0;
    }
    T* data() const { return data_; }
    std::size_t size() const { return size_; }
    T& operator[](std::size_t i) const { return data_[i]; }

private:
    T* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace quarvel
