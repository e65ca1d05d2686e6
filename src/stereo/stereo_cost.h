#pragma once

#include "image/typed_image.h"
#include "stereo/aligned_allocator.h"

#include <cstddef>
#include <cstdint>

namespace quarvel {

class CostBuffer;

// The matching cost stage of the processor matcher: for each left pixel and candidate disparity
// d (left column x meets right column x - d) an unsigned 16-bit cost, lower is better. Costs of
// a block are pixel-major: costs[(row * width + col) * disparityCount + k] is disparity
// minDisparity + k. minDisparity travels as size_t but is read as a signed value. The base
// answers false to everything; a matcher treats false as a failed tile.
class StereoCost {
public:
    virtual ~StereoCost() = default;
    virtual bool prepare(const any_image& left,
                         const any_image& right,
                         const float* priorDisparity,
                         std::uint64_t width,
                         std::uint64_t height,
                         int channels);
    virtual bool compute(std::size_t x0,
                         std::size_t y0,
                         std::size_t minDisparity,
                         std::size_t width,
                         std::size_t height,
                         std::size_t disparityCount,
                         unsigned short* costs);
    virtual bool computeBuffer(CostBuffer& buffer);
};

// Census cost: each image is transformed once into bit strings (one bit per window neighbour
// and channel, set when the neighbour is darker than the centre; neighbours outside the image
// count as 0), and a pair's cost is the Hamming distance of the strings, clamped to maxCost.
// Sample types uint8, uint16, uint32, float32 and float64; rows are read as packed. One thread
// at a time; the stages run their own parallel loops.
class StereoCostCensus : public StereoCost {
public:
    StereoCostCensus(int windowWidth, int windowHeight, int maxCost);
    StereoCostCensus(const StereoCostCensus&) = delete;
    StereoCostCensus& operator=(const StereoCostCensus&) = delete;

    // Answers false for channel counts outside 1 to 32 (the code layout needs at least one
    // neighbour per 32-bit word). Throws "Unsupported data type: <name>" for other sample types.
    bool prepare(const any_image& left,
                 const any_image& right,
                 const float* priorDisparity,
                 std::uint64_t width,
                 std::uint64_t height,
                 int channels) override;
    bool compute(std::size_t x0,
                 std::size_t y0,
                 std::size_t minDisparity,
                 std::size_t width,
                 std::size_t height,
                 std::size_t disparityCount,
                 unsigned short* costs) override;
    bool computeBuffer(CostBuffer& buffer) override;

    int wordsPerPixel() const;
    const std::uint32_t* codes(bool right) const {
        return right ? rightCodes.data() : leftCodes.data();
    }

    std::uint64_t width = 0;
    std::uint64_t height = 0;
    int channels = 0;
    int windowWidth = 0;
    int windowHeight = 0;
    int maxCost = 0;
    int hardwareCount = 0;
    AlignedArray<std::uint32_t> leftCodes;
    AlignedArray<std::uint32_t> rightCodes;

private:
    // Costs of disparities minDisparity + k, k in [0, count), of left pixel (x, y).
    void pixelCosts(std::int64_t x,
                    std::int64_t y,
                    std::int64_t minDisparity,
                    std::int64_t count,
                    unsigned short* out) const;
};

// The bit count of every byte value, filled by the first census construction.
extern unsigned char g_census_bit_counts[256];

}  // namespace quarvel
