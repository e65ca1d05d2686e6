#pragma once

#include <cstdint>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>

namespace quarvel::test {

inline uint32_t le32(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

inline uint16_t le16(const std::string& bytes, size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                 (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

inline uint64_t le64(const std::string& bytes, size_t at) {
    return le32(bytes, at) | (static_cast<uint64_t>(le32(bytes, at + 4)) << 32);
}

inline void setLe16(std::string& bytes, size_t at, uint16_t v) {
    bytes[at] = static_cast<char>(v & 0xFF);
    bytes[at + 1] = static_cast<char>(v >> 8);
}

inline void setLe32(std::string& bytes, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Bytes that deflate cannot shrink.
inline std::string randomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i += 4) {
        const uint32_t v = rng();
        for (size_t k = 0; k < 4 && i + k < n; ++k) s[i + k] = static_cast<char>(v >> (8 * k));
    }
    return s;
}

// Text that deflates well, different for each seed.
inline std::string sampleText(size_t lines, int seed) {
    std::ostringstream out;
    for (size_t i = 0; i < lines; ++i) out << "line " << i << " of sample " << seed << "\n";
    return out.str();
}

// Position of the last occurrence of a 4-byte signature, npos when absent.
inline size_t findLastSignature(const std::string& bytes, uint32_t signature) {
    if (bytes.size() < 4) return std::string::npos;
    for (size_t i = bytes.size() - 4 + 1; i-- > 0;) {
        if (le32(bytes, i) == signature) return i;
    }
    return std::string::npos;
}

// An output buffer that reports its position but cannot go back, like a pipe with a counter.
class AppendOnlyBuffer : public std::streambuf {
public:
    std::string data;

protected:
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) data.push_back(static_cast<char>(c));
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        data.append(s, static_cast<size_t>(n));
        return n;
    }
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
        if (off == 0 && dir == std::ios_base::cur) return pos_type(off_type(data.size()));
        return pos_type(off_type(-1));
    }
    pos_type seekpos(pos_type, std::ios_base::openmode) override { return pos_type(off_type(-1)); }
};

// An output buffer that takes the first limit bytes and refuses everything after.
class FailingBuffer : public std::streambuf {
public:
    explicit FailingBuffer(size_t limit) : limit_(limit) {}
    std::string data;

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        if (data.size() >= limit_) return traits_type::eof();
        data.push_back(static_cast<char>(c));
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        const size_t take =
            std::min(static_cast<size_t>(n), limit_ - std::min(limit_, data.size()));
        data.append(s, take);
        return static_cast<std::streamsize>(take);
    }
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
        if (off == 0 && dir == std::ios_base::cur) return pos_type(off_type(data.size()));
        return pos_type(off_type(-1));
    }

private:
    size_t limit_;
};

}  // namespace quarvel::test
