#pragma once

#include "stereo/aligned_allocator.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quarvel {

// Matching costs of a block of pixels, one contiguous run of unsigned 16-bit costs per pixel.
// Either every pixel has the same disparities (uniform layout) or each has its own first
// disparity and count (per-pixel layout). Every run starts on a 16-byte boundary so that eight
// costs load as one vector; per-pixel counts must therefore be multiples of 8.
// Not locked: several threads may fill disjoint rows at once, resizing is single-threaded.
class CostBuffer {
public:
    using Storage = std::vector<unsigned short, AlignedAllocator<unsigned short, 16>>;

    std::uint64_t x0 = 0;
    std::uint64_t y0 = 0;
    std::int32_t minDisparity_ = 0;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t disparityCount_ = 0;
    std::vector<std::int32_t> minDisparities;
    std::vector<std::uint32_t> disparityCounts;
    std::vector<std::uint64_t> offsets;
    Storage costs;
    unsigned short* externalCosts = nullptr;  // owned by the caller; replaces costs when set

    CostBuffer() = default;
    CostBuffer(const CostBuffer& other) = default;
    CostBuffer& operator=(const CostBuffer& other) = default;
    // A uniform block whose costs live in the caller's array; nothing is allocated.
    CostBuffer(std::uint64_t x0,
               std::uint64_t y0,
               std::int32_t minDisparity,
               std::uint64_t width,
               std::uint64_t height,
               std::uint64_t disparityCount,
               unsigned short* externalCosts);

    void setUniform(std::uint64_t x0,
                    std::uint64_t y0,
                    std::uint64_t width,
                    std::uint64_t height,
                    std::int32_t minDisparity,
                    std::uint64_t disparityCount);
    // minDisparities and disparityCounts hold width * height values, row-major.
    void setRanges(std::uint64_t x0,
                   std::uint64_t y0,
                   std::uint64_t width,
                   std::uint64_t height,
                   const std::int16_t* minDisparities,
                   const std::uint16_t* disparityCounts);

    // Block coordinates. Throw std::runtime_error "Out of bound access" outside the block;
    // pixelCosts also throws memory_error "Out of range buffer offset" or "Misaligned buffer
    // offset" when the pixel's run does not lie, aligned, inside the storage.
    std::int32_t minDisparity(std::uint64_t col, std::uint64_t row) const;
    std::int32_t disparityCount(std::uint64_t col, std::uint64_t row) const;
    unsigned short* pixelCosts(std::uint64_t col, std::uint64_t row);
    const unsigned short* pixelCosts(std::uint64_t col, std::uint64_t row) const;

    // Throw std::runtime_error "Uniform cost buffer required" for a per-pixel buffer.
    std::int32_t uniformMinDisparity() const;
    std::uint64_t uniformDisparityCount() const;
    bool isUniform() const { return offsets.empty(); }

    void swap(CostBuffer& other) noexcept;
    void clearCosts();

private:
    void checkBounds(std::uint64_t col, std::uint64_t row) const;
    const unsigned short* runAddress(std::uint64_t col, std::uint64_t row) const;
};

}  // namespace quarvel
