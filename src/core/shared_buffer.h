#pragma once

#include <cstddef>
#include <cstdint>

namespace quarvel {

// A reference-counted block of bytes (image pixels and other large arrays passed by value).
// One allocation holds the count and the 16-byte aligned data; the block records no size, the
// allocating side keeps it. Handles sharing a block may be copied and destroyed in different
// threads at once (the count is atomic); one handle is not changed by two threads at once, and
// the bytes themselves are not guarded.
class SharedBuffer {
public:
    SharedBuffer() = default;
    // Uninitialised bytes; throws std::bad_alloc when the block cannot be allocated.
    explicit SharedBuffer(std::size_t size);
    SharedBuffer(const SharedBuffer& other) noexcept;
    SharedBuffer(SharedBuffer&& other) noexcept;
    SharedBuffer& operator=(const SharedBuffer& other) noexcept;
    SharedBuffer& operator=(SharedBuffer&& other) noexcept;
    ~SharedBuffer();

    unsigned char* data() const { return data_; }
    bool empty() const { return data_ == nullptr; }
    // Handles now sharing this block, 0 for an empty handle.
    std::int64_t useCount() const;
    void swap(SharedBuffer& other) noexcept;

private:
    void release() noexcept;

    std::int64_t* block_ = nullptr;
    unsigned char* data_ = nullptr;
};

}  // namespace quarvel
