#include "stereo/stereo_cost.h"

#include "core/cpu_info.h"
#include "core/exceptions.h"
#include "stereo/cost_buffer.h"
#include "stereo/detail/checked_size.h"
#include "stereo/detail/parallel_rows.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace quarvel {

unsigned char g_census_bit_counts[256];

namespace {

std::atomic<bool> g_census_table_ready{false};

void buildBitCountTable() {
    if (g_census_table_ready.load(std::memory_order_acquire)) return;
    for (int i = 0; i < 256; ++i) {
        int n = 0;
        for (int b = i; b != 0; b >>= 1) n += b & 1;
        g_census_bit_counts[i] = static_cast<unsigned char>(n);
    }
    g_census_table_ready.store(true, std::memory_order_release);
}

inline int tableCount(std::uint32_t v) {
    return g_census_bit_counts[v & 0xff] + g_census_bit_counts[(v >> 8) & 0xff] +
           g_census_bit_counts[(v >> 16) & 0xff] + g_census_bit_counts[v >> 24];
}

__attribute__((target("popcnt"))) inline int hardwareBitCount(std::uint32_t v) {
    return __builtin_popcount(v);
}

// Two-word codes (windows of 33 to 64 neighbours, such as 7 x 7) counted as one 64-bit word.
__attribute__((target("popcnt"))) void hammingTwoWordsHardware(const std::uint32_t* left,
                                                               const std::uint32_t* right,
                                                               int count,
                                                               int maxCost,
                                                               unsigned short* out) {
    std::uint64_t l = 0;
    std::memcpy(&l, left, sizeof l);
    for (int k = 0; k < count; ++k) {
        std::uint64_t r = 0;
        std::memcpy(&r, right - static_cast<std::ptrdiff_t>(k) * 2, sizeof r);
        const int sum = __builtin_popcountll(l ^ r);
        out[k] = static_cast<unsigned short>(sum < maxCost ? sum : maxCost);
    }
}

// Transforms row y of one image into its codes. Neighbours are visited row by row from the
// top-left of the window; each appends one bit per channel (1 when darker than the centre).
template <class T>
void censusRow(const T* samples,
               std::int64_t width,
               std::int64_t height,
               int channels,
               int windowWidth,
               int windowHeight,
               int wordsPerPixel,
               std::int64_t y,
               std::uint32_t* codes) {
    const int perWord = 32 / channels;
    const int rx = (windowWidth - 1) / 2;
    const int ry = (windowHeight - 1) / 2;
    const bool rowInside = y - ry >= 0 && y - ry + windowHeight - 1 < height;
    for (std::int64_t x = 0; x < width; ++x) {
        const T* centre = samples + (y * width + x) * channels;
        std::uint32_t* out = codes + (y * width + x) * wordsPerPixel;
        const bool inside = rowInside && x - rx >= 0 && x - rx + windowWidth - 1 < width;
        std::uint32_t acc = 0;
        int used = 0;
        for (int j = 0; j < windowHeight; ++j) {
            const std::int64_t yy = y - ry + j;
            for (int i = 0; i < windowWidth; ++i) {
                const std::int64_t xx = x - rx + i;
                if (inside) {
                    const T* n = samples + (yy * width + xx) * channels;
                    for (int c = 0; c < channels; ++c) {
                        acc = (acc << 1) | (n[c] < centre[c] ? 1u : 0u);
                    }
                } else if (xx >= 0 && xx < width && yy >= 0 && yy < height) {
                    const T* n = samples + (yy * width + xx) * channels;
                    for (int c = 0; c < channels; ++c) {
                        acc = (acc << 1) | (n[c] < centre[c] ? 1u : 0u);
                    }
                } else {
                    for (int c = 0; c < channels; ++c) {
                        acc = (acc << 1) | (T(0) < centre[c] ? 1u : 0u);
                    }
                }
                if (++used == perWord) {
                    *out++ = acc;
                    acc = 0;
                    used = 0;
                }
            }
        }
        if (used != 0) *out = acc;
    }
}

template <class T>
void transformPair(const any_image& left,
                   const any_image& right,
                   StereoCostCensus& census,
                   int wordsPerPixel) {
    const T* l = reinterpret_cast<const T*>(left.data);
    const T* r = reinterpret_cast<const T*>(right.data);
    const auto w = static_cast<std::int64_t>(census.width);
    const auto h = static_cast<std::int64_t>(census.height);
    std::uint32_t* lc = census.leftCodes.data();
    std::uint32_t* rc = census.rightCodes.data();
    detail::parallelRows(h, [&](std::int64_t y) {
        censusRow(l,
                  w,
                  h,
                  census.channels,
                  census.windowWidth,
                  census.windowHeight,
                  wordsPerPixel,
                  y,
                  lc);
        censusRow(r,
                  w,
                  h,
                  census.channels,
                  census.windowWidth,
                  census.windowHeight,
                  wordsPerPixel,
                  y,
                  rc);
    });
}

template <int Words, bool Hardware>
void hammingRun(const std::uint32_t* left,
                const std::uint32_t* right,
                int words,
                int count,
                int maxCost,
                unsigned short* out) {
    // right points at the codes of the right pixel of the first disparity; each next disparity
    // sits one pixel further left.
    const int n = Words > 0 ? Words : words;
    for (int k = 0; k < count; ++k) {
        const std::uint32_t* rc = right - static_cast<std::ptrdiff_t>(k) * n;
        int sum = 0;
        for (int w = 0; w < n; ++w) {
            const std::uint32_t v = left[w] ^ rc[w];
            sum += Hardware ? hardwareBitCount(v) : tableCount(v);
        }
        out[k] = static_cast<unsigned short>(std::min(sum, maxCost));
    }
}

template <bool Hardware>
void hammingDispatch(const std::uint32_t* left,
                     const std::uint32_t* right,
                     int words,
                     int count,
                     int maxCost,
                     unsigned short* out) {
    switch (words) {
        case 1:
            hammingRun<1, Hardware>(left, right, words, count, maxCost, out);
            break;
        case 2:
            if (Hardware) {
                hammingTwoWordsHardware(left, right, count, maxCost, out);
            } else {
                hammingRun<2, Hardware>(left, right, words, count, maxCost, out);
            }
            break;
        default:
            hammingRun<0, Hardware>(left, right, words, count, maxCost, out);
            break;
    }
}

}  // namespace

