#include "document/pointcloud/keypoint_matches.h"

#include "core/exceptions.h"
#include "core/file_utils.h"
#include "core/utf8_fstream.h"

#include <algorithm>
#include <cstring>
#include <istream>
#include <limits>
#include <ostream>
#include <stdexcept>

namespace quarvel {

namespace {

constexpr size_t kWriteBuffer = 10485760;

// The bytes left between the stream's position and its end; max when the stream cannot seek.
uint64_t remainingBytes(std::istream& in) {
    const std::istream::pos_type here = in.tellg();
    if (here == std::istream::pos_type(-1)) return std::numeric_limits<uint64_t>::max();
    in.seekg(0, std::ios::end);
    const std::istream::pos_type end = in.tellg();
    in.seekg(here);
    if (end == std::istream::pos_type(-1) || end < here) {
        in.clear();
        in.seekg(here);
        return std::numeric_limits<uint64_t>::max();
    }
    return static_cast<uint64_t>(end - here);
}

void putU64(std::ostream& out, uint64_t value) {
    unsigned char bytes[8];
    for (int k = 0; k < 8; ++k) bytes[k] = static_cast<unsigned char>(value >> (8 * k));
    out.write(reinterpret_cast<const char*>(bytes), 8);
}

void putI32(std::ostream& out, int32_t value) {
    const uint32_t bits = static_cast<uint32_t>(value);
    unsigned char bytes[4];
    for (int k = 0; k < 4; ++k) bytes[k] = static_cast<unsigned char>(bits >> (8 * k));
    out.write(reinterpret_cast<const char*>(bytes), 4);
}

uint64_t getU64(const unsigned char* p) {
    uint64_t value = 0;
    for (int k = 7; k >= 0; --k) value = (value << 8) | p[k];
    return value;
}

int32_t getI32(const unsigned char* p) {
    uint32_t value = 0;
    for (int k = 3; k >= 0; --k) value = (value << 8) | p[k];
    return static_cast<int32_t>(value);
}

[[noreturn]] void corrupted(const std::string& why) {
    throw std::runtime_error("Corrupted matches data: " + why);
}

}  // namespace

void KeypointMatches::filter(uint64_t minimum) {
    std::vector<Match> kept_matches;
    std::vector<Range> kept_ranges;
    kept_matches.reserve(matches.size());
    for (const Range& range : ranges) {
        const uint64_t start = kept_matches.size();
        const uint64_t end = range.offset + range.count;
        // A range reaching past the list keeps what lies inside it.
        for (uint64_t k = range.offset; k < end && k < matches.size(); ++k)
            if (isValid(matches[k])) kept_matches.push_back(matches[k]);
        const uint64_t n = kept_matches.size() - start;
        if (n >= 1 && n >= minimum) {
            kept_ranges.push_back({range.first, range.second, start, n});
        } else {
            kept_matches.resize(start);
        }
    }
    matches.swap(kept_matches);
    ranges.swap(kept_ranges);
}

bool KeypointMatches::write(std::ostream& out) const {
    if (ranges.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()) ||
        matches.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        throw std::length_error("Too many matches to store");
    putI32(out, static_cast<int32_t>(ranges.size()));
    putI32(out, static_cast<int32_t>(matches.size()));
    for (const Range& r : ranges) {
        putU64(out, r.first);
        putU64(out, r.second);
        putU64(out, r.offset);
        putU64(out, r.count);
    }
    for (const Match& m : matches) {
        putI32(out, m.first);
        putI32(out, m.second);
    }
    return static_cast<bool>(out);
}

bool KeypointMatches::read(std::istream& in) {
    unsigned char header[8];
    if (!in.read(reinterpret_cast<char*>(header), 8)) return false;
    const int32_t range_count = getI32(header);
    const int32_t match_count = getI32(header + 4);
    if (range_count < 0 || match_count < 0) corrupted("negative counts");
    const uint64_t needed =
        32 * static_cast<uint64_t>(range_count) + 8 * static_cast<uint64_t>(match_count);
    if (needed > remainingBytes(in)) corrupted("counts larger than the data");

    // The counts are bounded by the data when the stream can tell its size; otherwise the lists
    // grow block by block, so a lying header on a pipe cannot claim memory the data never fill.
    constexpr size_t kBlock = 1 << 16;
    std::vector<Range> new_ranges;
    std::vector<Match> new_matches;
    std::vector<unsigned char> buffer;
    for (int64_t done = 0; done < range_count;) {
        const size_t n = static_cast<size_t>(std::min<int64_t>(kBlock, range_count - done));
        buffer.resize(32 * n);
        if (!in.read(reinterpret_cast<char*>(buffer.data()),
                     static_cast<std::streamsize>(buffer.size())))
            return false;
        for (size_t k = 0; k < n; ++k) {
            const unsigned char* p = buffer.data() + 32 * k;
            Range r{getU64(p), getU64(p + 8), getU64(p + 16), getU64(p + 24)};
            if (r.offset > static_cast<uint64_t>(match_count) ||
                r.count > static_cast<uint64_t>(match_count) - r.offset)
                corrupted("a range lies outside the matches");
            new_ranges.push_back(r);
        }
        done += static_cast<int64_t>(n);
    }
    for (int64_t done = 0; done < match_count;) {
        const size_t n = static_cast<size_t>(std::min<int64_t>(kBlock, match_count - done));
        buffer.resize(8 * n);
        if (!in.read(reinterpret_cast<char*>(buffer.data()),
                     static_cast<std::streamsize>(buffer.size())))
            return false;
        for (size_t k = 0; k < n; ++k)
            new_matches.emplace_back(getI32(buffer.data() + 8 * k),
                                     getI32(buffer.data() + 8 * k + 4));
        done += static_cast<int64_t>(n);
    }
    ranges.swap(new_ranges);
    matches.swap(new_matches);
    return true;
}

bool KeypointMatches::save(const std::string& path) const {
    const std::string temporary = path + ".tmp";
    bool ok = false;
    try {
        utf8::ofstream out(temporary, std::ios::out | std::ios::binary, kWriteBuffer);
        ok = write(out);
        out.close();
        if (!ok) throwFileError("Can't write file", 0, temporary);
        replaceFile(path, temporary);
    } catch (...) {
        removeFile(temporary);
        throw;
    }
    return ok;
}

bool KeypointMatches::load(const std::string& path) {
    utf8::ifstream in(path, std::ios::in | std::ios::binary);
    try {
        if (!read(in)) throwFileError("Can't read matches: file is truncated", 0, path);
    } catch (const file_io_error&) {
        throw;
    } catch (const std::runtime_error& e) {
        throwFileError(std::string("Can't read matches: ") + e.what(), 0, path);
    }
    return true;
}

}  // namespace quarvel
