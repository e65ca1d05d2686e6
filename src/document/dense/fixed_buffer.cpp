#include "document/dense/fixed_buffer.h"

#include <algorithm>

namespace quarvel {

namespace {

// The stream-buffer interface moves its pointers by int amounts, so no area may be longer.
constexpr uint64_t kWindow = 2147483647;

}  // namespace

fixed_buffer::~fixed_buffer() {
    setg(nullptr, nullptr, nullptr);
    setp(nullptr, nullptr);
    length_ = 0;
}

fixedstream::~fixedstream() = default;

void fixed_buffer::open(char* block, uint64_t n) {
    setg(nullptr, nullptr, nullptr);
    setp(nullptr, nullptr);
    length_ = 0;
    data_ = nullptr;
    capacity_ = 0;
    mode_ &= ~kOpen;
    if (n == 0 || block == nullptr || ((mode_ & kReadOnly) && (mode_ & kWriteOnly))) return;
    data_ = block;
    capacity_ = length_ = n;
    if (!(mode_ & kWriteOnly)) openGetArea(0);
    if (!(mode_ & kReadOnly)) {
        setPutArea(block, (mode_ & kAtEnd) ? block + n : block, block + n);
        if (mode_ & kWriteOnly) setg(block, nullptr, block);
    }
    mode_ |= kOpen;
}

void fixed_buffer::openGetArea(uint64_t offset) {
    const uint64_t end = std::min(capacity_, offset + kWindow);
    setg(data_, data_ + offset, data_ + end);
}

void fixed_buffer::setPutArea(char* base, char* position, char* end) {
    // pbump takes an int: reach far positions in steps.
    const uint64_t room = static_cast<uint64_t>(end - position);
    setp(base, position + std::min(room, kWindow));
    uint64_t ahead = static_cast<uint64_t>(position - base);
    while (ahead > 0) {
        const uint64_t step = std::min(ahead, kWindow);
        pbump(static_cast<int>(step));
        ahead -= step;
    }
}

void fixed_buffer::raiseLength() {
    if (pptr() != nullptr && data_ + length_ < pptr())
        length_ = static_cast<uint64_t>(pptr() - data_);
}

fixed_buffer::int_type fixed_buffer::underflow() {
    if (gptr() == nullptr) return traits_type::eof();
    raiseLength();
    if (gptr() < data_ + capacity_) {
        if (gptr() >= egptr()) openGetArea(static_cast<uint64_t>(gptr() - data_));
        return traits_type::to_int_type(*gptr());
    }
    return traits_type::eof();
}

fixed_buffer::int_type fixed_buffer::pbackfail(int_type c) {
    if (gptr() == nullptr || gptr() == data_) return traits_type::eof();
    const bool is_eof = traits_type::eq_int_type(c, traits_type::eof());
    char* before = gptr() - 1;
    if (!is_eof && traits_type::to_char_type(c) != *before && (mode_ & kReadOnly))
        return traits_type::eof();
    setg(data_, before, egptr());
    if (is_eof) return traits_type::not_eof(c);
    *before = traits_type::to_char_type(c);
    return c;
}

fixed_buffer::int_type fixed_buffer::overflow(int_type c) {
    if ((mode_ & kAppend) && pptr() != nullptr && pptr() < data_ + length_)
        setPutArea(data_, data_ + length_, data_ + capacity_);
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    if (pptr() == nullptr || pptr() >= data_ + capacity_) return traits_type::eof();
    if (pptr() >= epptr()) setPutArea(data_, pptr(), data_ + capacity_);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

fixed_buffer::pos_type fixed_buffer::seekTo(off_type base_read,
                                            off_type base_write,
                                            off_type offset,
                                            std::ios_base::seekdir direction,
                                            std::ios_base::openmode which) {
    const pos_type fail(off_type(-1));
    raiseLength();
    const bool in = (which & std::ios_base::in) && gptr() != nullptr;
    const bool out = (which & std::ios_base::out) && pptr() != nullptr;
    off_type base = 0;
    if (in || out) {
        if (direction == std::ios_base::beg) {
            base = 0;
        } else if (direction == std::ios_base::end) {
            base = static_cast<off_type>(length_);
        } else if (direction == std::ios_base::cur) {
            // The current position is ambiguous when both sides move together.
            if (in && (which & std::ios_base::out)) return fail;
            base = in ? base_read : base_write;
        } else {
            return fail;
        }
        const off_type target = base + offset;
        if (target < 0 || static_cast<uint64_t>(target) > length_) return fail;
        if (in) {
            openGetArea(static_cast<uint64_t>(target));
            if ((which & std::ios_base::out) && pptr() != nullptr)
                setPutArea(data_, data_ + target, data_ + capacity_);
        } else {
            setPutArea(data_, data_ + target, data_ + capacity_);
        }
        return pos_type(target);
    }
    return offset == 0 ? pos_type(off_type(0)) : fail;
}

fixed_buffer::pos_type fixed_buffer::seekoff(off_type offset,
                                             std::ios_base::seekdir direction,
                                             std::ios_base::openmode which) {
    const off_type read = gptr() != nullptr ? gptr() - data_ : 0;
    const off_type write = pptr() != nullptr ? pptr() - data_ : 0;
    return seekTo(read, write, offset, direction, which);
}

fixed_buffer::pos_type fixed_buffer::seekpos(pos_type position, std::ios_base::openmode which) {
    const off_type offset = static_cast<off_type>(position);
    if (offset == -1) return pos_type(off_type(-1));
    const bool in = (which & std::ios_base::in) && gptr() != nullptr;
    const bool out = (which & std::ios_base::out) && pptr() != nullptr;
    if (!in && !out) return pos_type(off_type(-1));
    return seekTo(0, 0, offset, std::ios_base::beg, which);
}

}  // namespace quarvel