bool StereoCost::prepare(
    const any_image&, const any_image&, const float*, std::uint64_t, std::uint64_t, int) {
    return false;
}

bool StereoCost::compute(
    std::size_t, std::size_t, std::size_t, std::size_t, std::size_t, std::size_t, unsigned short*) {
    return false;
}

bool StereoCost::computeBuffer(CostBuffer&) {
    return false;
}

StereoCostCensus::StereoCostCensus(int windowWidth_, int windowHeight_, int maxCost_)
    : windowWidth(windowWidth_), windowHeight(windowHeight_), maxCost(maxCost_) {
    hardwareCount = (cpuFeatures() & kCpuSse42) != 0 ? 1 : 0;
    buildBitCountTable();
}

int StereoCostCensus::wordsPerPixel() const {
    if (channels <= 0 || channels > 32) return 0;
    const int perWord = 32 / channels;
    return (windowWidth * windowHeight + perWord - 1) / perWord;
}

bool StereoCostCensus::prepare(const any_image& left,
                               const any_image& right,
                               const float*,
                               std::uint64_t width_,
                               std::uint64_t height_,
                               int channels_) {
    if (channels_ < 1 || channels_ > 32 || windowWidth < 1 || windowHeight < 1) return false;
    switch (left.type) {
        case kDataTypeUInt8:
        case kDataTypeUInt16:
        case kDataTypeUInt32:
        case kDataTypeFloat32:
        case kDataTypeFloat64:
            break;
        default:
            throwUnsupportedDataType(left.type);
    }
    if (right.type != left.type) throwUnsupportedDataType(right.type);
    if (width_ != width || height_ != height || channels_ != channels) {
        leftCodes.release();
        rightCodes.release();
        width = height = 0;
        channels = 0;
        const int perWord = 32 / channels_;
        const auto words =
            static_cast<std::size_t>((windowWidth * windowHeight + perWord - 1) / perWord);
        const std::size_t n = detail::checkedProduct({width_, height_, words});
        leftCodes.resize(n);
        rightCodes.resize(n);
        width = width_;
        height = height_;
        channels = channels_;
    }
    const int words = wordsPerPixel();
    switch (left.type) {
        case kDataTypeUInt8:
            transformPair<unsigned char>(left, right, *this, words);
            break;
        case kDataTypeUInt16:
            transformPair<unsigned short>(left, right, *this, words);
            break;
        case kDataTypeUInt32:
            transformPair<std::uint32_t>(left, right, *this, words);
            break;
        case kDataTypeFloat32:
            transformPair<float>(left, right, *this, words);
            break;
        default:
            transformPair<double>(left, right, *this, words);
            break;
    }
    return true;
}

