#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

namespace quarvel {

// The keypoint matches of many photo pairs of one matching run. Photos are named by their
// camera index in the run (the position of the camera key in the run's ascending key list),
// never by key. Each range names one photo pair and the contiguous slice of `matches` holding
// its correspondences (keypoint index in the first photo, keypoint index in the second).
// A match is rejected by complementing both of its indices, which makes them negative; it keeps
// its place until filter() drops it. A plain value, not locked.
class KeypointMatches {
public:
    struct Range {
        uint64_t first = 0;   // camera index of the first photo
        uint64_t second = 0;  // camera index of the second photo
        uint64_t offset = 0;  // index of the range's first match in `matches`
        uint64_t count = 0;   // number of its matches
    };
    static_assert(sizeof(Range) == 32, "stored as four 64-bit values");

    using Match = std::pair<int32_t, int32_t>;

    std::vector<Match> matches;
    std::vector<Range> ranges;

    static bool isValid(const Match& match) { return match.first >= 0 && match.second >= 0; }
    static void reject(Match& match) {
        match.first = ~match.first;
        match.second = ~match.second;
    }

    // Drops the rejected matches, keeps a range only when at least one and at least `minimum`
    // of its matches remain, and renumbers the offsets so the ranges lie back to back.
    void filter(uint64_t minimum);

    // The stored form, little-endian: range count and match count (int32 each), the ranges
    // (four uint64 each), then the matches (two int32 each).
    bool write(std::ostream& out) const;
    // Reads the stored form. Throws std::runtime_error "Corrupted matches data: ..." for
    // negative counts, counts larger than what remains of a seekable stream, or a range whose
    // slice lies outside the matches; returns false, leaving the record unchanged, when the
    // stream ends early.
    bool read(std::istream& in);
    // write to "<path>.tmp" (10 MiB buffer), then moved over path; file_io_error when the file
    // cannot be written.
    bool save(const std::string& path) const;
    // Reads a whole match file. A corrupt or truncated file raises file_io_error
    // "Can't read matches: " followed by the path and the reason.
    bool load(const std::string& path);
};

}  // namespace quarvel
