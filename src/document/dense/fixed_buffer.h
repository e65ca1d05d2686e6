#pragma once

#include <cstddef>
#include <cstdint>
#include <iostream>
#include <streambuf>

namespace quarvel {

// A stream buffer over a caller-owned block of memory that never grows: reading yields the
// block's bytes, writing overwrites them in place up to the block's end. Lets the octree codec
// read and rewrite a tile held in memory with the same stream code it uses for files. The block
// is not owned and must outlive the buffer; one thread at a time.
class fixed_buffer : public std::streambuf {
public:
    // Mode bits.
    static constexpr int kOpen = 1;
    static constexpr int kReadOnly = 2;
    static constexpr int kWriteOnly = 4;
    static constexpr int kAppend = 8;
    static constexpr int kAtEnd = 16;

    explicit fixed_buffer(int mode = 0) : mode_(mode & ~kOpen) {}
    ~fixed_buffer() override;

    // Binds the buffer to a block; an empty block, or read-only together with write-only, leaves
    // it closed so that every read and write reports end of file.
    void open(char* block, uint64_t n);
    bool isOpen() const { return (mode_ & kOpen) != 0; }
    // Bytes of the block that hold data: the block size when opened.
    uint64_t length() const { return length_; }
    uint64_t capacity() const { return capacity_; }

    void setPutArea(char* base, char* position, char* end);

protected:
    int_type underflow() override;
    int_type pbackfail(int_type c) override;
    int_type overflow(int_type c) override;
    pos_type seekoff(off_type offset,
                     std::ios_base::seekdir direction,
                     std::ios_base::openmode which) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

private:
    void openGetArea(uint64_t offset);
    void raiseLength();
    pos_type seekTo(off_type base_read,
                    off_type base_write,
                    off_type offset,
                    std::ios_base::seekdir direction,
                    std::ios_base::openmode which);

    char* data_ = nullptr;
    uint64_t capacity_ = 0;
    uint64_t length_ = 0;
    int mode_ = 0;
};

// An input and output stream over one fixed_buffer, for the readers that rewrite tiles held in
// memory.
class fixedstream : public std::iostream {
public:
    explicit fixedstream(int mode = 0) : std::iostream(nullptr), buffer_(mode) { rdbuf(&buffer_); }
    ~fixedstream() override;

    // Binds to a block and clears the stream state.
    void open(char* block, uint64_t n) {
        buffer_.open(block, n);
        clear();
    }
    fixed_buffer& buffer() { return buffer_; }

private:
    fixed_buffer buffer_;
};

}  // namespace quarvel
