#pragma once

#include "align/feature_set.h"
#include "image/typed_image.h"

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace quarvel {

// The keypoints of one photo as they are stored and matched: points in photo pixels, one
// descriptor row of bytes per point, points ordered in matching groups, one colour per point.
// A value type; finished containers are shared as shared_ptr<Keypoints>. Not locked.
class Keypoints {
public:
    struct Point {
        float x = 0.0f;  // photo pixels, centre of pixel i at i + 0.5
        float y = 0.0f;
        float scale = 0.0f;  // sigma in photo pixels
        float response = 0.0f;
    };
    static_assert(sizeof(Point) == 16, "stored as four floats");

    static constexpr int32_t kFloatDescriptors = 0;
    static constexpr int32_t kBinaryDescriptors = 1;

    uint64_t width = 0;
    uint64_t height = 0;
    uint64_t descriptorSize = 0;  // bytes per point
    int32_t descriptorKind = kFloatDescriptors;
    std::vector<Point> points;
    std::vector<uint8_t> descriptors;   // points x descriptorSize, row i for point i
    std::vector<uint32_t> groupCounts;  // points of each group, stored group after group
    any_image colors;                   // points x 1, or empty when no colours were sampled

    // Empties points, rows and group counts; sizes, kind and colours stay.
    void clear();
    // Exchanges sizes, kind and the three vectors; the colours stay with their container.
    void swap(Keypoints& other) noexcept;

    // Bytes that write produces.
    uint64_t serializedSize() const;
    // The stored form (little-endian). Colours are written only when there is exactly one per
    // point. Returns whether the stream is still good.
    bool write(std::ostream& out) const;
    // Reads the stored form. Returns false, leaving the container unchanged, when the stream
    // ends early; throws std::runtime_error "Corrupted keypoints data: ..." when the header or
    // the group counts contradict each other or the data that follows (counts larger than what
    // remains of a seekable stream, an unknown descriptor kind or colour type, group counts that
    // do not add up to the point count).
    bool read(std::istream& in);

    // Orders points and rows by group (one group per point, negative groups dropped). Does
    // nothing when the vector's length differs from the point count. Colours are not reordered.
    void groupBy(const std::vector<int32_t>& groups);
    // The points whose flag is non-zero into out, group by group; out's colours are not touched.
    void filter(const std::vector<uint8_t>& flags, Keypoints& out) const;
    // Appends other group by group. Nothing happens when other has no points, or when this
    // container has points and other's descriptor size or kind differs.
    void merge(const Keypoints& other);

    // Copies count pixels of source, from source_index on, into target at target_index;
    // allocates target as allocation_width x 1 with the source's type and channels when it has
    // no pixels. Nothing when the source has no pixels.
    static void copyPixels(any_image& target,
                           size_t target_index,
                           const any_image& source,
                           size_t source_index,
                           size_t count,
                           size_t allocation_width);
};

// Float descriptors to bytes: every row scaled so its largest component becomes 255. Points are
// mapped to photo pixels with the set's base factor and grouped by their group. The output's
// descriptor kind is left as it was.
void toKeypoints(const FeatureSet& set, Keypoints& out);
// Bytes back to unit-length float rows; a row of zero bytes stays zero. Groups come from the
// group counts.
void toKeyPointSet(const Keypoints& keypoints, FeatureSet& out);
// One row of size descriptor bytes as the unit-length floats toKeyPointSet makes of it.
void descriptorRowToFloats(const uint8_t* bytes, size_t size, float* out);

// Writes the stored form to "<path>.tmp" and moves it over path; file_io_error on any failure.
void writeKeypointsFile(const std::string& path, const Keypoints& keypoints);
// Reads a whole keypoints file; file_io_error when it cannot be read or is truncated, the
// runtime error of Keypoints::read when it is corrupt.
Keypoints readKeypointsFile(const std::string& path);

}  // namespace quarvel
