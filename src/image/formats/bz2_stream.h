#pragma once

#include <bzlib.h>

#include <cstdint>
#include <istream>
#include <streambuf>
#include <vector>

namespace quarvel {

// Decompresses the first bzip2 stream found at the current position of a source buffer, on
// demand, in blocks of at most 960 bytes. The 64 bytes before each block stay readable, so a
// reader may step back a little (the format detection rewinds its first 16 bytes); any other
// seek fails. Corrupt or truncated data simply ends the decompressed stream. Not copyable; one
// thread at a time; the source must outlive it.
class ibz2streambuf : public std::streambuf {
public:
    // Throws std::runtime_error "Can't create bz2 decompressor".
    explicit ibz2streambuf(std::streambuf* source);
    ~ibz2streambuf() override;
    ibz2streambuf(const ibz2streambuf&) = delete;
    ibz2streambuf& operator=(const ibz2streambuf&) = delete;

protected:
    int_type underflow() override;
    pos_type seekoff(off_type offset,
                     std::ios_base::seekdir dir,
                     std::ios_base::openmode which) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

private:
    static constexpr size_t kBufferSize = 1024;
    static constexpr size_t kPutBack = 64;

    std::streambuf* source_;
    std::vector<char> input_;
    size_t input_pos_ = 0;
    size_t input_end_ = 0;
    bz_stream bz_{};
    std::vector<char> output_;
    uint64_t block_start_ = 0;  // decompressed offset of output_[kPutBack]
    bool finished_ = false;
};

// An input stream over ibz2streambuf.
class ibz2stream : public std::istream {
public:
    explicit ibz2stream(std::streambuf* source);
    ~ibz2stream() override;

private:
    ibz2streambuf buffer_;
};

}  // namespace quarvel
