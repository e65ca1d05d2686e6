#pragma once

#include "image/channel_layout.h"
#include "image/data_type.h"

#include <cstdint>
#include <vector>

namespace quarvel {

// Converts runs of packed, interleaved pixels between any two sample types and any two channel
// layouts. The channel map (for each target channel: a source channel, or one of the codes
// below) is decided once at construction; afterwards the converter never changes, so one
// converter may be shared by any number of threads converting different runs.
//
// Two value modes, chosen per call: plain keeps the numeric value (truncated toward zero and
// held within the target's range); rescaled maps the source type's full-scale range onto the
// target's. NaN samples become 0 in integer targets.
class PixelTypeConverter {
public:
    static constexpr int kZero = -1;
    static constexpr int kFullScale = -2;
    static constexpr int kLuminance = -3;

    PixelTypeConverter() = default;
    PixelTypeConverter(const ChannelLayout& source, const ChannelLayout& target);

    const ChannelLayout& sourceLayout() const { return source_layout_; }
    const ChannelLayout& targetLayout() const { return target_layout_; }
    const std::vector<int>& channelMap() const { return channel_map_; }

    // True when both layouts have the same count and target channel k comes from source channel
    // k for every k (also for counts of 0 or less).
    bool isIdentity() const;

    // Converts pixel_count pixels between the data type codes; copies bytes when the types and
    // counts agree and the map is the identity. Throws the unsupported-data-type error (target
    // type tested first) before writing anything.
    void convert(const void* source,
                 int source_type,
                 void* target,
                 int target_type,
                 uint64_t pixel_count,
                 bool rescale) const;

    template <class T>
    void convertTo(
        const void* source, int source_type, T* target, uint64_t pixel_count, bool rescale) const;

    // The loop of one type pair: no checks, no allocation, no exceptions. Instantiated for all
    // 121 pairs of the eleven sample types.
    template <class S, class T>
    void convertPixels(const S* source, T* target, uint64_t pixel_count, bool rescale) const;

private:
    void buildChannelMap(const ChannelLayout& source, const ChannelLayout& target);
    bool isSwapAndOpaque() const;
    bool mapIsIdentityFor(int count) const;

    template <class S, class T, bool Rescale>
    void convertLoop(const S* source, T* target, uint64_t pixel_count) const;

    ChannelLayout source_layout_;
    ChannelLayout target_layout_;
    std::vector<int> channel_map_;
};

}  // namespace quarvel
