#include "core/shared_buffer.h"

#include <limits>
#include <new>
#include <utility>

namespace quarvel {

namespace {

// The count, then 8 unused bytes, so the data starts 16 bytes in and keeps the allocation's
// 16-byte alignment.
constexpr std::size_t kHeaderBytes = 16;

}  // namespace

SharedBuffer::SharedBuffer(std::size_t size) {
    if (size > std::numeric_limits<std::size_t>::max() - kHeaderBytes) throw std::bad_alloc();
    unsigned char* bytes = new unsigned char[size + kHeaderBytes];
    block_ = reinterpret_cast<std::int64_t*>(bytes);
    *block_ = 1;
    data_ = bytes + kHeaderBytes;
}

SharedBuffer::SharedBuffer(const SharedBuffer& other) noexcept
    : block_(other.block_), data_(other.data_) {
    if (block_) __atomic_add_fetch(block_, 1, __ATOMIC_RELAXED);
}

SharedBuffer::SharedBuffer(SharedBuffer&& other) noexcept
    : block_(other.block_), data_(other.data_) {
    other.block_ = nullptr;
    other.data_ = nullptr;
}

SharedBuffer& SharedBuffer::operator=(const SharedBuffer& other) noexcept {
    if (this == &other || block_ == other.block_) return *this;
    release();
    block_ = other.block_;
    data_ = other.data_;
    if (block_) __atomic_add_fetch(block_, 1, __ATOMIC_RELAXED);
    return *this;
}

SharedBuffer& SharedBuffer::operator=(SharedBuffer&& other) noexcept {
    if (this == &other) return *this;
    release();
    std::swap(block_, other.block_);
    std::swap(data_, other.data_);
    return *this;
}

SharedBuffer::~SharedBuffer() {
    release();
}

std::int64_t SharedBuffer::useCount() const {
    return block_ ? __atomic_load_n(block_, __ATOMIC_ACQUIRE) : 0;
}

void SharedBuffer::swap(SharedBuffer& other) noexcept {
    std::swap(block_, other.block_);
    std::swap(data_, other.data_);
}

void SharedBuffer::release() noexcept {
    if (!block_) return;
    // The last owner must see every write made through the other handles before freeing.
    if (__atomic_fetch_sub(block_, 1, __ATOMIC_ACQ_REL) == 1) {
        delete[] reinterpret_cast<unsigned char*>(block_);
    }
    block_ = nullptr;
    data_ = nullptr;
}

}  // namespace quarvel