void StereoCostCensus::pixelCosts(std::int64_t x,
                                  std::int64_t y,
                                  std::int64_t minDisparity,
                                  std::int64_t count,
                                  unsigned short* out) const {
    const auto w = static_cast<std::int64_t>(width);
    const std::int64_t kBegin = std::clamp<std::int64_t>(x - minDisparity - w + 1, 0, count);
    const std::int64_t kEnd = std::clamp<std::int64_t>(x - minDisparity + 1, 0, count);
    const auto fill = static_cast<unsigned short>(maxCost);
    for (std::int64_t k = 0; k < kBegin; ++k) out[k] = fill;
    if (kEnd > kBegin) {
        const int words = wordsPerPixel();
        const std::uint32_t* lc = leftCodes.data() + (y * w + x) * words;
        const std::uint32_t* rc = rightCodes.data() + (y * w + (x - minDisparity - kBegin)) * words;
        const int n = static_cast<int>(kEnd - kBegin);
        if (hardwareCount != 0) {
            hammingDispatch<true>(lc, rc, words, n, maxCost, out + kBegin);
        } else {
            hammingDispatch<false>(lc, rc, words, n, maxCost, out + kBegin);
        }
    }
    for (std::int64_t k = std::max(kEnd, kBegin); k < count; ++k) out[k] = fill;
}

bool StereoCostCensus::compute(std::size_t x0,
                               std::size_t y0,
                               std::size_t minDisparity,
                               std::size_t width_,
                               std::size_t height_,
                               std::size_t disparityCount,
                               unsigned short* costs) {
    const auto d0 = static_cast<std::int64_t>(minDisparity);
    const auto count = static_cast<std::int64_t>(disparityCount);
    detail::parallelRows(static_cast<std::int64_t>(height_), [&](std::int64_t row) {
        for (std::size_t col = 0; col < width_; ++col) {
            unsigned short* out = costs + (row * width_ + col) * disparityCount;
            pixelCosts(static_cast<std::int64_t>(x0 + col),
                       static_cast<std::int64_t>(y0) + row,
                       d0,
                       count,
                       out);
        }
    });
    return true;
}

bool StereoCostCensus::computeBuffer(CostBuffer& buffer) {
    // A refused pixel ends only its own row; the first failure is raised once all rows are done.
    StoredException failure;
    const auto rows = static_cast<std::int64_t>(buffer.height);
#pragma omp parallel for schedule(static)
    for (std::int64_t row = 0; row < rows; ++row) {
        try {
            for (std::uint64_t col = 0; col < buffer.width; ++col) {
                const auto r = static_cast<std::uint64_t>(row);
                const int n = buffer.disparityCount(col, r);
                unsigned short* out = buffer.pixelCosts(col, r);
                pixelCosts(static_cast<std::int64_t>(buffer.x0 + col),
                           static_cast<std::int64_t>(buffer.y0 + r),
                           buffer.minDisparity(col, r),
                           n,
                           out);
            }
        } catch (const std::exception& e) {
            failure.store(e);
        } catch (...) {
            failure.storeUnknown();
        }
    }
    failure.rethrow();
    return true;
}

}  // namespace quarvel
