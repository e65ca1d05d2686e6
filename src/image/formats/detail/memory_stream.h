#pragma once

#include <istream>
#include <streambuf>
#include <string>

namespace quarvel::detail {

// A seekable input buffer over bytes held in memory, which it owns.
class MemoryInputBuffer : public std::streambuf {
public:
    explicit MemoryInputBuffer(std::string bytes) : bytes_(std::move(bytes)) {
        char* begin = bytes_.data();
        setg(begin, begin, begin + bytes_.size());
    }

protected:
    pos_type seekoff(off_type offset,
                     std::ios_base::seekdir dir,
                     std::ios_base::openmode which) override {
        if (which & std::ios_base::out) return pos_type(off_type(-1));
        off_type base = 0;
        if (dir == std::ios_base::cur) base = gptr() - eback();
        if (dir == std::ios_base::end) base = egptr() - eback();
        return seekpos(pos_type(base + offset), which);
    }
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override {
        const off_type target = off_type(position);
        if ((which & std::ios_base::out) || target < 0 || target > egptr() - eback()) {
            return pos_type(off_type(-1));
        }
        setg(eback(), eback() + target, egptr());
        return position;
    }

private:
    std::string bytes_;
};

// An input stream over MemoryInputBuffer; readers that seek (TIFF, OpenEXR) work on it.
class MemoryInputStream : public std::istream {
public:
    explicit MemoryInputStream(std::string bytes)
        : std::istream(nullptr), buffer_(std::move(bytes)) {
        rdbuf(&buffer_);
    }

private:
    MemoryInputBuffer buffer_;
};

// The bytes between the stream's position and its end, when the stream can tell; the position
// is kept. -1 when it cannot be found.
inline long long remainingBytes(std::istream& stream) {
    if (!stream.good()) return -1;
    const std::streampos here = stream.tellg();
    if (here == std::streampos(-1)) return -1;
    stream.seekg(0, std::ios_base::end);
    const std::streampos end = stream.tellg();
    stream.clear();
    stream.seekg(here);
    if (end == std::streampos(-1) || end < here) return -1;
    return static_cast<long long>(end - here);
}

}  // namespace quarvel::detail
