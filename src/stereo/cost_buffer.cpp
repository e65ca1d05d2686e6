#include "stereo/cost_buffer.h"

#include "core/exceptions.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace quarvel {

CostBuffer::CostBuffer(std::uint64_t x0,
                       std::uint64_t y0,
                       std::int32_t minDisparity,
                       std::uint64_t width,
                       std::uint64_t height,
                       std::uint64_t disparityCount,
                       unsigned short* externalCosts)
    : x0(x0),
      y0(y0),
      minDisparity_(minDisparity),
      width(width),
      height(height),
      disparityCount_(disparityCount),
      externalCosts(externalCosts) {}

void CostBuffer::setUniform(std::uint64_t x0_,
                            std::uint64_t y0_,
                            std::uint64_t width_,
                            std::uint64_t height_,
                            std::int32_t minDisparity,
                            std::uint64_t disparityCount) {
    // Resize first: a failed allocation then leaves the layout as it was.
    costs.resize(width_ * height_ * disparityCount, 0);
    x0 = x0_;
    y0 = y0_;
    width = width_;
    height = height_;
    minDisparity_ = minDisparity;
    disparityCount_ = disparityCount;
    minDisparities.clear();
    disparityCounts.clear();
    offsets.clear();
}

void CostBuffer::setRanges(std::uint64_t x0_,
                           std::uint64_t y0_,
                           std::uint64_t width_,
                           std::uint64_t height_,
                           const std::int16_t* mins,
                           const std::uint16_t* counts) {
    const std::uint64_t n = width_ * height_;
    x0 = x0_;
    y0 = y0_;
    width = width_;
    height = height_;
    minDisparity_ = 0;
    disparityCount_ = 0;
    minDisparities.resize(n);
    disparityCounts.resize(n);
    offsets.resize(n);
    std::uint64_t total = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
        minDisparities[i] = mins[i];
        disparityCounts[i] = counts[i];
        offsets[i] = total;
        total += counts[i];
    }
    costs.resize(total, 0);
}

void CostBuffer::checkBounds(std::uint64_t col, std::uint64_t row) const {
    if (static_cast<std::int64_t>(col) < 0 || static_cast<std::int64_t>(row) < 0 || col >= width ||
        row >= height) {
        throw std::runtime_error("Out of bound access");
    }
}

std::int32_t CostBuffer::minDisparity(std::uint64_t col, std::uint64_t row) const {
    checkBounds(col, row);
    return isUniform() ? minDisparity_ : minDisparities[row * width + col];
}

std::int32_t CostBuffer::disparityCount(std::uint64_t col, std::uint64_t row) const {
    checkBounds(col, row);
    return isUniform() ? static_cast<std::int32_t>(disparityCount_)
                       : static_cast<std::int32_t>(disparityCounts[row * width + col]);
}

const unsigned short* CostBuffer::runAddress(std::uint64_t col, std::uint64_t row) const {
    checkBounds(col, row);
    const std::uint64_t i = row * width + col;
    std::uint64_t offset = 0;
    std::uint64_t count = 0;
    if (isUniform()) {
        offset = i * disparityCount_;
        count = disparityCount_;
    } else {
        offset = offsets[i];
        count = disparityCounts[i];
    }
    if (externalCosts != nullptr) return externalCosts + offset;
    if (offset + count > costs.size()) throw memory_error("Out of range buffer offset");
    const unsigned short* p = costs.data() + offset;
    if (reinterpret_cast<std::uintptr_t>(p) % 16 != 0) {
        throw memory_error("Misaligned buffer offset");
    }
    return p;
}

unsigned short* CostBuffer::pixelCosts(std::uint64_t col, std::uint64_t row) {
    return const_cast<unsigned short*>(runAddress(col, row));
}

const unsigned short* CostBuffer::pixelCosts(std::uint64_t col, std::uint64_t row) const {
    return runAddress(col, row);
}

std::int32_t CostBuffer::uniformMinDisparity() const {
    if (!isUniform()) throw std::runtime_error("Uniform cost buffer required");
    return minDisparity_;
}

std::uint64_t CostBuffer::uniformDisparityCount() const {
    if (!isUniform()) throw std::runtime_error("Uniform cost buffer required");
    return disparityCount_;
}

void CostBuffer::swap(CostBuffer& other) noexcept {
    std::swap(x0, other.x0);
    std::swap(y0, other.y0);
    std::swap(minDisparity_, other.minDisparity_);
    std::swap(width, other.width);
    std::swap(height, other.height);
    std::swap(disparityCount_, other.disparityCount_);
    minDisparities.swap(other.minDisparities);
    disparityCounts.swap(other.disparityCounts);
    offsets.swap(other.offsets);
    costs.swap(other.costs);
    std::swap(externalCosts, other.externalCosts);
}

void CostBuffer::clearCosts() {
    std::fill(costs.begin(), costs.end(), 0);
}

}  // namespace quarvel
