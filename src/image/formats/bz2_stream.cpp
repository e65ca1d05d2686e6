#include "image/formats/bz2_stream.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace quarvel {

ibz2streambuf::ibz2streambuf(std::streambuf* source)
    : source_(source), input_(kBufferSize), output_(kBufferSize) {
    char* out = output_.data() + kPutBack;
    setg(out, out, out);
    if (BZ2_bzDecompressInit(&bz_, 0, 0) != BZ_OK) {
        throw std::runtime_error("Can't create bz2 decompressor");
    }
}

ibz2streambuf::~ibz2streambuf() {
    BZ2_bzDecompressEnd(&bz_);
}

ibz2streambuf::int_type ibz2streambuf::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (finished_ || source_ == nullptr) return traits_type::eof();
    char* const area = output_.data() + kPutBack;
    const size_t keep = std::min(static_cast<size_t>(gptr() - eback()), kPutBack);
    // The last bytes delivered move in front of the new block so a reader can step back.
    std::memmove(area - keep, gptr() - keep, keep);
    block_start_ += static_cast<uint64_t>(gptr() - area);
    setg(area - keep, area, area);

    size_t produced = 0;
    while (produced == 0 && !finished_) {
        if (input_pos_ >= input_end_) {
            const std::streamsize got =
                source_->sgetn(input_.data(), static_cast<std::streamsize>(input_.size()));
            if (got <= 0) {
                finished_ = true;
                break;
            }
            input_pos_ = 0;
            input_end_ = static_cast<size_t>(got);
        }
        bz_.next_in = input_.data() + input_pos_;
        bz_.avail_in = static_cast<unsigned>(input_end_ - input_pos_);
        bz_.next_out = area;
        bz_.avail_out = static_cast<unsigned>(kBufferSize - kPutBack);
        const int result = BZ2_bzDecompress(&bz_);
        produced = kBufferSize - kPutBack - bz_.avail_out;
        input_pos_ = input_end_ - bz_.avail_in;
        // Only the first stream counts: concatenated streams and trailing bytes are ignored, and
        // corrupt data ends the stream.
        if (result != BZ_OK) finished_ = true;
    }
    if (produced == 0) return traits_type::eof();
    setg(area - keep, area, area + produced);
    return traits_type::to_int_type(*gptr());
}

ibz2streambuf::pos_type ibz2streambuf::seekoff(off_type offset,
                                               std::ios_base::seekdir dir,
                                               std::ios_base::openmode which) {
    if (!(which & std::ios_base::in) || (which & std::ios_base::out)) return pos_type(off_type(-1));
    char* const area = output_.data() + kPutBack;
    const off_type current = static_cast<off_type>(block_start_) + (gptr() - area);
    if (dir == std::ios_base::cur && offset == 0) return pos_type(current);
    if (dir == std::ios_base::beg) return seekpos(pos_type(offset), which);
    if (dir == std::ios_base::cur) return seekpos(pos_type(current + offset), which);
    return pos_type(off_type(-1));
}

ibz2streambuf::pos_type ibz2streambuf::seekpos(pos_type position, std::ios_base::openmode which) {
    if (!(which & std::ios_base::in) || (which & std::ios_base::out)) return pos_type(off_type(-1));
    char* const area = output_.data() + kPutBack;
    const off_type target = off_type(position);
    const off_type first = static_cast<off_type>(block_start_) - (area - eback());
    const off_type last = static_cast<off_type>(block_start_) + (egptr() - area);
    if (target < first || target > last) return pos_type(off_type(-1));
    setg(eback(), area + (target - static_cast<off_type>(block_start_)), egptr());
    return position;
}

ibz2stream::ibz2stream(std::streambuf* source) : std::istream(nullptr), buffer_(source) {
    rdbuf(&buffer_);
}

ibz2stream::~ibz2stream() = default;

}  // namespace quarvel
