#pragma once

#include "core/vector.h"
#include "image/channel_layout.h"
#include "image/typed_image.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quarvel {

// Per-element samples of one data type (one element per mesh vertex or cloud point), the
// channels of an element interleaved, with the role of each channel. Colours keep the type and
// channel order they were read with; conversions happen only when arrays of different formats
// are combined. A value type without locks: concurrent readers are fine while nobody writes.
class ColorArray {
public:
    // Empty uint8 RGB.
    ColorArray();

    // Number of whole elements; 0 when the data type has no sample size.
    uint64_t size() const;
    size_t elementSize() const;
    size_t sampleSize() const;

    int dataType() const { return data_type_; }
    int channelCount() const { return channels_; }
    const ChannelRoles& roles() const { return roles_; }
    const std::vector<char>& bytes() const { return bytes_; }
    std::vector<char>& bytes() { return bytes_; }

    // Element i's bytes; not range checked.
    char* at(uint64_t i);
    const char* at(uint64_t i) const;

    void swap(ColorArray& other) noexcept;
    // Takes the other's data type, channel count and roles; the bytes stay.
    void copyFormat(const ColorArray& other);
    ChannelLayout channelLayout() const;
    // Ignored unless the layout has this array's channel count.
    void setChannelLayout(const ChannelLayout& layout);
    // Sets the format and resizes to n elements; new bytes are zero.
    void resize(uint64_t n, const ChannelLayout& layout, int data_type);
    void assignRGB(const std::vector<vector3<unsigned char>>& colors);

    // A one-row view sharing this array's bytes: valid until the array is resized or destroyed.
    any_image toImage(uint64_t first, uint64_t count) const;
    any_image toImage() const { return toImage(0, size()); }
    // Takes over the first row of the image; an image without pixels empties the array and
    // keeps its format.
    void assign(const any_image& image);

    // Throws std::runtime_error "Null color data" for a null source.
    void set(uint64_t i, const void* source);
    void append(const void* source, uint64_t n);
    // Appends elements of another array converted (with value rescaling) to this array's data
    // type and channel count; an empty array takes the other's format first.
    void appendRange(const ColorArray& other, uint64_t first, uint64_t count);
    void appendAll(const ColorArray& other) { appendRange(other, 0, other.size()); }
    // Appends the elements whose mask byte is non-zero; mask bytes past its end count as zero.
    void appendSelected(const ColorArray& other, const std::vector<uint8_t>& mask);
    // Keeps the elements whose mask byte is non-zero (keep_marked) or zero (!keep_marked).
    void filter(const std::vector<uint8_t>& mask, bool keep_marked);

    // One sample as a number; throws "Unsupported data type: <name>" for a bad type code.
    double value(uint64_t i, int channel) const;
    // Integer types truncate toward zero and saturate at the type's range (NaN gives 0).
    void setValue(uint64_t i, int channel, double x);
    // Packed 8-bit RGB (red in the low byte); 0 when a colour role is missing.
    uint32_t rgbAt(uint64_t i) const;
    void setRgb(uint64_t i, uint8_t red, uint8_t green, uint8_t blue);

private:
    std::vector<char> bytes_;
    int data_type_;
    int channels_;
    ChannelRoles roles_;
};

}  // namespace quarvel
