#include "align/keypoints.h"

#include "core/exceptions.h"
#include "core/utf8_fstream.h"
#include "image/data_type.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <istream>
#include <limits>
#include <ostream>
#include <sstream>
#include <stdexcept>

namespace quarvel {

namespace {

// The stored form is little-endian; the fields are copied as host words.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "stored form assumes little-endian");

constexpr size_t kHeaderWords = 10;
// Blocks are read in pieces of this size so that a count in a corrupt header can never make us
// allocate much more than the stream actually holds.
constexpr uint64_t kReadPiece = 16u << 20;

size_t colourPixelBytes(const any_image& image) {
    return static_cast<size_t>(image.channels < 0 ? 0 : image.channels) * dataTypeSize(image.type);
}

bool hasColourPerPoint(const Keypoints& k) {
    return !k.colors.empty() && k.colors.width == k.points.size() && k.colors.height >= 1 &&
           dataTypeSize(k.colors.type) > 0 && k.colors.channels > 0;
}

[[noreturn]] void corrupt(const std::string& why) {
    throw std::runtime_error("Corrupted keypoints data: " + why);
}

// a x b + c in 64 bits, or false on overflow.
bool mulAdd(uint64_t a, uint64_t b, uint64_t& sum) {
    if (b != 0 && a > (std::numeric_limits<uint64_t>::max() - sum) / b) return false;
    sum += a * b;
    return true;
}

template <class T>
bool readVector(std::istream& in, std::vector<T>& out, uint64_t count) {
    out.clear();
    const uint64_t per_piece = std::max<uint64_t>(1, kReadPiece / sizeof(T));
    uint64_t done = 0;
    while (done < count) {
        const uint64_t n = std::min(per_piece, count - done);
        out.resize(static_cast<size_t>(done + n));
        in.read(reinterpret_cast<char*>(out.data() + done),
                static_cast<std::streamsize>(n * sizeof(T)));
        if (!in) return false;
        done += n;
    }
    return true;
}

// Bytes left in a seekable stream, or max when the stream cannot tell.
uint64_t remainingBytes(std::istream& in) {
    const std::istream::pos_type here = in.tellg();
    if (here == std::istream::pos_type(-1)) return std::numeric_limits<uint64_t>::max();
    in.seekg(0, std::ios::end);
    const std::istream::pos_type end = in.tellg();
    in.seekg(here);
    if (end == std::istream::pos_type(-1) || !in || end < here) {
        in.clear();
        in.seekg(here);
        return std::numeric_limits<uint64_t>::max();
    }
    return static_cast<uint64_t>(end - here);
}

void writeWord(std::ostream& out, uint32_t v) {
    out.write(reinterpret_cast<const char*>(&v), 4);
}

}  // namespace

void Keypoints::clear() {
    points.clear();
    descriptors.clear();
    groupCounts.clear();
}

void Keypoints::swap(Keypoints& other) noexcept {
    std::swap(width, other.width);
    std::swap(height, other.height);
    std::swap(descriptorSize, other.descriptorSize);
    std::swap(descriptorKind, other.descriptorKind);
    points.swap(other.points);
    descriptors.swap(other.descriptors);
    groupCounts.swap(other.groupCounts);
}

uint64_t Keypoints::serializedSize() const {
    uint64_t size =
        4 * kHeaderWords + 16 * points.size() + 4 * groupCounts.size() + descriptors.size();
    if (hasColourPerPoint(*this)) size += points.size() * colourPixelBytes(colors);
    return size;
}

bool Keypoints::write(std::ostream& out) const {
    const uint64_t limit = std::numeric_limits<uint32_t>::max();
    if (points.size() > limit || descriptorSize > limit || groupCounts.size() > limit ||
        width > limit || height > limit) {
        throw std::runtime_error("Keypoints too large for the stored form");
    }
    if (descriptors.size() != points.size() * descriptorSize) {
        throw std::runtime_error("Keypoints descriptor rows do not match the point count");
    }
    const bool with_colours = hasColourPerPoint(*this);
    writeWord(out, 0);
    writeWord(out, 0);
    writeWord(out, static_cast<uint32_t>(points.size()));
    writeWord(out, static_cast<uint32_t>(descriptorSize));
    writeWord(out, static_cast<uint32_t>(groupCounts.size()));
    writeWord(out, static_cast<uint32_t>(descriptorKind));
    writeWord(out, static_cast<uint32_t>(width));
    writeWord(out, static_cast<uint32_t>(height));
    writeWord(out, static_cast<uint32_t>(with_colours ? colors.channels : 0));
    writeWord(out, static_cast<uint32_t>(with_colours ? colors.type : 0));
    if (!groupCounts.empty()) {
        out.write(reinterpret_cast<const char*>(groupCounts.data()),
                  static_cast<std::streamsize>(groupCounts.size() * 4));
    }
    if (!points.empty()) {
        out.write(reinterpret_cast<const char*>(points.data()),
                  static_cast<std::streamsize>(points.size() * sizeof(Point)));
    }
    if (with_colours) {
        const size_t bytes = points.size() * colourPixelBytes(colors);
        out.write(reinterpret_cast<const char*>(colors.data), static_cast<std::streamsize>(bytes));
    }
    if (!descriptors.empty()) {
        out.write(reinterpret_cast<const char*>(descriptors.data()),
                  static_cast<std::streamsize>(descriptors.size()));
    }
    return static_cast<bool>(out);
}

bool Keypoints::read(std::istream& in) {
    uint32_t header[kHeaderWords];
    in.read(reinterpret_cast<char*>(header), sizeof(header));
    if (!in) return false;
    const uint64_t n = header[2];
    const uint64_t descriptor_size = header[3];
    const uint64_t m = header[4];
    const int32_t kind = static_cast<int32_t>(header[5]);
    const int32_t channels = static_cast<int32_t>(header[8]);
    const int32_t type = static_cast<int32_t>(header[9]);

    if (kind != kFloatDescriptors && kind != kBinaryDescriptors) {
        corrupt("unknown descriptor kind " + std::to_string(kind));
    }
    if (type < 0 || type > kDataTypeFloat64) corrupt("invalid colour type " + std::to_string(type));
    if (channels < 0) corrupt("negative colour channel count");
    if (type == kDataTypeUndefined && channels != 0) corrupt("colour channels without a type");
    if (type != kDataTypeUndefined && channels == 0) corrupt("colour type without channels");
    // 4 billion channels would pass the overflow checks below; no photo has more than a few.
    if (channels > 64) corrupt("colour channel count " + std::to_string(channels));

    const uint64_t colour_bytes =
        type == kDataTypeUndefined ? 0 : static_cast<uint64_t>(channels) * dataTypeSize(type);
    uint64_t needed = 0;
    if (!mulAdd(m, 4, needed) || !mulAdd(n, 16, needed) || !mulAdd(n, colour_bytes, needed) ||
        !mulAdd(n, descriptor_size, needed)) {
        corrupt("sizes overflow");
    }
    if (needed > remainingBytes(in)) return false;

    Keypoints fresh;
    fresh.width = header[6];
    fresh.height = header[7];
    fresh.descriptorSize = descriptor_size;
    fresh.descriptorKind = kind;
    if (!readVector(in, fresh.groupCounts, m)) return false;
    uint64_t total = 0;
    for (uint32_t c : fresh.groupCounts) total += c;
    if (m > 0 && total != n) corrupt("group counts do not add up to the point count");
    if (!readVector(in, fresh.points, n)) return false;
    if (n > 0 && colour_bytes > 0) {
        std::vector<uint8_t> bytes;
        if (!readVector(in, bytes, n * colour_bytes)) return false;
        fresh.colors.allocate(n, 1, channels, type);
        std::memcpy(fresh.colors.data, bytes.data(), bytes.size());
    }
    if (!readVector(in, fresh.descriptors, n * descriptor_size)) return false;

    swap(fresh);
    colors = fresh.colors;
    return true;
}

void Keypoints::groupBy(const std::vector<int32_t>& groups) {
    if (points.empty() || groups.size() != points.size()) return;
    int32_t lo = std::numeric_limits<int32_t>::max();
    int32_t hi = -1;
    for (int32_t g : groups) {
        if (g < 0) continue;
        lo = std::min(lo, g);
        hi = std::max(hi, g);
    }
    if (hi < 0) {
        clear();
        return;
    }
    std::vector<uint32_t> counts(static_cast<size_t>(hi) + 1, 0);
    size_t kept = 0;
    for (int32_t g : groups) {
        if (g >= 0) {
            ++counts[static_cast<size_t>(g)];
            ++kept;
        }
    }
    std::vector<Point> new_points(kept);
    std::vector<uint8_t> new_rows(kept * descriptorSize);
    std::vector<size_t> next(counts.size(), 0);
    for (size_t g = 1; g < counts.size(); ++g) next[g] = next[g - 1] + counts[g - 1];
    for (size_t i = 0; i < points.size(); ++i) {
        if (groups[i] < 0) continue;
        const size_t at = next[static_cast<size_t>(groups[i])]++;
        new_points[at] = points[i];
        if (descriptorSize > 0) {
            std::memcpy(new_rows.data() + at * descriptorSize,
                        descriptors.data() + i * descriptorSize,
                        descriptorSize);
        }
    }
    points.swap(new_points);
    descriptors.swap(new_rows);
    groupCounts.swap(counts);
}

void Keypoints::filter(const std::vector<uint8_t>& flags, Keypoints& out) const {
    size_t k = 0;
    const size_t n = std::min(flags.size(), points.size());
    for (size_t i = 0; i < n; ++i) k += flags[i] != 0;
    out.width = width;
    out.height = height;
    out.descriptorSize = descriptorSize;
    out.descriptorKind = descriptorKind;
    out.points.resize(k);
    out.descriptors.resize(k * descriptorSize);
    out.groupCounts.assign(groupCounts.size(), 0);
    size_t at = 0;
    size_t i = 0;
    for (size_t g = 0; g < groupCounts.size(); ++g) {
        for (uint32_t j = 0; j < groupCounts[g] && i < n; ++j, ++i) {
            if (flags[i] == 0) continue;
            out.points[at] = points[i];
            if (descriptorSize > 0) {
                std::memcpy(out.descriptors.data() + at * descriptorSize,
                            descriptors.data() + i * descriptorSize,
                            descriptorSize);
            }
            ++out.groupCounts[g];
            ++at;
        }
    }
    // Producers always group; an ungrouped container still filters in stored order.
    for (; i < n; ++i) {
        if (flags[i] == 0) continue;
        out.points[at] = points[i];
        if (descriptorSize > 0) {
            std::memcpy(out.descriptors.data() + at * descriptorSize,
                        descriptors.data() + i * descriptorSize,
                        descriptorSize);
        }
        ++at;
    }
}

void Keypoints::copyPixels(any_image& target,
                           size_t target_index,
                           const any_image& source,
                           size_t source_index,
                           size_t count,
                           size_t allocation_width) {
    if (source.empty()) return;
    if (target.empty()) {
        target.allocate(allocation_width, 1, source.channels, source.type);
        if (target.channels == source.channels) target.roles = source.roles;
    }
    const size_t pixel = colourPixelBytes(source);
    if (pixel != colourPixelBytes(target) || target_index + count > target.width ||
        source_index + count > source.width) {
        throw std::runtime_error("Keypoint colours do not fit the merged colour image");
    }
    std::memcpy(
        target.data + target_index * pixel, source.data + source_index * pixel, count * pixel);
}

void Keypoints::merge(const Keypoints& other) {
    if (other.points.empty()) return;
    if (!points.empty() &&
        (other.descriptorSize != descriptorSize || other.descriptorKind != descriptorKind)) {
        return;
    }
    const size_t groups = std::max(groupCounts.size(), other.groupCounts.size());
    const size_t total = points.size() + other.points.size();
    const size_t row = other.descriptorSize;
    std::vector<Point> new_points;
    new_points.reserve(total);
    std::vector<uint8_t> new_rows;
    new_rows.reserve(total * row);
    std::vector<uint32_t> counts(groups, 0);
    any_image new_colors;
    // Colours are copied only from a side that has one colour per point; a side without them
    // leaves its slots as allocated.
    const bool mine_coloured = hasColourPerPoint(*this);
    const bool theirs_coloured = hasColourPerPoint(other);
    size_t a = 0;
    size_t b = 0;
    auto take = [&](const Keypoints& side, size_t& at, uint32_t c, bool coloured) {
        if (coloured) {
            if (!new_colors.empty() && (new_colors.type != side.colors.type ||
                                        new_colors.channels != side.colors.channels)) {
                coloured = false;
            }
        }
        if (coloured && c > 0) {
            copyPixels(new_colors, new_points.size(), side.colors, at, c, total);
        }
        new_points.insert(new_points.end(),
                          side.points.begin() + static_cast<long>(at),
                          side.points.begin() + static_cast<long>(at + c));
        new_rows.insert(new_rows.end(),
                        side.descriptors.begin() + static_cast<long>(at * row),
                        side.descriptors.begin() + static_cast<long>((at + c) * row));
        at += c;
    };
    for (size_t g = 0; g < groups; ++g) {
        const uint32_t ca = g < groupCounts.size() ? groupCounts[g] : 0;
        const uint32_t cb = g < other.groupCounts.size() ? other.groupCounts[g] : 0;
        take(*this, a, ca, mine_coloured);
        take(other, b, cb, theirs_coloured);
        counts[g] = ca + cb;
    }
    points.swap(new_points);
    descriptors.swap(new_rows);
    groupCounts.swap(counts);
    colors = new_colors;
    descriptorSize = other.descriptorSize;
    descriptorKind = other.descriptorKind;
}

void toKeypoints(const FeatureSet& set, Keypoints& out) {
    const size_t n = set.count();
    const size_t dim = set.dimension();
    out.descriptorSize = dim;
    out.points.resize(n);
    out.descriptors.resize(n * dim);
    out.width = set.width;
    out.height = set.height;
    std::vector<int32_t> groups(n);
    const KeyPoint* kp = set.points();
    const std::int64_t count = static_cast<std::int64_t>(n);
#pragma omp parallel for schedule(static) if (count > 1024)
    for (std::int64_t i = 0; i < count; ++i) {
        const KeyPoint& p = kp[i];
        const float f = octaveFactor(p.octave, set.scale);
        out.points[i] = {(p.x - 0.5f) * f + 0.5f, (p.y - 0.5f) * f + 0.5f, p.scale * f, p.response};
        groups[i] = p.group;
        if (dim == 0) continue;
        const float* v = set.row(static_cast<size_t>(i));
        uint8_t* bytes = out.descriptors.data() + static_cast<size_t>(i) * dim;
        float m = 0.0f;
        for (size_t j = 0; j < dim; ++j) m = std::max(m, v[j]);
        if (!(m > 0.0f)) {
            // A descriptor of a window without any gradient: no scale to apply, zero it stays.
            std::memset(bytes, 0, dim);
            continue;
        }
        const float s = 255.0f / m;
        for (size_t j = 0; j < dim; ++j) {
            const double q = std::trunc(static_cast<double>(s * v[j]) + 0.5);
            bytes[j] = static_cast<uint8_t>(q > 255.0 ? 255.0 : (q < 0.0 ? 0.0 : q));
        }
    }
    out.groupBy(groups);
}

void descriptorRowToFloats(const uint8_t* bytes, size_t size, float* out) {
    double sum = 0.0;
    for (size_t j = 0; j < size; ++j) sum += static_cast<double>(bytes[j]) * bytes[j];
    // A zero row has no direction; it stays zero instead of becoming NaN.
    const double inv = sum > 0.0 ? 1.0 / std::sqrt(sum) : 0.0;
    for (size_t j = 0; j < size; ++j) out[j] = static_cast<float>(bytes[j] * inv);
}

void toKeyPointSet(const Keypoints& keypoints, FeatureSet& out) {
    const size_t n = keypoints.points.size();
    const size_t dim = keypoints.descriptorSize;
    out.resize(n, dim);
    out.width = keypoints.width;
    out.height = keypoints.height;
    KeyPoint* kp = out.points();
    const std::int64_t count = static_cast<std::int64_t>(n);
#pragma omp parallel for schedule(static) if (count > 1024)
    for (std::int64_t i = 0; i < count; ++i) {
        const Keypoints::Point& p = keypoints.points[i];
        KeyPoint& k = kp[i];
        k.x = p.x;
        k.y = p.y;
        k.scale = p.scale;
        k.angle = 0.0f;
        k.response = p.response;
        k.octave = 0;
        k.level = 0;
        k.group = 0;
        if (dim == 0) continue;
        descriptorRowToFloats(keypoints.descriptors.data() + static_cast<size_t>(i) * dim,
                              dim,
                              out.row(static_cast<size_t>(i)));
    }
    size_t at = 0;
    for (size_t g = 0; g < keypoints.groupCounts.size() && at < n; ++g) {
        for (uint32_t j = 0; j < keypoints.groupCounts[g] && at < n; ++j) {
            kp[at++].group = static_cast<int32_t>(g);
        }
    }
}

void writeKeypointsFile(const std::string& path, const Keypoints& keypoints) {
    std::ostringstream out(std::ios::binary);
    if (!keypoints.write(out)) {
        throw file_io_error("Cannot write keypoints \"" + path + "\": out of memory");
    }
    writeStringToFile(path, out.str());
}

Keypoints readKeypointsFile(const std::string& path) {
    const std::string bytes = readFileToString(path);
    std::istringstream in(bytes, std::ios::binary);
    Keypoints keypoints;
    if (!keypoints.read(in)) {
        throw file_io_error("Cannot read keypoints \"" + path + "\": the file is truncated");
    }
    if (in.peek() != std::char_traits<char>::eof()) {
        throw file_io_error("Cannot read keypoints \"" + path +
                            "\": unexpected data after the keypoints");
    }
    return keypoints;
}

}  // namespace quarvel
